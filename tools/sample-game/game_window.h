// The sample game's window, for the tests that watch what the launcher does
// to it. One implementation per platform (game_window_x11.cpp,
// game_window_win32.cpp).
#pragma once

#include <string>

// Shows a plain top-level window and keeps it up for at most lingerMs
// milliseconds, or until it is maximised. Appends what happens to
// reportPath, one line each: "shown" once the window is on screen,
// "maximized" once it is maximised; "no window" when none could be made.
void ShowWindowUntilMaximized(const std::string& reportPath, int lingerMs);
