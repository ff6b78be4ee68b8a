// What the login page may do beyond its own view: which documents may call
// the launcher, where its top frame may go, and which new windows may leave
// for the system browser.
// The browser views apply these rules; they decide nothing themselves.
#pragma once

#include <optional>
#include <string>

namespace web {

// The origin of an address as the launcher compares it:
// "scheme://host[:port]", scheme and host in lower case, the scheme's default
// port left out. Only http, https and file addresses have one (every file
// address shares "file://" plus its host); anything else (about:, data:,
// blob:, custom schemes, text that is no address) gives "": such a document
// is never trusted.
std::wstring OriginOf(const std::wstring& url);

// True for an http or https address with an origin: the only kind of
// address the system browser is handed, and the only kind the page's top
// frame may show.
bool IsWebAddress(const std::wstring& url);

// What a log line may say of an address: its origin, or its scheme when it
// has none ("(no scheme)" for text without one), never the rest, which may
// carry a token.
std::wstring AddressForLog(const std::wstring& url);

// A new window (a link with a target, window.open) opens in the system's
// browser only for an http or https address, and only when the player's own
// click or key started it. Everything else is dropped: a page must not hand
// local files or other programs' schemes to the desktop, nor open windows
// by itself.
bool OpensInSystemBrowser(const std::wstring& url, bool userGesture);

// The address of a browser view's empty page, shown until the entry page
// arrives.
inline constexpr wchar_t kEmptyPage[] = L"about:blank";

// A document that calls the launcher, as the browser names it.
struct PageCaller {
    bool topLevel = false;  // the top-level document itself, not a frame
    std::wstring url;       // the document's address (after redirects)
};

// Which page may call the launcher, and where the top frame may go: one rule
// for both browser views. Calls come only from the top-level document, only
// while it shows the origin that the entry page was shown from (after
// redirects). The views feed it the browser's events and ask it; it decides.
class PageTrust {
public:
    // The launcher asked for the entry page: the next document committed in
    // the top frame is the entry page.
    void EntryRequested();
    // A document was committed in the top frame (its address after redirects).
    void TopFrameCommitted(const std::wstring& url);
    // Whether calls from the page are accepted now.
    bool AcceptsCalls() const;

    // Whether one call may reach the launcher: from the top-level document,
    // of the entry page's origin, while the top frame shows that origin. No
    // caller (the browser did not say who called) is refused too. A refusal
    // writes one log line, which names origins, never a whole address.
    bool Admits(const std::optional<PageCaller>& caller) const;

    // Whether the top frame may go to `url`: http and https addresses; the
    // empty page only before any document was committed (the view's first
    // page); and "javascript:", which runs in the document already shown and
    // loads none. Files, other programs' schemes and the rest are refused: a
    // page could otherwise hand them to the system through the browser.
    bool AllowsTopNavigation(const std::wstring& url) const;

    const std::wstring& entryOrigin() const { return entryOrigin_; }
    const std::wstring& topOrigin() const { return topOrigin_; }

private:
    bool awaitingEntry_ = false;
    bool committed_ = false;
    std::wstring entryOrigin_;
    std::wstring topOrigin_;
};

}  // namespace web
