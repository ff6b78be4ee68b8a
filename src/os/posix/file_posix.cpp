#include "os/file.h"

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace os

#include <sys/stat.h>

#include <cerrno>

namespace os {

bool CreateFolder(const std::filesystem::path& path, long* error) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    if (error) *error = errno;
    return false;
}

}  // namespace os
