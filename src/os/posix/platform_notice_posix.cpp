// The platform notice on Linux. There is no WM_COPYDATA; an X11 platform
// window receives the same payload instead: it is stored in the property
// "VMOX_COPYDATA" (type "VMOX_COPYDATA", 8-bit items) of the target window,
// then a ClientMessage of type "VMOX_COPYDATA" carries the data kind, the
// sender's window and the payload size as 32-bit items. A window that is not
// there (or no X display) receives nothing and the result is 0.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <cstdlib>

#include "os/platform_notice.h"

namespace os {

namespace {
bool g_badWindow = false;
int IgnoreErrors(Display*, XErrorEvent*) {
    g_badWindow = true;
    return 0;
}
}  // namespace

long SendPlatformNotice(uint64_t window, uint64_t wParam, uint32_t kind, const std::vector<uint8_t>& payload) {
    if (window == 0) return 0;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    auto previous = XSetErrorHandler(IgnoreErrors);
    g_badWindow = false;
    Window target = static_cast<Window>(window);
    XWindowAttributes attrs;
    long result = 0;
    if (XGetWindowAttributes(display, target, &attrs) && !g_badWindow) {
        Atom atom = XInternAtom(display, "VMOX_COPYDATA", False);
        XChangeProperty(display, target, atom, atom, 8, PropModeReplace, payload.data(),
                        static_cast<int>(payload.size()));
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(kind);
        event.xclient.data.l[1] = static_cast<long>(wParam);
        event.xclient.data.l[2] = static_cast<long>(payload.size());
        Status sent = XSendEvent(display, target, False, NoEventMask, &event);
        XSync(display, False);
        result = (sent && !g_badWindow) ? 1 : 0;
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}

}  // namespace os
