// The GTK and WebKitGTK side of the OS port's desktop hooks.
#pragma once

namespace ui {

// Installs GTK message dialogs and WebKitGTK's user agent into the OS port.
// userAgentFromWindow: the launcher's GTK window starts WebKit after its
// first frame and has the reports ask for the agent then (WebLogger).
void InstallGtkDesktopHooks(bool userAgentFromWindow = false);

}  // namespace ui
