/*
 * One process-wide hook set lives in a function-local static, which setting copies over whole.
 */
#include "os/desktop_hooks.h"

namespace os {

namespace {
DesktopHooks& Slot() {
    static DesktopHooks hooks;
    return hooks;
}
}  // namespace

void SetDesktopHooks(const DesktopHooks& hooks) { Slot() = hooks; }
const DesktopHooks& GetDesktopHooks() { return Slot(); }

}  // namespace os
