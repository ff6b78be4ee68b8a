// Which documents may call the launcher, where the top frame may go, and
// which new windows leave for the system browser.
#include <gtest/gtest.h>

#include <optional>

#include "web/page_policy.h"

namespace {

TEST(PagePolicy, Origins) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"http://127.0.0.1:8080/login/index.html?_t=1", L"http://127.0.0.1:8080"},
        {L"HTTP://LocalHost:8080", L"http://localhost:8080"},
        {L"http://localhost:80/x", L"http://localhost"},
        {L"https://example.com:443/x#y", L"https://example.com"},
        {L"https://example.com:0443/", L"https://example.com"},
        {L"https://example.com:8443/", L"https://example.com:8443"},
        {L"http://user:pw@example.com/", L"http://example.com"},
        {L"http://[::1]:81/", L"http://[::1]:81"},
        {L"http://example.com?q=http://other", L"http://example.com"},
        {L"http://example.com\\@evil.com/", L"http://example.com"},
        {L"file:///etc/hostname", L"file://"},
        {L"http://example.com:x/", L""},
        {L"http:///path", L""},
        {L"http:example.com", L""},
        {L"about:blank", L""},
        {L"data:text/html,<p>x", L""},
        {L"blob:http://example.com/1234", L""},
        {L"javascript:alert(1)", L""},
        {L"vmox-kx://login", L""},
        {L"/relative/path", L""},
        {L"", L""},
    };
    for (auto [url, origin] : cases) EXPECT_EQ(web::OriginOf(url), origin) << url;
}

TEST(PagePolicy, NewWindowsLeaveOnlyForWebAddressesAndOnlyFromTheUser) {
    // Only an http or https address with a host, opened by a user gesture, goes to the system
    // browser; every other scheme stays, even with a gesture.
    const std::tuple<const wchar_t*, bool, bool> cases[] = {
        {L"https://example.com/help", true, true},
        {L"http://127.0.0.1:8080/x", true, true},
        {L"HTTPS://example.com/", true, true},
        {L"https://example.com/help", false, false},
        {L"file:///etc/hostname", true, false},
        {L"vmox-kx://login", true, false},
        {L"mailto:a@example.com", true, false},
        {L"javascript:alert(1)", true, false},
        {L"about:blank", true, false},
        {L"https://", true, false},
        {L"", true, false},
    };
    for (auto [url, gesture, opens] : cases) EXPECT_EQ(web::OpensInSystemBrowser(url, gesture), opens) << url << gesture;
}

TEST(PagePolicy, CallsOnlyWhileTheTopFrameShowsTheEntryOrigin) {
    // what chooses between EntryRequested and TopFrameCommitted(url); accepts is AcceptsCalls
    // afterwards.
    struct Step {
        const char* what;  // "request", or "commit" of `url`
        const wchar_t* url;
        bool accepts;
    };
    const Step steps[] = {
        {"commit", L"about:blank", false},  // the empty first page, before any request
        {"request", L"", false},
        {"commit", L"about:blank", false},  // the empty page, committing late, is not the entry page
        // The entry address redirected to another origin: that is the one shown.
        {"commit", L"http://localhost:8080/login/index.html", true},
        {"commit", L"http://localhost:8080/login/next.html", true},
        {"commit", L"http://127.0.0.1:8080/login/index.html", false},
        {"commit", L"https://localhost:8080/login/", false},
        {"commit", L"http://localhost:8080/back", true},
        {"commit", L"about:blank", false},
    };
    web::PageTrust trust;
    EXPECT_FALSE(trust.AcceptsCalls());
    for (const Step& s : steps) {
        if (std::string(s.what) == "request") trust.EntryRequested();
        else trust.TopFrameCommitted(s.url);
        EXPECT_EQ(trust.AcceptsCalls(), s.accepts) << s.what << " " << s.url;
    }
    EXPECT_EQ(trust.entryOrigin(), L"http://localhost:8080");
}

TEST(PagePolicy, AnEntryWithoutAnOriginIsNeverTrusted) {
    web::PageTrust trust;
    trust.EntryRequested();
    // A data address does become the entry page, but with an empty origin. No later commit
    // matches, so even an http page is not trusted.
    trust.TopFrameCommitted(L"data:text/html,<script>1</script>");
    EXPECT_FALSE(trust.AcceptsCalls());
    trust.TopFrameCommitted(L"http://127.0.0.1/");
    EXPECT_FALSE(trust.AcceptsCalls());
}

}  // namespace

namespace {

// The entry page shown at `url` after it was asked for.
web::PageTrust ShownAt(const wchar_t* url) {
    // Returned by value, so each test can copy and move the trust on without touching the others.
    web::PageTrust trust;
    trust.EntryRequested();
    trust.TopFrameCommitted(url);
    return trust;
}

TEST(PagePolicy, OneCallIsAdmittedOnlyFromTheTopDocumentOfTheEntryOrigin) {
    struct Case {
        const char* what;
        // The bool says whether the caller is the top document. nullopt means no caller could be
        // named, which is never admitted.
        std::optional<web::PageCaller> caller;
        bool admitted;
    };
    const Case cases[] = {
        {"the top document", web::PageCaller{true, L"http://localhost:8080/login/index.html?_t=1"}, true},
        {"the top document, another page of the origin", web::PageCaller{true, L"http://localhost:8080/x"}, true},
        {"a frame of the same origin", web::PageCaller{false, L"http://localhost:8080/frame.html"}, false},
        {"a frame of another origin", web::PageCaller{false, L"https://evil.example/"}, false},
        {"a top document of another origin", web::PageCaller{true, L"https://evil.example/"}, false},
        {"another port", web::PageCaller{true, L"http://localhost:8081/login/"}, false},
        {"about:blank", web::PageCaller{true, L"about:blank"}, false},
        {"a file", web::PageCaller{true, L"file:///C:/login.html"}, false},
        {"nobody named", std::nullopt, false},
    };
    const web::PageTrust trust = ShownAt(L"http://localhost:8080/login/index.html?_t=1");
    for (const Case& c : cases) EXPECT_EQ(trust.Admits(c.caller), c.admitted) << c.what;

    // Once the top frame moved on, not even the entry page's own document is heard.
    web::PageTrust moved = trust;
    moved.TopFrameCommitted(L"https://evil.example/");
    EXPECT_FALSE(moved.Admits(web::PageCaller{true, L"http://localhost:8080/login/index.html"}));
    EXPECT_FALSE(moved.Admits(web::PageCaller{true, L"https://evil.example/"}));
    // Before any entry page, nothing is.
    EXPECT_FALSE(web::PageTrust().Admits(web::PageCaller{true, L"http://localhost:8080/"}));
}

TEST(PagePolicy, TheTopFrameGoesOnlyToWebAddresses) {
    const std::pair<const wchar_t*, bool> first[] = {
        {L"about:blank", true},  // the view's empty first page
        {L"http://127.0.0.1:8080/login/", true},
        {L"https://example.com/", true},
        {L"file:///etc/hostname", false},
        {L"vmox-kx://login", false},
    };
    web::PageTrust trust;
    // Before any entry, the view's empty first page and any http or https address may load; file
    // and custom schemes may not.
    for (auto [url, allowed] : first) EXPECT_EQ(trust.AllowsTopNavigation(url), allowed) << url;
    trust.EntryRequested();
    trust.TopFrameCommitted(L"http://127.0.0.1:8080/login/");
    // After the entry, about:blank is refused. http and https go anywhere in any letter case,
    // javascript: is allowed, and every other scheme, a bare path, an address with no host and
    // empty input are refused.
    const std::pair<const wchar_t*, bool> later[] = {
        {L"about:blank", false},  // only the first
        {L"HTTP://127.0.0.1:8080/next", true},
        {L"javascript:void(0)", true},  // runs in the page shown; loads no document
        {L"file:///etc/hostname", false},
        {L"FILE://server/share/x.html", false},
        {L"C:\\windows\\notepad.exe", false},
        {L"vmox-kx://login", false},
        {L"mailto:a@example.com", false},
        {L"data:text/html,<p>x", false},
        {L"res://ieframe.dll/navcancl.htm", false},
        {L"https://", false},
        {L"", false},
    };
    for (auto [url, allowed] : later) EXPECT_EQ(trust.AllowsTopNavigation(url), allowed) << url;
}

TEST(PagePolicy, AddressesAreLoggedByOriginOrScheme) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"https://example.com/pay?token=secret", L"https://example.com"},
        {L"file:///etc/hostname", L"file://"},
        {L"vmox-kx://login?token=secret", L"vmox-kx:"},
        {L"javascript:steal('secret')", L"javascript:"},
        {L"no scheme at all", L"(no scheme)"},
    };
    // Web addresses are logged as their origin, other addresses as their scheme with its colon,
    // and text without a scheme as a fixed placeholder, so query tokens like the ones here never
    // reach the log.
    for (auto [url, logged] : cases) EXPECT_EQ(web::AddressForLog(url), logged) << url;
}

}  // namespace
