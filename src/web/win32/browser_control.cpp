/*
 * The system's embedded web browser object is hosted inside a registered child window class, and
 * its events are routed to the launcher. The window procedure owns the BrowserControl: it is
 * created at WM_NCCREATE, stored in the window's extra bytes, opened on WM_CREATE, closed on
 * WM_DESTROY and deleted at WM_NCDESTROY. Open creates the OLE object, gives it the ControlSite,
 * subscribes BrowserEvents to its event connection point and activates it in place. Close undoes
 * these steps and can run more than once. The setters pass the external object, message shower and
 * PageTrust on to the site and the event sink.
 */
#include "web/win32/browser_control.h"

#include <ocidl.h>

#include <new>

#include "app/logger.h"

namespace web::win32 {

const wchar_t kBrowserControlClass[] = L"{8856F961-340A-11D0-A96B-00C04FD705A2}";

namespace {

std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    // An HRESULT is printed as eight hex digits, so hr = -1 gives "0xFFFFFFFF"; its 10 characters
    // fit the 16-slot buffer.
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

bool BrowserControl::RegisterWindowClass(HINSTANCE module) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A class already registered for this module is reused, so repeated calls succeed without
    // registering again.
    if (GetClassInfoExW(module, kBrowserControlClass, &existing)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // CS_GLOBALCLASS makes the class creatable by name from any module in the process.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = BrowserControl::WindowProc;
    // One pointer of extra window memory holds the BrowserControl, which FromWindow and WindowProc
    // read back at offset 0.
    wc.cbWndExtra = sizeof(BrowserControl*);
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kBrowserControlClass;
    // If another caller registered the class first, that still counts as success.
    if (RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return true;
    LOG_ERROR_AS("CWebBrowser::RegisterClass", L"RegisterClassExW failed: " + std::to_wstring(GetLastError()));
    return false;
}

BrowserControl* BrowserControl::FromWindow(HWND window) {
    wchar_t name[64] = {};
    // The class name is checked first, so slot 0 of a window of any other class is never read as a
    // BrowserControl.
    if (!window || !GetClassNameW(window, name, 64) || lstrcmpiW(name, kBrowserControlClass) != 0) return nullptr;
    return reinterpret_cast<BrowserControl*>(GetWindowLongPtrW(window, 0));
}

BrowserControl::BrowserControl(HWND window) : window_(window), site_(new ControlSite(window)) {
    BrowserEvents::Handlers handlers;
    // New windows go to the opener set by SetUrlOpener when there is one, otherwise to
    // OpenInSystemBrowser; the other handlers read this control's state on the sink's behalf.
    handlers.openUrl = [this](const std::wstring& url) { return openUrl_ ? openUrl_(url) : OpenInSystemBrowser(url); };
    handlers.readyState = [this] { return ReadyState(); };
    handlers.showControl = [this] { ShowWindow(window_, SW_SHOW); };
    handlers.isTopBrowser = [this](IDispatch* frame) { return IsTopBrowser(frame); };
    events_ = ComPtr<BrowserEvents>(new BrowserEvents(std::move(handlers)));
}

BrowserControl::~BrowserControl() { Close(); }

void BrowserControl::SetExternal(IDispatch* external) { site_->SetExternal(external); }
void BrowserControl::SetUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
void BrowserControl::SetMessageShower(MessageShower shower) { site_->SetMessageShower(std::move(shower)); }
void BrowserControl::SetTrust(PageTrust* trust) {
    trust_ = trust;
    events_->SetTrust(trust);
}

bool BrowserControl::Open() {
    // The browser needs OLE on this thread (in-place activation, clipboard,
    // drag and drop); balanced in Close.
    const HRESULT init = OleInitialize(nullptr);
    // Only a successful init (S_OK or S_FALSE) is balanced by OleUninitialize in Close; a failed
    // init is left alone.
    oleInitialized_ = SUCCEEDED(init);
    HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  object_.ReceiveVoid());
    if (FAILED(hr)) {
        LOG_ERROR_AS("CWebBrowser::Create", L"no browser control: " + Hex(hr));
        return false;
    }
    // On failure, Close releases the object created above and undoes the OLE init.
    hr = object_->SetClientSite(site_.get());
    if (FAILED(hr)) {
        LOG_ERROR_AS("CWebBrowser::Create", L"SetClientSite failed: " + Hex(hr));
        Close();
        return false;
    }
    if (auto container = object_.As<IConnectionPointContainer>(IID_IConnectionPointContainer)) {
        if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, connection_.Receive()))) {
            // Events are optional: a failed Advise leaves cookie_ at 0, so Close skips Unadvise,
            // and the control still opens without events.
            if (FAILED(connection_->Advise(events_.get(), &cookie_))) cookie_ = 0;
        }
    }
    if (!cookie_) LOG_ERROR_AS("CWebBrowser::Create", L"no browser events");
    RECT area{};
    GetClientRect(window_, &area);
    // In-place activation places the browser inside window_, sized to its client area.
    hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, window_, &area);
    if (FAILED(hr)) {
        LOG_ERROR_AS("CWebBrowser::Create", L"in-place activation failed: " + Hex(hr));
        Close();
        return false;
    }
    // The site is handed the in-place object here; Close calls Detach on it.
    site_->Attach(object_.As<IOleInPlaceObject>(IID_IOleInPlaceObject).get());
    browser_ = object_.As<IWebBrowser2>(IID_IWebBrowser2);
    if (!browser_) {
        LOG_ERROR_AS("CWebBrowser::Create", L"no IWebBrowser2");
        Close();
        return false;
    }
    return true;
}

void BrowserControl::Close() {
    // Close runs after a failed Open, on WM_DESTROY and in the destructor, so its COM steps are
    // guarded and their members are reset.
    if (connection_ && cookie_) connection_->Unadvise(cookie_);
    cookie_ = 0;
    connection_.Reset();
    if (object_) {
        // The object is deactivated, closed without saving, and then loses its site, which drops
        // its hold on the ControlSite.
        if (auto inPlace = object_.As<IOleInPlaceObject>(IID_IOleInPlaceObject)) inPlace->InPlaceDeactivate();
        object_->Close(OLECLOSE_NOSAVE);
        object_->SetClientSite(nullptr);
    }
    site_->Detach();
    events_->Disconnect();
    browser_.Reset();
    object_.Reset();
    // The flag is cleared, so OLE is uninitialized only once per successful init even when Close
    // runs again.
    if (oleInitialized_) OleUninitialize();
    oleInitialized_ = false;
}

void BrowserControl::Resize() {
    if (!object_) return;
    RECT area{};
    GetClientRect(window_, &area);
    // The position and clip rectangles both equal the client area, so the browser fills the
    // control after each resize.
    if (auto inPlace = object_.As<IOleInPlaceObject>(IID_IOleInPlaceObject)) inPlace->SetObjectRects(&area, &area);
}

// Focus given to the control window goes on to the browser's own windows.
void BrowserControl::Focus() {
    if (!object_) return;
    RECT area{};
    GetClientRect(window_, &area);
    object_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site_.get(), 0, window_, &area);
}

// The browser names frames by their own browser objects; COM identity (the
// IUnknown) tells the control's own apart.
bool BrowserControl::IsTopBrowser(IDispatch* frame) const {
    // A null frame, or a control without a browser, is never the top browser.
    if (!frame || !browser_) return false;
    ComPtr<IUnknown> mine = browser_.As<IUnknown>(IID_IUnknown);
    ComPtr<IUnknown> theirs;
    if (FAILED(frame->QueryInterface(IID_IUnknown, theirs.ReceiveVoid()))) return false;
    // Comparing IUnknown pointers is the COM identity rule; two IDispatch pointers to the same
    // object may differ.
    return mine && mine.get() == theirs.get();
}

long BrowserControl::ReadyState() const {
    READYSTATE state = READYSTATE_UNINITIALIZED;
    // Any failure, or no browser, reports READYSTATE_UNINITIALIZED.
    if (browser_ && FAILED(browser_->get_ReadyState(&state))) state = READYSTATE_UNINITIALIZED;
    return state;
}

void BrowserControl::Navigate(const std::wstring& url) {
    if (!browser_) return;
    BSTR address = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    if (!address) return;
    // Trust is told before navigating, so the next commit that is not the empty page fixes the
    // entry origin.
    if (trust_) trust_->EntryRequested();
    // The empty VARIANTs leave the flags, target frame, post data and headers at their defaults.
    VARIANT none;
    VariantInit(&none);
    const HRESULT hr = browser_->Navigate(address, &none, &none, &none, &none);
    SysFreeString(address);
    if (FAILED(hr)) LOG_ERROR_AS("CBrowserDialog::InitWebBrowser", L"Navigate failed: " + Hex(hr));
}

bool BrowserControl::TranslateAccelerator(MSG* msg) {
    if (!msg || !object_) return false;
    // The active object the site holds comes first, and the control object is queried only when
    // there is none; S_OK means the browser consumed the key.
    ComPtr<IOleInPlaceActiveObject> active = ComPtr<IOleInPlaceActiveObject>::Share(site_->activeObject());
    if (!active) active = object_.As<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject);
    return active && active->TranslateAccelerator(msg) == S_OK;
}

LRESULT CALLBACK BrowserControl::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        BrowserControl* self = reinterpret_cast<BrowserControl*>(GetWindowLongPtrW(window, 0));
        switch (message) {
            case WM_NCCREATE:
                // Returning FALSE when allocation fails makes window creation fail.
                self = new (std::nothrow) BrowserControl(window);
                if (!self) return FALSE;
                SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(self));
                break;
            case WM_CREATE:
                // A window without a browser is still a window: the dialog
                // around it works, and nothing is loaded.
                if (self) self->Open();
                return 0;
            case WM_SIZE:
                if (self) self->Resize();
                return 0;
            case WM_SETFOCUS:
                if (self) self->Focus();
                return 0;
            case WM_DESTROY:
                if (self) self->Close();
                return 0;
            case WM_NCDESTROY:
                // The slot is cleared before the delete, so FromWindow and later messages never
                // see a freed pointer; the destructor then runs Close once more.
                SetWindowLongPtrW(window, 0, 0);
                delete self;
                break;
            default:
                break;
        }
    } catch (...) {
        // No exception escapes into message dispatch, and the message still reaches DefWindowProcW
        // below.
        LOG_ERROR_AS("CWebBrowser::WindowProc", L"message " + std::to_wstring(message) + L" failed");
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace web::win32
