/*
 * These are pure predicates over key and wheel state; the views translate toolkit events into
 * these structs and consume whatever is blocked.
 */
#include "web/key_filter.h"

namespace web {

bool BlocksKeyDown(const KeyDown& event) {
    if (event.f5Held || event.key == Key::F5) return true;
    if (!event.control) return false;
    return event.key == Key::O || event.key == Key::P || event.key == Key::N;
}

bool BlocksWheel(const WheelModifiers& m) { return m.control && !m.shift && !m.alt && !m.other; }

}  // namespace web
