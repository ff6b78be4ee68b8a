/*
 * Implements the launcher's file layer on Linux with POSIX calls: streams opened close-on-exec, a
 * byte copy that carries the source's permission bits, reads and writes at an offset on a stream's
 * descriptor, and simple path tests and edits. Failures come back as false, -1 or an errno value
 * in the caller's slot. Only the copy loop and the offset-based calls loop, and they repeat a call
 * only when it was interrupted (EINTR).
 */
#include "os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    // "e": O_CLOEXEC.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

namespace {
// Closes its descriptor when it leaves scope, so each early return in CopyFileOver releases what
// it opened; setting fd to -1 gives the close to the code instead.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

bool CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
    auto fail = [&ec](int error) {
        ec.assign(error, std::generic_category());
        return false;
    };
    Descriptor in;
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return fail(errno);
    struct stat source;
    if (::fstat(in.fd, &source) != 0) return fail(errno);
    struct stat target;
    // Opening the target with O_TRUNC would empty the source if both are one file, even under
    // another path or a hard link; the same device and inode show that, and the copy stops with
    // EEXIST.
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        return fail(EEXIST);
    }
    Descriptor out;
    // This mode takes effect only when the file is created, and the umask still trims it.
    out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.st_mode & 07777);
    if (out.fd < 0) return fail(errno);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(errno);
            // write may take fewer bytes than asked, so the rest of the chunk is offered again
            // until all n bytes are out.
            done += w;
        }
    }
    // An existing target keeps its own mode otherwise.
    if (::fchmod(out.fd, source.st_mode & 07777) != 0) return fail(errno);
    // fd is cleared before closing so the destructor does not close it a second time, while a
    // close failure still reaches ec.
    const int descriptor = out.fd;
    out.fd = -1;
    if (::close(descriptor) != 0) return fail(errno);
    return true;
}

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
        // A zero return is end of file before size bytes arrived; the call fails instead of
        // leaving part of the buffer unfilled.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(FILE* file, uint64_t offset, const void* data, size_t size) {
    // Rejects a range whose end would not fit in off_t: offset INT64_MAX - 10 with size 16 fails
    // here.
    if (offset > static_cast<uint64_t>(INT64_MAX) - size) return false;
    const int fd = ::fileno(file);
    const auto* in = static_cast<const char*>(data);
    size_t put = 0;
    while (put < size) {
        const ssize_t n = ::pwrite(fd, in + put, size - put, static_cast<off_t>(offset + put));
        if (n < 0 && errno == EINTR) continue;
        // A zero return for a nonzero count would never advance put, so it ends the loop as a
        // failure.
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

bool SetFileLength(FILE* file, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return false;
    const int fd = ::fileno(file);
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// -1 when the descriptor cannot be queried; otherwise the size fstat reports.
int64_t FileLength(FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace os

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace os {

// Nothing holds a file on Linux the way Windows' share modes do: no step
// waits, and there is nothing to tell.
void SetFileRetryNotice(FileRetryNotice) {}

// Mode 0755 before the umask; an existing folder fails with EEXIST in *error, and error may be
// null.
bool CreateFolder(const std::filesystem::path& path, long* error) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    if (error) *error = errno;
    return false;
}

// Linux has no separate kind of program folder, so this is the plain folder creation.
bool CreateProgramFolder(const std::filesystem::path& path, long* error) { return CreateFolder(path, error); }

// lstat looks at the link itself, not its target.
bool IsLink(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveLink(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

// rename replaces an existing target in one step, but fails across file systems.
bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::filesystem::path& path) { return ::rmdir(path.c_str()) == 0; }

// lstat: a dangling link counts as existing.
bool PathExists(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Space open to an unprivileged user: f_bavail blocks of f_frsize bytes, e.g. 1000 × 4096 =
// 4096000.
bool FreeSpace(const std::filesystem::path& folder, uint64_t* bytes) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    if (bytes) *bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

bool FileSize(const std::filesystem::path& path, uint64_t* size) {
    struct stat st;
    // Links are followed; a folder gives false rather than its directory size.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ResizeFile(const std::filesystem::path& path, uint64_t size) {
    return size <= static_cast<uint64_t>(INT64_MAX) && ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// Read-only means a regular file with no write bit for owner, group or others; a folder or missing
// path gives false.
bool IsReadOnlyFile(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    // errno is reset before each readdir because only a nonzero errno after a null return tells an
    // error from the end of the listing.
    errno = 0;
    while (dirent* found = ::readdir(dir)) {
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        FolderEntry entry;
        entry.path = folder / found->d_name;
        struct stat st;
        // An entry whose lstat fails is still listed, with FolderEntry's default flags.
        if (::lstat(entry.path.c_str(), &st) == 0) {
            entry.link = S_ISLNK(st.st_mode);
            entry.folder = S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

}  // namespace os
