// Where start-up meets the window: the toolkit code registers how the main
// window is run, and start-up runs it once the launcher may start.
//
// Register before LauncherMain runs (the platform entry point is the place:
// a registration made by a static object inside the core library may be
// dropped by the linker). Without a registered runner the launcher runs the
// install sequence with no window.
#pragma once

namespace App {

struct WindowHooks {
    // The browser's set-up for this process (browser emulation mode), run
    // first thing at start-up. May be null.
    void (*prepareBrowser)() = nullptr;
    // The platform services the window and the page need (controls, COM,
    // the page's external object, drawing), brought up at the start of
    // InitInstance, before the uninstall branch. False stops the start.
    // May be null.
    bool (*initInstance)() = nullptr;
    // Undoes initInstance, in reverse order, at ExitInstance. May be null.
    void (*exitInstance)() = nullptr;
    // Creates the main window and runs it until it has closed (the whole
    // visible life of the launcher). Returns the window's result; ignored.
    int (*runMainWindow)() = nullptr;
};

void SetWindowHooks(const WindowHooks& hooks);
const WindowHooks& GetWindowHooks();

}  // namespace App
