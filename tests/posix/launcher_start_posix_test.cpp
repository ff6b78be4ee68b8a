// Start-up on Linux: the data folders on a fresh account, and a folder that
// cannot be created.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "install/records.h"
#include "os/process.h"
#include "os/registry.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class LauncherStartPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VMOX_ALLOW_CONFIG_OVERRIDE
        GTEST_SKIP() << "the message boxes can be answered only in development builds";
#endif
        fs::create_directories(dir_.path() / "home");
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        setenv("VMOX_TEST_MESSAGES", (dir_.path() / "messages.txt").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    int RunLauncher(const std::wstring& argument) {
        auto launcher = os::StartProcess(testenv::Env("VMOX_LAUNCHER"), {argument});
        return launcher ? launcher->Wait() : -1000;
    }
    std::string Messages() const { return testenv::ReadFile(dir_.path() / "messages.txt"); }
    testenv::TempDir dir_;
};

TEST_F(LauncherStartPosixTest, FreshAccountGetsDataFoldersAndLog) {
    const fs::path data = dir_.path() / "fresh" / "share";  // does not exist yet
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // A refused start is enough: everything before the single-instance test ran.
    setenv("VMOX_TEST_ANSWER", "no", 1);
    EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
    EXPECT_TRUE(fs::is_directory(data / "vmox-kx" / "client"));
    std::string log = testenv::ReadFile(data / "vmox-launcher.log");
    EXPECT_NE(log.find("[CLauncher::InitApplication::"), std::string::npos) << log;
}

TEST_F(LauncherStartPosixTest, FolderNamesOutsideAsciiWorkWithoutAUtf8Locale) {
    // A home folder with a Chinese name, and a session whose locale is plain C:
    // the launcher's paths go through UTF-8, never through the C locale.
    const fs::path data = dir_.path() / "\xe7\x8e\xa9\xe5\xae\xb6" / "share";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    setenv("VMOX_TEST_ANSWER", "no", 1);
    EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
    unsetenv("LC_ALL");
    EXPECT_TRUE(fs::is_directory(data / "vmox-kx" / "client"));
    std::string log = testenv::ReadFile(data / "vmox-launcher.log");
    EXPECT_NE(log.find("] " + (data / "vmox-kx" / "client").string() + "\n"), std::string::npos) << log;
}

TEST_F(LauncherStartPosixTest, UncreatableInstallFolderIsReportedAndEndsTheRun) {
    // No drive C (the data folder is a file), and a recorded install folder
    // whose parent does not exist.
    testenv::WriteFile(dir_.path() / "not-a-folder", "");
    setenv("XDG_DATA_HOME", (dir_.path() / "not-a-folder").c_str(), 1);
    {
        os::registry::Key key;
        ASSERT_EQ(key.Create(os::registry::Root::CurrentUser, Records::UninstallKey()), 0);
        ASSERT_EQ(key.SetString(L"InstallPath", (dir_.path() / "missing" / "vmox-kx").wstring()), 0);
    }
    int code = RunLauncher(L"--winid=1");
    EXPECT_EQ(code, 255);  // -1
    EXPECT_EQ(Messages(), "vmox-launcher|创建数据目录失败,错误id:2\n");  // ENOENT
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

}  // namespace
