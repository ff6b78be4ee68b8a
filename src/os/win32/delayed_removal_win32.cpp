#include <windows.h>
#include <shellapi.h>

#include "os/delayed_removal.h"

namespace os {

bool StartDelayedFolderRemoval(const std::filesystem::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    std::wstring parameters = RemovalCommandParameters(folder.wstring());
    // The command is formed in a buffer of 2048 characters; a longer one is not run.
    if (parameters.size() >= 2048) return false;
    HINSTANCE rc = ShellExecuteW(nullptr, L"open", L"cmd.exe", parameters.c_str(), nullptr, SW_HIDE);
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

}  // namespace os
