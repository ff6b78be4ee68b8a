// CBrowserDialog: the borderless popup that carries the login page. The main
// window creates it from dialog template 102 (one browser control, id 1005),
// owns it and keeps it over its page area. The dialog keeps the control
// filling its client area, keeps Escape and Return for the page instead of
// closing or confirming itself, and drops Control+wheel so the page cannot
// be zoomed. The control's own host policy lives in ControlSite, its events
// in BrowserEvents.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>

#include "web/page_policy.h"
#include "web/win32/host_policy.h"

namespace web::win32 {

class BrowserControl;

class CBrowserDialog {
public:
    struct Options {
        IDispatch* external = nullptr;  // the page's window.external (a reference is kept)
        HICON icon = nullptr;           // the answer to WM_QUERYDRAGICON
        HCURSOR cursor = nullptr;       // the launcher's cursor over the whole popup
        // Where a page's new-window request goes; empty: the system browser
        // (OpenInSystemBrowser).
        std::function<bool(const std::wstring&)> openInSystemBrowser;
        // The box that replaces script message boxes; empty: ShowHostMessage.
        MessageShower showMessage;
        // The page's trust (web::PageTrust): which documents may call the
        // launcher and where the top frame may go. Null: none.
        PageTrust* trust = nullptr;
    };

    CBrowserDialog() = default;
    ~CBrowserDialog();
    CBrowserDialog(const CBrowserDialog&) = delete;
    CBrowserDialog& operator=(const CBrowserDialog&) = delete;

    // Creates the popup as a modeless dialog from template 102 in module,
    // owned by owner. UI thread. False (logged) when the window cannot be
    // created; a browser that cannot be created still leaves the popup.
    bool Create(HWND owner, HINSTANCE module, Options options);

    HWND hwnd() const { return hwnd_; }
    // Control 1005, the browser's host window (null without one).
    HWND control() const { return control_; }
    // The host behind control 1005 (null without one).
    BrowserControl* host() const;

    // Loads the entry page into the control. UI thread. Nothing happens when
    // the control has no window or no browser.
    void Navigate(const std::wstring& url);

    // For the UI thread's message loop, before dispatching. Takes messages
    // bound for the popup or its descendants: Escape and Return key-downs are
    // dispatched at once (so they reach the page), Control+wheel is dropped,
    // and other keyboard messages are offered to the browser. True when the
    // message was handled and must not be dispatched again.
    bool PreTranslateMessage(MSG* msg);

    // Destroys the control's window, then the popup's.
    void DestroyWindow();

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnInitDialog();
    void OnSize(int width, int height);

    Options options_;
    HWND hwnd_ = nullptr;
    HWND control_ = nullptr;
};

}  // namespace web::win32
