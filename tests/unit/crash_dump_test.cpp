// The crash dump writer: a child run of this binary installs the writer and
// crashes; the dump must be where the install folder's dumps go, named after
// the moment of the crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "os/crash_dump.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// An address in the first page, which no process has mapped: a real access
// fault. (A null pointer would be stopped by the undefined-behaviour checker
// of the sanitizer build before the crash writer ever saw it.) Volatile keeps
// the compiler from proving the fault away.
volatile int* volatile g_nowhere = reinterpret_cast<volatile int*>(64);

TEST(CrashDumpChildRole, Crash) {
    std::string prefix = testenv::Env("VMOX_TEST_CRASH_PREFIX");
    if (prefix.empty()) GTEST_SKIP() << "child role only";
    ASSERT_TRUE(os::InstallCrashDumpWriter(os::FromUtf8(prefix)));
    ASSERT_FALSE(os::InstallCrashDumpWriter(os::FromUtf8(prefix)));  // once only
    *g_nowhere = 1;
}

TEST(CrashDump, NameHasPaddedFields) {
    EXPECT_EQ(os::CrashDumpFileName(L"x/launcher", {2024, 3, 9, 17, 5, 42, 0}), L"x/launcher_2024_03_09_17_05_42.dmp");
    EXPECT_EQ(os::CrashDumpFileName(L"p", {987, 12, 31, 0, 0, 0, 0}), L"p_0987_12_31_00_00_00.dmp");
}

TEST(CrashDump, CrashingChildLeavesADump) {
    testenv::TempDir dir;
    const fs::path prefix = dir.path() / "launcher";
    testenv::SetEnv("VMOX_TEST_CRASH_PREFIX", os::ToUtf8(prefix.wstring()));
    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_filter=CrashDumpChildRole.Crash"});
    testenv::SetEnv("VMOX_TEST_CRASH_PREFIX", "");
    ASSERT_TRUE(child);
    int code = child->Wait();
    EXPECT_NE(code, 0);

    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(dir.path())) dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = dumps[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(launcher_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.dmp)"))) << name;
    const std::string body = testenv::ReadFile(dumps[0]);
#ifdef _WIN32
    EXPECT_EQ(body.substr(0, 4), "MDMP");  // a mini-dump
#else
    EXPECT_NE(body.find("signal: 11 (SIGSEGV)"), std::string::npos) << body.substr(0, 400);
    EXPECT_NE(body.find("\nthread: "), std::string::npos);
    EXPECT_NE(body.find("\nbacktrace:\n"), std::string::npos);
    EXPECT_NE(body.find("(main+"), std::string::npos) << "the frames down to main";
    EXPECT_NE(body.find("\nmaps:\n"), std::string::npos);
#endif
}

}  // namespace
