// Control 1005 of the page popup. Its dialog template names the browser's
// class id as the control's window class; the launcher registers a window
// class of that name, and each such window creates the WebBrowser control in
// place inside itself, in a ControlSite of its own, and listens to the
// control's events. When the browser cannot be created the window stays, empty,
// and everything that would reach the browser does nothing.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>

#include <string>

#include "web/win32/browser_events.h"
#include "web/win32/com_ptr.h"
#include "web/win32/control_site.h"
#include "web/win32/host_policy.h"

namespace web::win32 {

// "{8856F961-340A-11D0-A96B-00C04FD705A2}", the WebBrowser control's class id.
extern const wchar_t kBrowserControlClass[];

class BrowserControl {
public:
    // Registers the control's window class for the process (a global class,
    // so dialogs of any module find it). Later calls do nothing. False when
    // the class cannot be registered.
    static bool RegisterWindowClass(HINSTANCE module);
    // The host behind a window of the control class; null for other windows.
    static BrowserControl* FromWindow(HWND window);

    BrowserControl(const BrowserControl&) = delete;
    BrowserControl& operator=(const BrowserControl&) = delete;

    // The page's external object (a reference is kept), the opener of
    // new-window addresses and the message box; empty functions keep the
    // defaults OpenInSystemBrowser and ShowHostMessage.
    void SetExternal(IDispatch* external);
    void SetUrlOpener(UrlOpener opener);
    void SetMessageShower(MessageShower shower);
    // The page's trust, fed with the entry page's request and the top
    // browser's documents and asked where the top frame may go; null: none
    // (then nothing is fed, and the top frame goes anywhere).
    void SetTrust(PageTrust* trust);

    HWND window() const { return window_; }
    // True when the browser was created and activated in the window.
    bool hasBrowser() const { return static_cast<bool>(browser_); }
    IWebBrowser2* browser() const { return browser_.get(); }

    // Loads the entry page: no flags, target frame, post data or headers.
    // The trust hears that the next document of the top frame is the entry
    // page. Nothing happens without a browser.
    void Navigate(const std::wstring& url);

    // Offers a keyboard message to the browser's active object, which
    // handles its own keys (Tab, editing keys) and asks the site's key
    // filter. True when the browser took it.
    bool TranslateAccelerator(MSG* msg);

    // The host's COM faces, as the browser sees them (no reference added).
    IDocHostUIHandler* uiHandler() const { return site_.get(); }
    IDocHostShowUI* showUI() const { return site_.get(); }
    IDispatch* eventSink() const { return events_.get(); }

private:
    explicit BrowserControl(HWND window);
    ~BrowserControl();

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Creates the browser in place; false (logged) when that fails.
    bool Open();
    // Takes the browser down: events, in-place state, site; then OLE.
    void Close();
    void Resize();
    void Focus();
    long ReadyState() const;
    // Whether an event's frame argument is this control's own browser.
    bool IsTopBrowser(IDispatch* frame) const;

    HWND window_;
    ComPtr<ControlSite> site_;
    ComPtr<BrowserEvents> events_;
    ComPtr<IOleObject> object_;
    ComPtr<IWebBrowser2> browser_;
    ComPtr<IConnectionPoint> connection_;
    DWORD cookie_ = 0;
    bool oleInitialized_ = false;
    UrlOpener openUrl_;
    PageTrust* trust_ = nullptr;
};

}  // namespace web::win32
