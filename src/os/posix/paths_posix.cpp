/*
 * Answers the launcher's path questions on Linux. The executable's location comes from the
 * /proc/self/exe link, and the application name is that file's stem. Executables carry no suffix.
 * Only drive C has a root, mapped to the user's data home: XDG_DATA_HOME when absolute, else
 * ~/.local/share. DriveExists creates that folder when it is missing.
 */
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "os/paths.h"
#include "os/text.h"

namespace os {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, so ApplicationName then yields an empty name.
    return ec ? std::filesystem::path() : p;
}

std::wstring ApplicationName() { return FromUtf8(ExecutablePath().stem().string()); }

std::wstring ExecutableSuffix() { return L""; }

std::filesystem::path DriveRoot(wchar_t letter) {
    if (letter != L'C' && letter != L'c') return {};
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return {};
}

bool DriveExists(wchar_t letter) {
    auto root = DriveRoot(letter);
    if (root.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(root, ec)) return true;
    // The data home is a folder the launcher may create on first use.
    return std::filesystem::create_directories(root, ec) && !ec;
}

}  // namespace os
