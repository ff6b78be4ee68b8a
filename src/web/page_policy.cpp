/*
 * Addresses are parsed here into comparable origins, and the trust state the browser views consult
 * is kept here. OriginOf is the core: SchemeOf checks and lowercases the scheme, then the
 * authority is cut out, stripped of user info and split into host and port. PageTrust records when
 * the entry page was requested and which origin each top-frame commit shows. The entry origin is
 * fixed by the first commit after EntryRequested that is not the empty page, and AcceptsCalls and
 * Admits compare later origins against it.
 */
#include "web/page_policy.h"

#include "app/format.h"
#include "app/logger.h"

namespace web {

namespace {

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsSchemeChar(wchar_t c, bool first) {
    const bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (first) return alpha;
    return alpha || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
}

// The scheme in lower case, "" when the text does not start with one.
std::wstring SchemeOf(const std::wstring& url, size_t* colon) {
    // Only the first colon counts. A leading colon, or any non-scheme character before it, means
    // there is no scheme, so "C:\x" gives "c" but "a b:c" gives "".
    const size_t end = url.find(L':');
    if (end == std::wstring::npos || end == 0) return {};
    std::wstring scheme;
    for (size_t i = 0; i < end; ++i) {
        if (!IsSchemeChar(url[i], i == 0)) return {};
        scheme += LowerAscii(url[i]);
    }
    *colon = end;
    return scheme;
}

// Names an origin in a log line: the origin, or "(no origin)".
std::wstring Named(const std::wstring& origin) { return origin.empty() ? std::wstring(L"(no origin)") : origin; }

}  // namespace

std::wstring OriginOf(const std::wstring& url) {
    size_t colon = 0;
    const std::wstring scheme = SchemeOf(url, &colon);
    const bool web = scheme == L"http" || scheme == L"https";
    if (!web && scheme != L"file") return {};
    // Without "//" right after the colon there is no authority, so "http:example.com" has no
    // origin.
    if (url.compare(colon + 1, 2, L"//") != 0) return {};
    const size_t start = colon + 3;
    size_t end = url.find_first_of(L"/?#\\", start);
    if (end == std::wstring::npos) end = url.size();
    std::wstring authority = url.substr(start, end - start);
    if (const size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);

    std::wstring host, port;
    // A bracketed IPv6 host keeps its brackets and inner colons; only a colon directly after ']'
    // may start a port.
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos) return {};
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':') return {};
            port = authority.substr(close + 2);
        }
    } else {
        const size_t portColon = authority.find(L':');
        host = authority.substr(0, portColon);
        if (portColon != std::wstring::npos) port = authority.substr(portColon + 1);
    }
    for (wchar_t& c : host) c = LowerAscii(c);
    for (wchar_t c : port)
        if (c < L'0' || c > L'9') return {};
    while (port.size() > 1 && port[0] == L'0') port.erase(0, 1);
    if ((scheme == L"http" && port == L"80") || (scheme == L"https" && port == L"443")) port.clear();

    if (!web) {
        // Local files: one origin per host (usually none).
        return port.empty() ? L"file://" + host : std::wstring();
    }
    if (host.empty()) return {};
    return scheme + L"://" + host + (port.empty() ? L"" : L":" + port);
}

bool IsWebAddress(const std::wstring& url) {
    size_t colon = 0;
    const std::wstring scheme = SchemeOf(url, &colon);
    return (scheme == L"http" || scheme == L"https") && !OriginOf(url).empty();
}

std::wstring AddressForLog(const std::wstring& url) {
    std::wstring origin = OriginOf(url);
    if (!origin.empty()) return origin;
    const size_t colon = url.find(L':');
    // With no origin, only the scheme and its colon are kept, and text whose first colon lies past
    // 32 characters counts as having no scheme, so nothing after the colon reaches the log.
    return colon == std::wstring::npos || colon > 32 ? std::wstring(L"(no scheme)") : url.substr(0, colon + 1);
}

bool OpensInSystemBrowser(const std::wstring& url, bool userGesture) { return userGesture && IsWebAddress(url); }

void PageTrust::EntryRequested() { awaitingEntry_ = true; }

void PageTrust::TopFrameCommitted(const std::wstring& url) {
    committed_ = true;
    // topOrigin_ follows every commit, the empty page included, so navigating away from the entry
    // origin turns AcceptsCalls false at once.
    topOrigin_ = OriginOf(url);
    // The view's empty first page may commit after the entry page was asked
    // for; it is never the entry page.
    if (awaitingEntry_ && url != kEmptyPage) {
        awaitingEntry_ = false;
        // The entry origin is fixed once per EntryRequested; later commits change topOrigin_
        // alone.
        entryOrigin_ = topOrigin_;
    }
}

// An empty entry origin (nothing committed yet, or an entry page without an origin) refuses every
// call.
bool PageTrust::AcceptsCalls() const { return !entryOrigin_.empty() && topOrigin_ == entryOrigin_; }

bool PageTrust::Admits(const std::optional<PageCaller>& caller) const {
    std::wstring why;
    if (!AcceptsCalls()) {
        why = Util::Format(L"the page shows %s, not the entry page's origin", Named(topOrigin_));
    } else if (!caller) {
        why = L"the browser did not say which document called";
    } else if (!caller->topLevel) {
        why = Util::Format(L"a frame of %s called, not the top document", Named(OriginOf(caller->url)));
    } else if (OriginOf(caller->url) != entryOrigin_) {
        // The top frame moved on while an older document still runs script.
        why = Util::Format(L"the calling document shows %s, not the entry page's origin", Named(OriginOf(caller->url)));
    } else {
        return true;
    }
    LOG_INFO_AS("CImpIDispatch::Invoke", L"page call dropped: " + why);
    return false;
}

bool PageTrust::AllowsTopNavigation(const std::wstring& url) const {
    if (IsWebAddress(url)) return true;
    // committed_ never resets, so after the first commit the empty page is refused as a top-frame
    // destination.
    if (url == kEmptyPage) return !committed_;
    size_t colon = 0;
    // Any other scheme, or text without one, is refused.
    return SchemeOf(url, &colon) == L"javascript";
}

}  // namespace web
