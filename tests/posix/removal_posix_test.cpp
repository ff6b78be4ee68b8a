// Removing the installation on Linux: the folder reaches the shell as an
// argument (never as script text), and links are removed without following
// them, whether they lie inside the client folder or are the client or the
// install folder themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/delete_dir.h"
#include "os/delayed_removal.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/text.h"
#include "support/scratch_user_posix.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Run as a child: hands its folder to the removal and ends.
TEST(RemovalChildRole, StartAndExit) {
    // Empty unless started by the test below, so a normal run skips this role.
    std::string folder = testenv::Env("VMOX_TEST_REMOVE_FOLDER");
    if (folder.empty()) GTEST_SKIP() << "child role only";
    ASSERT_TRUE(os::StartDelayedFolderRemoval(folder));
    ASSERT_TRUE(fs::exists(folder));  // nothing goes while this process lives
}

TEST(DelayedRemoval, FolderWithShellTextIsRemovedLiterally) {
    testenv::TempDir dir;
    const fs::path witness = dir.path() / "pwned";
    // If any shell ever read the name as script text, the "touch" inside it would create the
    // witness file.
    const fs::path folder = dir.path() / ("a $(touch " + witness.string() + ") `touch " + witness.string() + "` b") /
                            "vmox-kx";
    fs::create_directories(folder / "client");
    testenv::WriteFile(folder / "client" / "file", "x");
    const fs::path sibling = dir.path() / "keep";
    testenv::WriteFile(sibling, "x");

    setenv("VMOX_TEST_REMOVE_FOLDER", folder.c_str(), 1);
    // Runs this same test binary, filtered to the child role. The variable is cleared right after,
    // so later tests here keep skipping that role.
    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_filter=RemovalChildRole.StartAndExit"});
    unsetenv("VMOX_TEST_REMOVE_FOLDER");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(), 0);
    // Polls up to 200 × 100 ms = 20 s for the removal that outlives the child.
    for (int i = 0; i < 200 && fs::exists(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder));
    // Only the folder itself goes: its parent and the sibling file stay.
    EXPECT_TRUE(fs::exists(folder.parent_path()));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_FALSE(fs::exists(witness));
}

TEST(DelayedRemoval, RelativeFolderIsRefused) { EXPECT_FALSE(os::StartDelayedFolderRemoval("vmox-kx")); }

// One link to a folder and one link to a file lie inside the client folder. Deleting the client
// folder must remove both links without touching the "outside" folder.
TEST(DeleteNotNullDir, LinksAreRemovedNotFollowed) {
    testenv::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    testenv::WriteFile(outside / "precious", "x");
    const fs::path client = dir.path() / "client";
    testenv::WriteFile(client / "sub" / "file", "x");
    fs::create_directory_symlink(outside, client / "sub" / "link-to-folder");
    fs::create_symlink(outside / "precious", client / "link-to-file");
    EXPECT_TRUE(Util::DeleteNotNullDir(client));
    EXPECT_FALSE(fs::exists(client));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST(DeleteNotNullDir, AFolderThatIsALinkIsRemovedAsALink) {
    testenv::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    testenv::WriteFile(outside / "sub" / "precious", "x");
    const fs::path client = dir.path() / "client";
    fs::create_directory_symlink(outside, client);
    bool linkKept = false;
    EXPECT_TRUE(Util::DeleteNotNullDir(client, &linkKept));
    EXPECT_FALSE(linkKept);
    // symlink_status is used because exists() follows links and would still see the target folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(client)));
    EXPECT_EQ(testenv::ReadFile(outside / "sub" / "precious"), "x");
}

// The launcher's whole uninstall, answered "yes", on an installation whose
// client or install folder is a link to a folder elsewhere.
class UninstallLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VMOX_ALLOW_CONFIG_OVERRIDE
        // Without answerable message boxes the uninstall would block on a prompt, so the suite is
        // skipped.
        GTEST_SKIP() << "the message boxes can be answered only in development builds";
#endif
        testenv::UseScratchUser(dir_.path());
        setenv("VMOX_TEST_ANSWER", "yes", 1);
        testenv::WriteFile(outside_ / "client" / "vmox" / "vmox", "game");
        testenv::WriteFile(outside_ / "client" / "deep" / "er" / "file", "data");
        testenv::WriteFile(outside_ / "vmox.exe", "launcher copy");
    }
    void TearDown() override {
        // Clears the variables so they do not reach tests run later in the same process.
        for (const char* name : {"VMOX_TEST_ANSWER", "VMOX_TEST_MESSAGES", "VMOX_CONFIG_URL"}) unsetenv(name);
    }
    // Runs the uninstall and waits for the removal that outlives it.
    void Uninstall() {
        auto launcher = os::StartProcess(testenv::Env("VMOX_LAUNCHER"), {L"/uninstall"});
        ASSERT_TRUE(launcher);
        EXPECT_EQ(launcher->Wait(), 0);
        // Polls up to 100 × 100 ms = 10 s. symlink_status makes a leftover dangling link still
        // count as present.
        for (int i = 0; i < 100 && fs::exists(fs::symlink_status(install_)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // On failure the launcher's messages are printed to show why it stopped.
        EXPECT_FALSE(fs::exists(fs::symlink_status(install_))) << testenv::ReadFile(dir_.path() / "messages.txt");
    }
    void ExpectTargetWhole(const fs::path& target) {
        EXPECT_EQ(testenv::ReadFile(target / "client" / "vmox" / "vmox"), "game");
        EXPECT_EQ(testenv::ReadFile(target / "client" / "deep" / "er" / "file"), "data");
    }

    testenv::TempDir dir_;
    // Declared after dir_, so dir_ is constructed before its path is used here.
    const fs::path outside_ = dir_.path() / "elsewhere";
    const fs::path install_ = dir_.path() / "data" / "vmox-kx";
};

// Only the client folder is a link; the real install folder around it holds the launcher copy.
TEST_F(UninstallLinksTest, LinkedClientFolderKeepsItsTarget) {
    fs::create_directories(install_);
    fs::create_directory_symlink(outside_ / "client", install_ / "client");
    testenv::WriteFile(install_ / "vmox.exe", "launcher copy");
    Uninstall();
    ExpectTargetWhole(outside_);
}

// The whole install folder is a link, so the launcher copy outside must also survive.
TEST_F(UninstallLinksTest, LinkedInstallFolderKeepsItsTarget) {
    fs::create_directory_symlink(outside_, install_);
    Uninstall();
    ExpectTargetWhole(outside_);
    EXPECT_EQ(testenv::ReadFile(outside_ / "vmox.exe"), "launcher copy");
}

// A folder that does not exist reports failure.
TEST(DeleteNotNullDir, MissingFolderGivesFalse) {
    testenv::TempDir dir;
    EXPECT_FALSE(Util::DeleteNotNullDir(dir.path() / "none"));
}

}  // namespace
