// The notice to a game platform's window. Windows: WM_COPYDATA, sent with
// SendMessageW, with a bounded wait so that a hung platform window cannot
// hold the launcher forever. Linux: an X11 client message; the payload is put
// in a property of the target window first (see platform_notice_posix.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace os {

// Sends payload with data kind `kind` to the window whose handle (X11 window
// id on Linux) is `window`; wParam is the sender's own window. Returns the
// message's result: 0 when nothing received it.
long SendPlatformNotice(uint64_t window, uint64_t wParam, uint32_t kind, const std::vector<uint8_t>& payload);

}  // namespace os
