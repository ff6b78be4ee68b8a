/*
 * Starts, waits for and lists processes on Linux. StartProcess turns the executable and its UTF-8
 * arguments into a null-terminated argv and runs it with posix_spawn. The PosixProcess it returns
 * reaps the child once and keeps the exit code. ListProcesses walks the numeric entries of /proc
 * and names each by its exe link, or failing that by its comm file. IsProcessRunning compares the
 * stems of those names with the given name, and MeasureCommandLine sets the longest single
 * argument against the kernel's per-argument limit.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "os/process.h"
#include "os/text.h"
#include "os/path_text.h"

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace os {

namespace {

class PosixProcess : public Process {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    uint32_t Id() const override { return static_cast<uint32_t>(pid_); }
    int Wait() override {
        // The child is reaped by the first waitpid, and a second one would fail, so later calls
        // return the stored result.
        if (waited_) return exitCode_;
        int status = 0;
        pid_t rc;
        // Retries while a signal interrupts the wait.
        while ((rc = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        waited_ = true;
        // Only a normal exit gives a code, for example exit(3) gives 3; a child killed by a
        // signal, or a failed waitpid, gives -1.
        if (rc == pid_ && WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
        else exitCode_ = -1;
        return exitCode_;
    }

private:
    pid_t pid_;
    bool waited_ = false;
    int exitCode_ = -1;
};

// The executable's file name of a process, "" when it cannot be read.
std::string ProcessFileName(const std::string& pidText) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + pidText + "/exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" to the link when the executable was removed or replaced;
        // stripping it turns "game (deleted)" back into "game", so the process still matches by
        // name.
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
            name.resize(name.size() - deleted.size());
        }
        return name;
    }
    // Processes of other users and kernel threads: the (short) command name.
    std::ifstream comm("/proc/" + pidText + "/comm");
    std::string name;
    // getline drops the newline; an unreadable comm leaves the name empty, and ListProcesses then
    // skips the process.
    std::getline(comm, name);
    return name;
}

}  // namespace

CommandLineSize MeasureCommandLine(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
    CommandLineSize size;
    // The limit is per argument, so only the longest string counts, measured in UTF-8 bytes as the
    // kernel sees it; the executable path is argv[0] and counts too.
    size.used = exe.string().size();
    for (const auto& a : args) size.used = std::max(size.used, ToUtf8(a).size());
    // The kernel's limit on one argument (MAX_ARG_STRLEN: 32 pages), the
    // terminating zero included. The whole list's limit (ARG_MAX) is far above
    // what two arguments of that size need.
    size.limit = 32 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) - 1;
    // E2BIG is the error execve reports when an argument is over that limit; with 4096-byte pages
    // the limit is 131071.
    size.error = E2BIG;
    return size;
}

std::unique_ptr<Process> StartProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                                      const StartOptions& options, long* error) {
    // storage owns the strings argv points into; every push_back happens before argv takes
    // pointers, because a later push_back could move the strings.
    std::vector<std::string> storage;
    storage.push_back(exe.string());
    for (const auto& a : args) storage.push_back(ToUtf8(a));
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingDirectory.empty()) {
        // The child changes into this folder before the executable starts.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling, whatever this process set.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A new session detaches the child from this process's controlling terminal.
    if (options.newConsole) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so the executable must resolve as given; the executable
    // itself is also passed as argv[0].
    int rc = posix_spawn(&pid, storage[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno, so it is copied to both
        // errno and the caller's slot.
        errno = rc;
        if (error) *error = rc;
        return nullptr;
    }
    return std::make_unique<PosixProcess>(pid);
}

bool ListProcesses(std::vector<ProcessEntry>& out) {
    out.clear();
    DIR* dir = ::opendir("/proc");
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only entries that start with a digit are process folders; the end check below also
        // rejects names such as "12a".
        if (*name < '0' || *name > '9') continue;
        char* end = nullptr;
        unsigned long pid = std::strtoul(name, &end, 10);
        if (*end != '\0') continue;
        std::string file = ProcessFileName(name);
        // A process that exited meanwhile, or whose name cannot be read, is left out.
        if (file.empty()) continue;
        out.push_back({static_cast<uint32_t>(pid), FromUtf8(file)});
    }
    ::closedir(dir);
    // True even when no entry could be named; false only when /proc cannot be opened.
    return true;
}

bool IsProcessRunning(const std::wstring& name) {
    std::vector<ProcessEntry> list;
    if (!ListProcesses(list)) return false;
    for (const auto& p : list) {
        // The match is exact and case-sensitive on the stem, so "game.x86_64" matches the name
        // "game".
        if (PathText::ToText(PathText::FromText(p.fileName).stem()) == name) return true;
    }
    return false;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace os
