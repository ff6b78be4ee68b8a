// The user's special folders and shell shortcuts. Windows: CSIDL folders and
// IShellLinkW ".lnk" files. Linux: the applications folder of $XDG_DATA_HOME
// stands for the Start menu, the XDG desktop folder for the desktop, and a
// shortcut is a Desktop Entry file (".desktop").
#pragma once

#include <filesystem>
#include <string>

namespace os {

enum class SpecialFolder { StartMenu, Desktop };

// The folder's path, or empty when it is not known. Nothing is created.
std::filesystem::path SpecialFolderPath(SpecialFolder which);

// ".lnk" on Windows, ".desktop" on Linux.
std::wstring ShortcutExtension();

struct LinkFailure {
    long lastError = 0;  // the platform's last error code
    long result = 0;     // the failing call's own result (HRESULT on Windows)
};

// Writes a shortcut file at linkPath that starts target with the argument
// text (blank-separated, as on a command line; may be empty). title is the
// name a Linux menu shows. False with failure filled when it was not written.
bool CreateShellLink(const std::filesystem::path& target, const std::filesystem::path& linkPath,
                     const std::wstring& arguments, const std::wstring& title, LinkFailure* failure);

// Reads a shortcut file back: its target and argument text.
bool ReadShellLink(const std::filesystem::path& linkPath, std::filesystem::path* target, std::wstring* arguments);

}  // namespace os
