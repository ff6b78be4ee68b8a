// An image button drawn into the main window's surface: its hover and
// pressed flags, which picture to show, and when it clicks. The toolkit view
// hit-tests the pointer and forwards the events.
#pragma once

#include <functional>

namespace ui {

class ImageButton {
public:
    enum class Picture { Normal, Pressed, Hover, Disabled };

    std::function<void()> onClick;

    // Each returns true when the button must be drawn again.
    bool OnMouseMove();  // the pointer moved over the button
    bool OnMouseLeave();
    bool OnButtonDown();
    // The release after a press on the button clicks it, wherever the
    // pointer is by then.
    bool OnButtonUp();
    void SetDisabled(bool disabled) { disabled_ = disabled; }

    bool pressed() const { return pressed_; }
    bool hover() const { return hover_; }
    Picture CurrentPicture() const;

private:
    bool hover_ = false;
    bool pressed_ = false;
    bool disabled_ = false;
};

}  // namespace ui
