// The installation's records: the uninstall entry (with the game's stored
// window size checked first) and the four shortcuts.
#pragma once

#include <filesystem>
#include <string>

namespace Records {

// Repairs the game's stored window size, then writes the uninstall entry for
// "<installPath>\<launcherExeName>.exe". False when the entry could not be written.
bool SetRegistries(const std::filesystem::path& installPath, const std::wstring& launcherExeName);

// Creates the shortcuts that point at "<installPath>\<launcherExeName>.exe".
void CreateShortcuts(const std::filesystem::path& installPath, const std::wstring& launcherExeName);

}  // namespace Records
