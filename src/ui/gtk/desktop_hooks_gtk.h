// The GTK and WebKitGTK side of the OS port's desktop hooks.
#pragma once

namespace ui {

// Installs GTK message dialogs and WebKitGTK's user agent into the OS port.
void InstallGtkDesktopHooks();

}  // namespace ui
