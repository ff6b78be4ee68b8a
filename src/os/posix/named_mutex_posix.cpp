// The named mutex as an flock'd lock file. The lock belongs to the open file
// description, so it is held while this object lives and released by the
// system when the process ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "os/named_mutex.h"
#include "os/text.h"

namespace os {

namespace {

class FileMutex : public NamedMutex {
public:
    FileMutex(int fd, bool existed) : fd_(fd), existed_(existed) {}
    ~FileMutex() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool AlreadyExisted() const override { return existed_; }

private:
    int fd_;
    bool existed_;
};

std::string LockFilePath(const std::wstring& name) {
    std::string safe;
    for (char c : ToUtf8(name)) safe += (c == '/' || c == '\0') ? '_' : c;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return std::string(runtime) + "/" + safe + ".lock";
    }
    // /tmp is shared by all users: the user id keeps one user's lock from
    // blocking (or being owned by) another user.
    return "/tmp/" + safe + "-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

std::unique_ptr<NamedMutex> CreateNamedMutex(const std::wstring& name) {
    std::string path = LockFilePath(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (!held) return nullptr;
        return std::make_unique<FileMutex>(-1, true);
    }
    return std::make_unique<FileMutex>(fd, false);
}

}  // namespace os
