// Runs the launcher's main window: creates the window and its model, shows
// the first frame, starts the install worker and runs the window until it
// ends. Called once by the application object on the UI thread.
#pragma once

namespace ui {

// 1 (OK) when the player closed the window, 2 (cancel) when the game ended
// or the exit command ran; -1 when no window could be made (no display).
int RunMainDialog();

}  // namespace ui
