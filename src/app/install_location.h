// Where the game is installed. The rule, in order: the folder recorded in
// the uninstall entry; without one, "vmox-kx" beside the executable; but
// whenever drive C exists, C:\vmox-kx, else whenever drive D exists,
// D:\vmox-kx. On Linux drive C is the XDG data folder, so the install folder
// is $XDG_DATA_HOME/vmox-kx (default ~/.local/share/vmox-kx).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace App {

// What the rule looks at; the defaults ask the system.
struct InstallLocationProbe {
    std::filesystem::path executablePath;                          // the running executable
    std::function<std::wstring()> recordedInstallPath;             // "InstallPath" of the uninstall entry
    std::function<bool(wchar_t)> driveExists;                      // existence test of a drive root
    std::function<std::filesystem::path(wchar_t)> driveRoot;       // a drive letter's root
};

InstallLocationProbe SystemInstallLocationProbe();

std::filesystem::path ResolveInstallPath(const InstallLocationProbe& probe);

// "<drive C>\vmox-kx" (empty when there is no drive C).
std::filesystem::path DefaultInstallPath();

}  // namespace App
