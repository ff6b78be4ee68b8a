/*
 * Subclasses an owner-drawn BUTTON child so that its pictures follow the ui::ImageButton state.
 * Create loads the four PNGs, makes the window and routes its messages through SharedProc to
 * WindowProc. WindowProc updates the model on enable and mouse events, repaints, then passes every
 * message except erase and print to the class's own procedure. Paint draws the model's current
 * picture into whatever DC the parent supplies.
 */
#include "ui/win32/png_button.h"

#include <commctrl.h>

#include "app/logger.h"

namespace ui::win32 {

CPngButton::~CPngButton() {
    // Destroying the window sends WM_DESTROY through WindowProc, which clears hwnd_; the click
    // handler is dropped afterwards.
    if (hwnd_) DestroyWindow(hwnd_);
    model_.onClick = nullptr;
}

HWND CPngButton::Create(int x, int y, int width, int height, HWND parent, int controlId, int normal, int pressed,
                        int hover, int disabled) {
    HMODULE module = GetModuleHandleW(nullptr);
    normal_ = LoadPngResource(module, normal);
    pressed_ = LoadPngResource(module, pressed);
    hover_ = LoadPngResource(module, hover);
    disabled_ = LoadPngResource(module, disabled);
    width_ = width;
    height_ = height;
    hwnd_ = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, x, y, width, height, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), module, nullptr);
    // A missing picture does not fail creation; Paint just draws nothing in that state.
    if (!hwnd_) return nullptr;
    // Fast second clicks arrive as plain presses and releases, so a double
    // click on the close button closes at the first release.
    const ULONG_PTR style = GetClassLongPtrW(hwnd_, GCL_STYLE);
    SetClassLongPtrW(hwnd_, GCL_STYLE, style & ~static_cast<ULONG_PTR>(CS_DBLCLKS));
    // The object pointer must be stored before the procedure is swapped, because SharedProc finds
    // the object through it.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    classWndProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPngButton::SharedProc)));
    return hwnd_;
}

LRESULT CALLBACK CPngButton::SharedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CPngButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Returns 0 without touching the window when no object is attached.
    if (!self) return 0;
    // Keeps exceptions from unwinding through the system's message dispatch; a failing message is
    // logged and answered with 0.
    try {
        return self->WindowProc(message, wParam, lParam);
    } catch (...) {
        LOG_ERROR_AS("CPngButton::WindowProc", L"message failed");
        return 0;
    }
}

void CPngButton::Repaint() {
    if (!hwnd_) return;
    // The button is erased, which paints its picture through WM_ERASEBKGND. The parent is
    // invalidated without erasing so that it composes its layered surface again.
    InvalidateRect(hwnd_, nullptr, TRUE);
    InvalidateRect(GetParent(hwnd_), nullptr, FALSE);
}

void CPngButton::Paint(HDC dc) {
    Gdiplus::Bitmap* picture = nullptr;
    switch (model_.CurrentPicture()) {
        case ImageButton::Picture::Disabled: picture = disabled_.get(); break;
        case ImageButton::Picture::Pressed: picture = pressed_.get(); break;
        case ImageButton::Picture::Hover: picture = hover_.get(); break;
        case ImageButton::Picture::Normal: picture = normal_.get(); break;
    }
    // A state with no loaded picture leaves the DC untouched.
    if (!picture) return;
    DcGraphics g(dc);
    g.get()->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    DrawScaled(*g.get(), picture, 0, 0, width_, height_);
}

LRESULT CPngButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Copies are taken first because WM_DESTROY clears hwnd_, yet the class procedure still needs
    // the handle.
    HWND hwnd = hwnd_;
    WNDPROC base = classWndProc_;
    switch (message) {
        case WM_DESTROY:
            hwnd_ = nullptr;
            break;
        case WM_ENABLE:
            model_.SetDisabled(!wParam);
            Repaint();
            break;
        case WM_ERASEBKGND:
        case WM_PRINTCLIENT:
            Paint(reinterpret_cast<HDC>(wParam));
            // Returns without calling the class procedure, so the default button face is never
            // drawn over the picture.
            return 1;
        case WM_MOUSEMOVE:
            // Leave tracking is requested only when the model reports a change, so WM_MOUSELEAVE
            // arrives to reset the hover state.
            if (model_.OnMouseMove()) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
                TrackMouseEvent(&track);
                Repaint();
            }
            break;
        case WM_LBUTTONDOWN:
            model_.OnButtonDown();
            Repaint();
            break;
        case WM_MOUSELEAVE:
            model_.OnMouseLeave();
            Repaint();
            break;
        case WM_LBUTTONUP:
            // The click fires on every release the button receives, wherever
            // the pointer is (the button holds the capture since the press).
            model_.OnButtonUp();
            Repaint();
            break;
        default:
            break;
    }
    // Each message other than erase and print still reaches the class procedure, which keeps the
    // button's capture and notifications working.
    return base ? CallWindowProcW(base, hwnd, message, wParam, lParam) : 0;
}

}  // namespace ui::win32
