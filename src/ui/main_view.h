// What the toolkit view does for CMainDialog: it draws and forwards events.
// Every method except MaximizeFirstWindowOf runs on the UI thread (the model
// hands them over through ui::Post).
#pragma once

#include <cstdint>
#include <string>

#include "install/install_port.h"

namespace ui {

// Everything one frame of the window shows.
struct Frame {
    LauncherState state = LauncherState::Initializing;
    int percent = 100;
    std::wstring statusText;
    int fillWidth = 0;  // pixels of the fill picture, 0 draws none
};

enum class DialogResult : int { Ok = 1, Cancel = 2 };

class IMainView {
public:
    virtual ~IMainView() = default;
    // Composes the whole surface and presents it.
    virtual void Present(const Frame& frame) = 0;
    // Creates the page view over the page area and shows it (before the
    // install worker starts). Views that make it with the window, or right
    // after the window's first frame, do nothing.
    virtual void CreatePage() {}
    // Loads a page into the browser view (a view whose page is not made yet
    // loads it once it is).
    virtual void LoadPage(const std::wstring& url) = 0;
    // Hides the browser view (after a login).
    virtual void HidePage() = 0;
    // Shows the browser view again as it was (a game start that failed).
    virtual void ShowPage() = 0;
    virtual void HideWindow() = 0;
    virtual void MinimizeWindow() = 0;
    // The application's standard message box (OK button, application name as caption).
    virtual void ShowMessage(const std::wstring& text) = 0;
    // Ends the window's run; the window is destroyed afterwards.
    virtual void EndDialog(DialogResult result) = 0;
    // Best effort: shows the first top-level window of the process maximised.
    // Any thread.
    virtual void MaximizeFirstWindowOf(uint32_t processId) = 0;
    // The window's native handle (X11 window id, HWND), 0 when it has none.
    virtual uint64_t NativeHandle() const { return 0; }
};

}  // namespace ui
