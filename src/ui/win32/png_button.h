// CPngButton: an owner-drawn "BUTTON" child window that shows a PNG picture
// per state (normal, pressed, hover, disabled). The flags and the click rule
// are the portable ui::ImageButton; this class subclasses the window and
// paints the current picture when the parent asks (WM_PRINTCLIENT), since the
// layered main window shows only the surface it composes.
#pragma once

#include <windows.h>

#include <functional>

#include "ui/image_button.h"
#include "ui/win32/pictures_win32.h"

namespace ui::win32 {

class CPngButton {
public:
    CPngButton() = default;
    ~CPngButton();
    CPngButton(const CPngButton&) = delete;
    CPngButton& operator=(const CPngButton&) = delete;

    // Creates the button window at the rectangle with the four PNG resource
    // ids; null when the window cannot be created.
    HWND Create(int x, int y, int width, int height, HWND parent, int controlId, int normal, int pressed, int hover,
                int disabled);
    void SetOnClick(std::function<void()> onClick) { model_.onClick = std::move(onClick); }

    HWND hwnd() const { return hwnd_; }
    const ImageButton& model() const { return model_; }

private:
    static LRESULT CALLBACK SharedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc);
    void Repaint();

    HWND hwnd_ = nullptr;
    int width_ = 0, height_ = 0;
    Picture normal_, pressed_, hover_, disabled_;
    WNDPROC classWndProc_ = nullptr;
    ImageButton model_;
};

}  // namespace ui::win32
