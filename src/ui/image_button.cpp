/*
 * Keeps one button's hover and press flags and picks its picture, with disabled first, then
 * pressed, then hover.
 */
#include "ui/image_button.h"

namespace ui {

bool ImageButton::OnMouseMove() {
    // Further moves while hovering, or any move during a press, need no redraw.
    if (pressed_ || hover_) return false;
    hover_ = true;
    return true;
}

bool ImageButton::OnMouseLeave() {
    hover_ = false;
    return true;
}

bool ImageButton::OnButtonDown() {
    pressed_ = true;
    hover_ = false;
    return true;
}

bool ImageButton::OnButtonUp() {
    pressed_ = false;
    if (onClick) {
        // The action may end the window: copy it before calling.
        std::function<void()> action = onClick;
        action();
    }
    return true;
}

ImageButton::Picture ImageButton::CurrentPicture() const {
    if (disabled_) return Picture::Disabled;
    if (pressed_) return Picture::Pressed;
    if (hover_) return Picture::Hover;
    return Picture::Normal;
}

}  // namespace ui
