// Which keys and wheel turns the page never sees: refresh (F5, also with
// Control), open (Control+O), print (Control+P), new window (Control+N), and
// zooming with Control and the wheel.
#pragma once

namespace web {

enum class Key { F5, O, P, N, Other };

struct KeyDown {
    Key key = Key::Other;
    bool f5Held = false;  // F5 is down at this moment (this event included)
    bool control = false;
};

// True when the key-down must be consumed before the page gets it. While F5
// is held every key-down is consumed.
bool BlocksKeyDown(const KeyDown& event);

struct WheelModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool other = false;  // any other modifier or a mouse button held
};

// True for a wheel turn with exactly the Control key down.
bool BlocksWheel(const WheelModifiers& modifiers);

}  // namespace web
