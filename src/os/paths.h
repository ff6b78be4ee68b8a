// Where the launcher is and where its drives are.
#pragma once

#include <filesystem>
#include <string>

namespace os {

// Full path of the running executable.
std::filesystem::path ExecutablePath();

// The executable's file name without folder and extension ("vmox" for
// C:\dl\vmox.exe); the log file and the crash dumps are named after it.
std::wstring ApplicationName();

// The suffix the platform gives program files: ".exe" on Windows, "" on
// Linux. The game's file name is built from it, never from the launcher's
// own file name, which the player or a platform may have changed.
std::wstring ExecutableSuffix();

// The root of a drive letter: "C:\" on Windows. On Linux drive C stands for
// $XDG_DATA_HOME (default ~/.local/share) and there is no other drive; an
// empty path means "no such drive".
std::filesystem::path DriveRoot(wchar_t letter);

// Existence test of a drive root.
bool DriveExists(wchar_t letter);

}  // namespace os
