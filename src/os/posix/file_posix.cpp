#include "os/file.h"

#include <unistd.h>

#include <cerrno>

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
    // One positioned read on the descriptor: no seek, and no copy through
    // the stream's buffer (the stream itself is not read from).
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const int fd = ::fileno(file);
    auto* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace os

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace os {

bool CreateFolder(const std::filesystem::path& path, long* error) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    if (error) *error = errno;
    return false;
}

bool CreateProgramFolder(const std::filesystem::path& path, long* error) { return CreateFolder(path, error); }

bool IsLink(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveLink(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace os
