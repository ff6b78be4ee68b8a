// A process whose file is named exactly like the game ("vmox") counts as the
// running game: a normal start is refused, and so is an uninstall.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/launcher.h"
#include "os/process.h"
#include "os/text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class GameRunningTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VMOX_ALLOW_CONFIG_OVERRIDE
        GTEST_SKIP() << "the message boxes can be answered only in development builds";
#endif
        for (const char* sub : {"home", "data", "config", "runtime"}) fs::create_directories(dir_.path() / sub);
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
        setenv("VMOX_TEST_MESSAGES", (dir_.path() / "messages.txt").c_str(), 1);
        setenv("VMOX_TEST_ANSWER", "yes", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // The game: any program whose file is named "vmox".
        fs::copy_file("/bin/sleep", dir_.path() / "vmox");
        game_ = os::StartProcess(dir_.path() / "vmox", {L"30"});
        ASSERT_TRUE(game_);
        for (int i = 0; i < 50 && !CLauncher::IsGameRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        if (game_) {
            kill(static_cast<pid_t>(game_->Id()), SIGTERM);
            game_->Wait();
        }
    }
    int RunLauncher(const std::wstring& argument) {
        auto launcher = os::StartProcess(testenv::Env("VMOX_LAUNCHER"), {argument});
        return launcher ? launcher->Wait() : -1000;
    }
    std::string Messages() const { return testenv::ReadFile(dir_.path() / "messages.txt"); }

    testenv::TempDir dir_;
    std::unique_ptr<os::Process> game_;
};

TEST_F(GameRunningTest, StartIsRefused) {
    ASSERT_TRUE(CLauncher::IsGameRunning());
    EXPECT_EQ(RunLauncher(L"--winid=1"), 0);
    EXPECT_EQ(Messages(), "vmox|游戏已启动\n");
}

TEST_F(GameRunningTest, UninstallIsRefused) {
    fs::create_directories(dir_.path() / "data" / "vmox-kx" / "client");
    EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
    EXPECT_EQ(Messages(), "vmox|游戏正在运行,请关闭游戏后重试\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "data" / "vmox-kx" / "client"));
}

TEST_F(GameRunningTest, AGameWithAnExtensionDoesNotCount) {
    kill(static_cast<pid_t>(game_->Id()), SIGTERM);
    game_->Wait();
    fs::copy_file("/bin/sleep", dir_.path() / "vmox.exe");
    game_ = os::StartProcess(dir_.path() / "vmox.exe", {L"30"});
    ASSERT_TRUE(game_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(CLauncher::IsGameRunning());
}

}  // namespace
