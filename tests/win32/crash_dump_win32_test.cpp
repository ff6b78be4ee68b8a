// Under a debugger the crash filter steps aside: this test debugs a child run
// of itself that crashes, and no dump may appear.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "os/crash_dump.h"
#include "os/paths.h"
#include "os/text.h"
#include "support/test_env.h"

namespace {

// Both the pointer and what it points to are volatile, so the compiler keeps the write through
// null that raises the access violation.
volatile int* volatile g_nowhere = nullptr;

// Runs only in the child, when the parent has set the prefix. It installs the dump writer with
// that prefix and then crashes.
TEST(CrashDumpWin32ChildRole, Crash) {
    std::string prefix = testenv::Env("VMOX_TEST_CRASH_PREFIX");
    if (prefix.empty()) GTEST_SKIP() << "child role only";
    ASSERT_TRUE(os::InstallCrashDumpWriter(os::FromUtf8(prefix)));
    *g_nowhere = 1;
}

TEST(CrashDumpWin32, NoDumpUnderADebugger) {
    testenv::TempDir dir;
    // The child takes its environment from the parent when it is created, so the variable is
    // cleared right after CreateProcessW.
    _putenv_s("VMOX_TEST_CRASH_PREFIX", os::ToUtf8((dir.path() / L"launcher").wstring()).c_str());
    // Passed as a mutable buffer, because CreateProcessW may modify its command line.
    std::wstring command = L"\"" + os::ExecutablePath().wstring() + L"\" --gtest_filter=CrashDumpWin32ChildRole.Crash";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                                  nullptr, &startup, &info);
    _putenv_s("VMOX_TEST_CRASH_PREFIX", "");
    ASSERT_TRUE(started);

    // The debugger's loop: every exception is passed back as not handled.
    bool sawAccessViolation = false;
    for (bool running = true; running;) {
        DEBUG_EVENT event{};
        // Sixty seconds without an event ends the loop, so a hung child cannot stall the test.
        if (!WaitForDebugEvent(&event, 60000)) break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case EXCEPTION_DEBUG_EVENT:
                if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
                    sawAccessViolation = true;
                    // The first chance is passed back unhandled so the child's own filter can run.
                    // On the second chance the child is ended.
                    if (!event.u.Exception.dwFirstChance) {
                        // Second chance: nothing handled it; end the child as a debugger would.
                        TerminateProcess(info.hProcess, 1);
                    }
                }
                // The breakpoint the system raises when the debuggee starts is continued; every
                // other exception is passed back unhandled.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            case CREATE_PROCESS_DEBUG_EVENT:
                // These file handles are handed to the debugger, which has to close them.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                running = false;
                break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_TRUE(sawAccessViolation);
    // An empty folder means no dump was written.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
