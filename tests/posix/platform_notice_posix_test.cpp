// The show-window notice on X11: the platform window finds the payload in its
// "VMOX_COPYDATA" property and the kind, sender and size in the client message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/x_display.h"
#include "os/platform_notice.h"
#include "platform/window_message_handler.h"

// Xlib's macros (None, Bool, Status) after everything else.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

TEST(PlatformNoticeX11, WindowReceivesThePayload) {
    e2e::XServer server;
    ASSERT_FALSE(server.display().empty());
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSync(display, False);

    auto& handler = CWindowMessageHandler::GetInstance();
    handler.SetCommandLine(L"--winid=" + std::to_wstring(window) + L" --token=t");
    handler.SendShowWindowMessage(77);

    XEvent event;
    ASSERT_TRUE(XCheckTypedWindowEvent(display, window, ClientMessage, &event));
    Atom atom = XInternAtom(display, "VMOX_COPYDATA", False);
    EXPECT_EQ(event.xclient.message_type, atom);
    EXPECT_EQ(event.xclient.data.l[0], 1);
    EXPECT_EQ(event.xclient.data.l[1], 77);
    EXPECT_EQ(event.xclient.data.l[2], 2056);

    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, atom, 0, 4096, False, atom, &type, &format, &items, &after, &data),
              Success);
    ASSERT_EQ(items, 2056u);
    std::vector<uint8_t> payload(data, data + items);
    XFree(data);
    EXPECT_EQ(payload, CWindowMessageHandler::BuildPayload(1));

    // A window id that names nothing: nothing is sent, the result is 0.
    EXPECT_EQ(os::SendPlatformNotice(window + 1000, 0, 1, payload), 0);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
