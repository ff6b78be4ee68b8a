/*
 * Opens its own X connection and searches the root's children, then their children, for the first
 * window whose _NET_WM_PID matches. It then asks the window manager to maximise that window with a
 * _NET_WM_STATE client message and maps and raises it. The connection closes on every return path
 * through the unique_ptr.
 */
#include "ui/gtk/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace ui::gtk {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};

// Reads one 32-bit CARDINAL. Xlib returns format-32 data as an array of unsigned long, hence the
// cast. A missing property, or one of another type, format or count, gives false.
bool PidOf(Display* d, Window w, Atom pidAtom, uint32_t* pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data) {
        return false;
    }
    bool ok = type == XA_CARDINAL && format == 32 && count == 1;
    if (ok) *pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return ok;
}

// Depth 0: the root's children; depth 1: one level below (frames).
Window Find(Display* d, Window parent, Atom pidAtom, uint32_t processId, int depth) {
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &parentOut, &children, &count)) return 0;
    Window found = 0;
    // Every direct child is checked before any recursion. The recursion only starts from depth 0,
    // so grandchildren of the root are the deepest windows reached.
    for (unsigned int i = 0; i < count && !found; ++i) {
        uint32_t pid = 0;
        if (PidOf(d, children[i], pidAtom, &pid) && pid == processId) found = children[i];
    }
    for (unsigned int i = 0; i < count && !found && depth < 1; ++i) {
        found = Find(d, children[i], pidAtom, processId, depth + 1);
    }
    // Freed only after the recursion, because the loop still reads the array.
    if (children) XFree(children);
    return found;
}

}  // namespace

bool MaximizeFirstX11WindowOf(uint32_t processId) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return false;
    Display* d = display.get();
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(d);
    const Window target = Find(d, root, pidAtom, processId, 0);
    if (!target) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;  // from a normal application
    // The message goes to the root with the redirect and notify masks, which is where the window
    // manager listens for state requests.
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XMapRaised(d, target);
    XFlush(d);
    // True means the request was sent, not that the window was maximised.
    return true;
}

}  // namespace ui::gtk
