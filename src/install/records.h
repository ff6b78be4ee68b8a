// The installation's records: the uninstall entry (with the game's stored
// window size checked first) and the shortcuts that start the launcher's copy
// in the install folder; and their removal by the uninstall.
//
// The log lines carry the names the installation records have always logged
// under ("CGameRemoteConfig::SetRegistries" and so on).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Records {

// "Software\Microsoft\Windows\CurrentVersion\Uninstall\vmox" under the current user.
std::wstring UninstallKey();
// "SOFTWARE\rbq\Qorvane": the game's own preferences.
std::wstring WindowSizeKey();

// "<installPath>\<launcherExeName>.exe": the launcher's copy.
std::filesystem::path LauncherCopyPath(const std::filesystem::path& installPath, const std::wstring& launcherExeName);
// "<Start menu>\Apps\kx" (empty when the Start menu is not known).
std::filesystem::path StartMenuFolder();
// "<desktop>\Qorvane.lnk" (".desktop" on Linux; empty when the desktop is not known).
std::filesystem::path DesktopShortcutPath();
// "vmox-uninstall".
std::wstring UninstallShortcutName();

// Repairs the game's stored window size, then writes the uninstall entry's
// five values for "<installPath>\<launcherExeName>.exe". False when the entry
// could not be written completely.
bool SetRegistries(const std::filesystem::path& installPath, const std::wstring& launcherExeName);

// Creates the shortcuts that point at the launcher's copy: the uninstall
// shortcut in the install folder always; the Start-menu pair and the desktop
// shortcut unless the platform passed source=FC.
void CreateShortcuts(const std::filesystem::path& installPath, const std::wstring& launcherExeName);

// One shortcut "<folder>\<name>.lnk" (folder created if missing, an old file
// replaced).
void CreateShortcut(const std::wstring& name, const std::filesystem::path& folder,
                    const std::filesystem::path& target, const std::wstring& arguments);
// Writes the shortcut file; failures are logged. True when written.
bool CreateLink(const std::filesystem::path& target, const std::filesystem::path& linkPath,
                const std::wstring& arguments, const std::wstring& title);

// Puts the game's default window size in place of a stored size outside
// 320..10000 x 180..10000.
void AdjustWindowSize();
bool IsNormalWindowSize(uint32_t width, uint32_t height);

// One text value under the current user ("" when nothing could be read; each
// failed step is logged).
void QueryRegistryKey(const std::wstring& subKey, const std::wstring& valueName, std::wstring& out);

// Deletes the uninstall entry and the "vmox-kx" key of the classes root.
void RemoveRegistries();

}  // namespace Records
