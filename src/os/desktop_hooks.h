// What the desktop toolkit adds to the OS port on Linux: message boxes and
// the question as dialogs, and the embedded browser's user agent. The
// launcher's entry installs them; programs without a window (vmox-install)
// leave them out and so never load GTK or WebKit: their boxes go to the
// terminal and their reports carry no browser user agent.
#pragma once

#include <string>

#include "os/message_box.h"

namespace os {

struct DesktopHooks {
    // Shows the box; false when no display can show it.
    bool (*showMessageBox)(const std::wstring& text, const std::wstring& caption, MessageIcon icon) = nullptr;
    // Asks the question; false when no display can ask it.
    bool (*askYesNo)(const std::wstring& text, const std::wstring& caption, bool* yes) = nullptr;
    // The embedded browser's default user agent ("" when there is none).
    std::wstring (*browserUserAgent)() = nullptr;
    // The launcher's window starts the browser engine after its first frame,
    // and the agent is asked for then rather than at start-up.
    bool userAgentFromWindow = false;
};

// Install before the launcher runs (the entry point is the place).
void SetDesktopHooks(const DesktopHooks& hooks);
const DesktopHooks& GetDesktopHooks();

}  // namespace os
