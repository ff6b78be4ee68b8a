// The X11 window: a plain Xlib window that names its process in _NET_WM_PID,
// as toolkits do, so that the launcher can find it. Maximising a window is a
// request to the window manager: a _NET_WM_STATE client message sent to the
// root window. Under a bare X server (no window manager) nothing carries it
// out, so the window watches the root window for that request naming it and
// counts it as maximised.
#include "game_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

void Report(const std::string& path, const char* line) {
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

}  // namespace

void ShowWindowUntilMaximized(const std::string& reportPath, int lingerMs) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        Report(reportPath, "no window");
        return;
    }
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 40, 40, 320, 200, 0, BlackPixel(d, DefaultScreen(d)),
                                         WhitePixel(d, DefaultScreen(d)));
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(d, w, "vmox sample game");
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    XSelectInput(d, root, SubstructureNotifyMask);
    XMapWindow(d, w);
    XFlush(d);

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lingerMs);
    bool shown = false, maximized = false;
    while (!maximized) {
        while (!maximized && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.window == w && !shown) {
                shown = true;
                Report(reportPath, "shown");
            }
            // Add (1) both maximised states, in either order.
            if (e.type == ClientMessage && e.xclient.window == w && e.xclient.message_type == state &&
                e.xclient.format == 32 && e.xclient.data.l[0] == 1) {
                const Atom a = static_cast<Atom>(e.xclient.data.l[1]), b = static_cast<Atom>(e.xclient.data.l[2]);
                maximized = (a == vert && b == horz) || (a == horz && b == vert);
            }
        }
        if (maximized) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    if (maximized) Report(reportPath, "maximized");
    XCloseDisplay(d);
}
