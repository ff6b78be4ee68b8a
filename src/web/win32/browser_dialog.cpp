/*
 * Drives the page popup on the UI thread. Create builds a modeless dialog whose WM_INITDIALOG runs
 * inside CreateDialogParamW, so OnInitDialog already has options_ and hwnd_ when Create returns.
 * OnInitDialog hands the options to the BrowserControl behind the control, strips the frames and
 * fills the client area; OnSize keeps it filling. DialogProc finds the object through DWLP_USER,
 * which is set at WM_INITDIALOG and cleared at WM_NCDESTROY along with both handles.
 */
#include "web/win32/browser_dialog.h"

#include "app/logger.h"
#include "resource_ids.h"
#include "web/win32/browser_control.h"

namespace web::win32 {

CBrowserDialog::~CBrowserDialog() { DestroyWindow(); }

bool CBrowserDialog::Create(HWND owner, HINSTANCE module, Options options) {
    // A second Create while a popup exists fails and leaves the popup and its options untouched.
    if (hwnd_) return false;
    options_ = std::move(options);
    // The template's control names the browser's class id as its window
    // class; without that class the whole dialog would fail to create.
    BrowserControl::RegisterWindowClass(module);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_BROWSER_DIALOG), owner, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        LOG_ERROR_AS("CBrowserDialog::Create", L"CreateDialogParamW failed: " + std::to_wstring(GetLastError()));
        // Clearing both handles lets a later Create try again.
        hwnd_ = control_ = nullptr;
        return false;
    }
    hwnd_ = dialog;
    return true;
}

BrowserControl* CBrowserDialog::host() const { return BrowserControl::FromWindow(control_); }

void CBrowserDialog::Navigate(const std::wstring& url) {
    if (!control_ || !IsWindow(control_)) return;
    if (BrowserControl* browser = host()) browser->Navigate(url);
}

bool CBrowserDialog::PreTranslateMessage(MSG* msg) {
    if (!msg || !hwnd_ || !msg->hwnd) return false;
    // Messages for windows outside the popup go on to normal dispatch.
    if (msg->hwnd != hwnd_ && !IsChild(hwnd_, msg->hwnd)) return false;
    // Dispatching here and reporting the key as handled sends Escape and Return to the focused
    // page window, so the popup never cancels or confirms itself.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
        TranslateMessage(msg);
        DispatchMessageW(msg);
        return true;
    }
    if (msg->message == WM_MOUSEWHEEL && DropsWheel(msg->wParam)) return true;
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
        // False lets the loop dispatch the key normally.
        if (BrowserControl* browser = host()) return browser->TranslateAccelerator(msg);
    }
    return false;
}

void CBrowserDialog::DestroyWindow() {
    // IsWindow guards against handles already gone, as when the owner took the popup down first.
    if (control_ && IsWindow(control_)) ::DestroyWindow(control_);
    control_ = nullptr;
    if (hwnd_ && IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

INT_PTR CBrowserDialog::OnInitDialog() {
    // The control's window, and its BrowserControl, exist by now because the dialog creates its
    // controls before WM_INITDIALOG.
    control_ = GetDlgItem(hwnd_, IDC_BROWSER);
    if (BrowserControl* browser = host()) {
        browser->SetExternal(options_.external);
        browser->SetUrlOpener(options_.openInSystemBrowser);
        browser->SetMessageShower(options_.showMessage);
        browser->SetTrust(options_.trust);
    }
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
    if (control_) {
        const LONG_PTR controlStyle = GetWindowLongPtrW(control_, GWL_STYLE);
        SetWindowLongPtrW(control_, GWL_STYLE, controlStyle & ~static_cast<LONG_PTR>(WS_CAPTION));
        const LONG_PTR edges = WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE;
        SetWindowLongPtrW(control_, GWL_EXSTYLE, GetWindowLongPtrW(control_, GWL_EXSTYLE) & ~edges);
        RECT client{};
        GetClientRect(hwnd_, &client);
        // The client rectangle starts at 0,0, so right and bottom serve as width and height.
        MoveWindow(control_, 0, 0, client.right, client.bottom, TRUE);
        // Style changes take effect only with a frame change.
        SetWindowPos(control_, nullptr, 0, 0, client.right, client.bottom, SWP_FRAMECHANGED | SWP_NOZORDER);
    }
    return TRUE;
}

void CBrowserDialog::OnSize(int width, int height) {
    if (control_ && IsWindow(control_)) {
        SetWindowPos(control_, nullptr, 0, 0, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
    }
}

INT_PTR CALLBACK CBrowserDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_INITDIALOG) {
            auto* self = reinterpret_cast<CBrowserDialog*>(lParam);
            // Messages before WM_INITDIALOG find zero here and get FALSE.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            self->hwnd_ = dialog;
            return self->OnInitDialog();
        }
        auto* self = reinterpret_cast<CBrowserDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (!self) return FALSE;
        switch (message) {
            case WM_SIZE:
                self->OnSize(LOWORD(lParam), HIWORD(lParam));
                return FALSE;
            case WM_SETCURSOR:
                if (self->options_.cursor) SetCursor(self->options_.cursor);
                // TRUE in DWLP_MSGRESULT keeps default processing from setting another cursor.
                SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
                return TRUE;
            case WM_QUERYDRAGICON:
                return reinterpret_cast<INT_PTR>(self->options_.icon);
            case WM_NCDESTROY:
                // Also reached when the owner goes first and takes the popup
                // with it.
                SetWindowLongPtrW(dialog, DWLP_USER, 0);
                self->hwnd_ = self->control_ = nullptr;
                return FALSE;
            default:
                return FALSE;
        }
    } catch (...) {
        // No exception may leave the window procedure.
        LOG_ERROR_AS("CBrowserDialog::WindowProc", L"message " + std::to_wstring(message) + L" failed");
    }
    return FALSE;
}

}  // namespace web::win32
