// The platform notice on Linux. There is no WM_COPYDATA; an X11 platform
// window receives the same payload instead: it is stored in the property
// "VMOX_COPYDATA" (type "VMOX_COPYDATA", 8-bit items) of the target window,
// then a ClientMessage of type "VMOX_COPYDATA" carries the data kind, the
// sender's window and the payload size as 32-bit items. A window that is not
// there (or no X display) receives nothing and the result is 0.
//
// The notice may be sent from the install worker while the toolkit runs on
// the UI thread. It therefore speaks XCB on a connection of its own and checks
// each request's error itself: Xlib's error handler is one for the whole
// process, and swapping it would race with the toolkit's.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "os/platform_notice.h"

namespace os {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// True when the request went through without an error.
bool Checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (!error) return true;
    std::free(error);
    return false;
}

}  // namespace

long SendPlatformNotice(uint64_t window, uint64_t wParam, uint32_t kind, const std::vector<uint8_t>& payload) {
    if (window == 0) return 0;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return 0;
    Connection c(xcb_connect(nullptr, nullptr));
    if (!c || xcb_connection_has_error(c.get())) return 0;
    const xcb_window_t target = static_cast<xcb_window_t>(window);

    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), target), &error));
    if (error) {
        std::free(error);
        return 0;  // no such window
    }
    static const char kAtomName[] = "VMOX_COPYDATA";
    xcb_intern_atom_reply_t* atomReply = xcb_intern_atom_reply(
        c.get(), xcb_intern_atom(c.get(), 0, static_cast<uint16_t>(std::strlen(kAtomName)), kAtomName), nullptr);
    if (!atomReply) return 0;
    const xcb_atom_t atom = atomReply->atom;
    std::free(atomReply);

    if (!Checked(c.get(), xcb_change_property_checked(c.get(), XCB_PROP_MODE_REPLACE, target, atom, atom, 8,
                                                       static_cast<uint32_t>(payload.size()), payload.data())))
        return 0;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = atom;
    event.data.data32[0] = kind;
    event.data.data32[1] = static_cast<uint32_t>(wParam);
    event.data.data32[2] = static_cast<uint32_t>(payload.size());
    const bool sent = Checked(c.get(), xcb_send_event_checked(c.get(), 0, target, XCB_EVENT_MASK_NO_EVENT,
                                                               reinterpret_cast<const char*>(&event)));
    return sent ? 1 : 0;
}

}  // namespace os
