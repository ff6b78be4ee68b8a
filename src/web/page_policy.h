// What the login page may do beyond its own view: which documents may call
// the launcher, and which new windows may leave for the system browser.
// The browser views apply these rules; they decide nothing themselves.
#pragma once

#include <string>

namespace web {

// The origin of an address as the launcher compares it:
// "scheme://host[:port]", scheme and host in lower case, the scheme's default
// port left out. Only http, https and file addresses have one (every file
// address shares "file://" plus its host); anything else (about:, data:,
// blob:, custom schemes, text that is no address) gives "": such a document
// is never trusted.
std::wstring OriginOf(const std::wstring& url);

// A new window (a link with a target, window.open) opens in the system's
// browser only for an http or https address, and only when the player's own
// click or key started it. Everything else is dropped: a page must not hand
// local files or other programs' schemes to the desktop, nor open windows
// by itself.
bool OpensInSystemBrowser(const std::wstring& url, bool userGesture);

// The address of a browser view's empty page, shown until the entry page
// arrives.
inline constexpr wchar_t kEmptyPage[] = L"about:blank";

// Which page may call the launcher: the entry page, judged by the origin
// that was actually shown for it (after redirects), and only while the top
// frame still shows a document of that origin.
class PageTrust {
public:
    // The launcher asked for the entry page: the next document committed in
    // the top frame is the entry page.
    void EntryRequested();
    // A document was committed in the top frame (its address after redirects).
    void TopFrameCommitted(const std::wstring& url);
    // Whether calls from the page are accepted now.
    bool AcceptsCalls() const;

    const std::wstring& entryOrigin() const { return entryOrigin_; }
    const std::wstring& topOrigin() const { return topOrigin_; }

private:
    bool awaitingEntry_ = false;
    std::wstring entryOrigin_;
    std::wstring topOrigin_;
};

}  // namespace web
