/*
 * Holds one process-wide WindowHooks in a function-local static; SetWindowHooks overwrites all
 * four pointers at once, and GetWindowHooks returns a reference to that same object.
 */
#include "app/main_window_runner.h"

namespace App {

namespace {
// The static is built on first call, so it is initialised before any registration or read,
// whatever the start-up order.
WindowHooks& Hooks() {
    static WindowHooks hooks;
    return hooks;
}
}  // namespace

void SetWindowHooks(const WindowHooks& hooks) { Hooks() = hooks; }

const WindowHooks& GetWindowHooks() { return Hooks(); }

}  // namespace App
