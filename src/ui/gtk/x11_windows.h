// Best-effort window management of another process's windows on X11.
#pragma once

#include <cstdint>

namespace ui::gtk {

// Finds the first top-level window (in the server's stacking order, client
// windows under window-manager frames included) whose _NET_WM_PID is
// processId and asks the window manager to maximise it. Works only for
// programs that set _NET_WM_PID and under a window manager that honours
// _NET_WM_STATE; otherwise nothing happens. Any thread (own connection).
bool MaximizeFirstX11WindowOf(uint32_t processId);

}  // namespace ui::gtk
