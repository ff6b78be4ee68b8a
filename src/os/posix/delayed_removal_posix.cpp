// The folder removal after the launcher has ended: a /bin/sh in a session of
// its own waits until this process is gone, then removes the folder. The
// folder and the process id are the script's arguments ($1, $2); the script
// text itself is constant.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

#include "os/delayed_removal.h"

extern char** environ;

namespace os {

namespace {

constexpr char kScript[] =
    "n=0\n"
    "while kill -0 \"$2\" 2>/dev/null && [ \"$n\" -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
    "sleep 1\n"
    "exec rm -rf -- \"$1\"\n";

}  // namespace

bool StartDelayedFolderRemoval(const std::filesystem::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    std::string path = folder.string();
    std::string pid = std::to_string(::getpid());
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char name[] = "vmox-remove";
    std::string script = kScript;
    char* argv[] = {shell, dashC, script.data(), name, path.data(), pid.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    int rc = posix_spawn(&child, shell, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

}  // namespace os
