// Under a debugger the crash writer steps aside: the debugger sees the fault
// and no dump is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/crash_dump.h"
#include "support/test_env.h"

namespace {

volatile int* volatile g_nowhere = nullptr;

TEST(CrashDumpPosix, NoDumpUnderADebugger) {
    testenv::TempDir dir;
    const std::wstring prefix = (dir.path() / "launcher").wstring();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        os::InstallCrashDumpWriter(prefix);
        *g_nowhere = 1;
        _exit(0);
    }
    // This test is the debugger: it lets every signal through to the child.
    int status = 0;
    bool sawFault = false;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        int sig = WSTOPSIG(status);
        if (sig == SIGSEGV) sawFault = true;
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig == SIGSTOP ? 0 : sig)));
    }
    EXPECT_TRUE(sawFault);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
