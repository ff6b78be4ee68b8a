// On Linux the game's own file is the bare "vmox" and the launcher's copy is
// "vmox.exe": neither counts as a running game, so a game started on its own
// (or a launcher started from its shortcut) blocks neither a start nor an
// uninstall. Only the instance mutex keeps two launchers apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/launcher.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/text.h"
#include "support/scratch_user_posix.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class GameRunningTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VMOX_ALLOW_CONFIG_OVERRIDE
        GTEST_SKIP() << "the message boxes can be answered only in development builds";
#endif
        testenv::UseScratchUser(dir_.path());
        setenv("VMOX_TEST_ANSWER", "no", 1);
        // The game where the install puts it, and the launcher's copies: any
        // program with those file names.
        const fs::path install = dir_.path() / "data" / "vmox-kx";
        fs::create_directories(install / "client" / "vmox");
        for (const fs::path& file : {install / "client" / "vmox" / "vmox", install / "vmox.exe", install / "vmox_ab12.exe"}) {
            fs::copy_file("/bin/sleep", file);
            auto process = os::StartProcess(file, {L"30"});
            ASSERT_TRUE(process) << file;
            running_.push_back(std::move(process));
            names_.push_back(file.filename().wstring());
        }
        // Wait until every one of them shows in the process list by name.
        for (int i = 0; i < 100 && !AllListed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(AllListed());
    }
    void TearDown() override {
        for (auto& process : running_) {
            kill(static_cast<pid_t>(process->Id()), SIGTERM);
            process->Wait();
        }
    }
    bool AllListed() const {
        std::vector<os::ProcessEntry> list;
        if (!os::ListProcesses(list)) return false;
        size_t found = 0;
        for (size_t i = 0; i < running_.size(); ++i)
            for (const auto& entry : list)
                if (entry.id == running_[i]->Id() && entry.fileName == names_[i]) ++found;
        return found == running_.size();
    }
    std::string RunLauncher(const std::wstring& argument) {
        auto launcher = os::StartProcess(testenv::Env("VMOX_LAUNCHER"), {argument});
        if (launcher) launcher->Wait();
        return testenv::ReadFile(dir_.path() / "messages.txt");
    }

    testenv::TempDir dir_;
    std::vector<std::unique_ptr<os::Process>> running_;
    std::vector<std::wstring> names_;
};

TEST_F(GameRunningTest, TheGameAndTheLaunchersCopiesDoNotCount) {
    // The control: the same process list under Windows' names, where a bare
    // "vmox" is not the game itself, does count the decoy named "vmox".
    std::vector<os::ProcessEntry> list;
    ASSERT_TRUE(os::ListProcesses(list));
    EXPECT_TRUE(CLauncher::AnyCountsAsRunningGame(list, os::CurrentProcessId(), L".exe"));
    EXPECT_FALSE(CLauncher::AnyCountsAsRunningGame(list, os::CurrentProcessId(), os::ExecutableSuffix()));
    EXPECT_FALSE(CLauncher::IsGameRunning());
}

TEST_F(GameRunningTest, StartGoesOn) {
    const std::string messages = RunLauncher(L"--winid=1");
    EXPECT_EQ(messages.find("游戏已启动"), std::string::npos) << messages;
    EXPECT_NE(testenv::ReadFile(dir_.path() / "data" / "vmox-launcher.log").find("Launcher Start"), std::string::npos);
}

TEST_F(GameRunningTest, UninstallAsksInsteadOfRefusing) {
    EXPECT_EQ(RunLauncher(L"/uninstall"), "?vmox-launcher|确定要卸载吗?\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "data" / "vmox-kx" / "client" / "vmox" / "vmox"));
}

}  // namespace
