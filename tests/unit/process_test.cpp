// Starting a process: arguments arrive one by one whatever they hold, the
// working folder is the one asked for, and the exit code comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "os/paths.h"
#include "os/process.h"
#include "os/text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Child role, run only when the parent sets VMOX_TEST_ECHO_FILE: it writes its working folder,
// then each argument in brackets, so that an empty argument shows as "[]" and a blank inside one
// stays within a single pair.
TEST(ProcessChildRole, Echo) {
    std::string out = testenv::Env("VMOX_TEST_ECHO_FILE");
    if (out.empty()) GTEST_SKIP() << "child role only";
    std::ofstream file(fs::path(os::FromUtf8(out)), std::ios::binary);
    file << fs::current_path().string() << "\n";
    // Index 0 is the program path, so the loop starts at 1 and writes only the arguments the
    // parent passed.
    const auto& argv = ::testing::internal::GetArgvs();
    for (size_t i = 1; i < argv.size(); ++i) file << "[" << argv[i] << "]\n";
    file.close();
    // Exits with 7 before gtest can finish, so the parent can tell this code apart from a normal
    // run's 0.
    std::exit(7);
}

// Starts this same test program, filtered to the child role, with arguments holding a blank, a
// quote, a trailing backslash and an empty string. The expected file shows whether each one
// arrived unchanged and on its own.
TEST(Process, ArgumentsFolderAndExitCode) {
    testenv::TempDir dir;
    const fs::path echo = dir.path() / "echo.txt";
    const fs::path folder = dir.path() / "work dir";
    fs::create_directories(folder);
    // Set before the start so that the child inherits it, and cleared right after so that no
    // process started later takes the child role.
    testenv::SetEnv("VMOX_TEST_ECHO_FILE", os::ToUtf8(echo.wstring()));
    os::StartOptions options;
    options.workingDirectory = folder;
    auto child = os::StartProcess(os::ExecutablePath(),
                                  {L"--gtest_filter=ProcessChildRole.Echo", L"a b", L"q\"uote", L"back\\slash\\",
                                   L"--parameters=eyJhIjoxfQ==", L""},
                                  options);
    testenv::SetEnv("VMOX_TEST_ECHO_FILE", "");
    ASSERT_TRUE(child);
    EXPECT_GT(child->Id(), 0u);
    EXPECT_EQ(child->Wait(), 7);
    EXPECT_EQ(child->Wait(), 7);  // asked twice, answered twice
    std::string expected = folder.string() + "\n[--gtest_filter=ProcessChildRole.Echo]\n[a b]\n[q\"uote]\n" +
                           "[back\\slash\\]\n[--parameters=eyJhIjoxfQ==]\n[]\n";
    EXPECT_EQ(testenv::ReadFile(echo), expected);
}

TEST(Process, MissingProgramIsNotStarted) {
    // A path with no program behind it gives a false result instead of a child.
    EXPECT_FALSE(os::StartProcess(fs::current_path() / "no-such-program", {}));
}

TEST(Process, ListIncludesThisProcess) {
    std::vector<os::ProcessEntry> list;
    ASSERT_TRUE(os::ListProcesses(list));
    const std::wstring self = os::ExecutablePath().filename().wstring();
    bool found = false;
    for (const auto& p : list) found = found || (p.id == os::CurrentProcessId() && p.fileName == self);
    EXPECT_TRUE(found) << os::ToUtf8(self);
    // IsProcessRunning is given the name without its extension, while the list entry holds the
    // full file name.
    EXPECT_TRUE(os::IsProcessRunning(os::ExecutablePath().stem().wstring()));
    EXPECT_FALSE(os::IsProcessRunning(L"no-such-process-name"));
}

}  // namespace
