#include "os/file.h"

#include <string>

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wmode.c_str());
}

}  // namespace os

#include <windows.h>

namespace os {

bool CreateFolder(const std::filesystem::path& path, long* error) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    if (error) *error = static_cast<long>(GetLastError());
    return false;
}

bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace os
