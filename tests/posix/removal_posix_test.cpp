// Removing the installation on Linux: the folder reaches the shell as an
// argument (never as script text), and links inside the client folder are
// removed without following them.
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
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Run as a child: hands its folder to the removal and ends.
TEST(RemovalChildRole, StartAndExit) {
    std::string folder = testenv::Env("VMOX_TEST_REMOVE_FOLDER");
    if (folder.empty()) GTEST_SKIP() << "child role only";
    ASSERT_TRUE(os::StartDelayedFolderRemoval(folder));
    ASSERT_TRUE(fs::exists(folder));  // nothing goes while this process lives
}

TEST(DelayedRemoval, FolderWithShellTextIsRemovedLiterally) {
    testenv::TempDir dir;
    const fs::path witness = dir.path() / "pwned";
    const fs::path folder = dir.path() / ("a $(touch " + witness.string() + ") `touch " + witness.string() + "` b") /
                            "vmox-kx";
    fs::create_directories(folder / "client");
    testenv::WriteFile(folder / "client" / "file", "x");
    const fs::path sibling = dir.path() / "keep";
    testenv::WriteFile(sibling, "x");

    setenv("VMOX_TEST_REMOVE_FOLDER", folder.c_str(), 1);
    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_filter=RemovalChildRole.StartAndExit"});
    unsetenv("VMOX_TEST_REMOVE_FOLDER");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(), 0);
    for (int i = 0; i < 200 && fs::exists(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(folder.parent_path()));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_FALSE(fs::exists(witness));
}

TEST(DelayedRemoval, RelativeFolderIsRefused) { EXPECT_FALSE(os::StartDelayedFolderRemoval("vmox-kx")); }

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

TEST(DeleteNotNullDir, MissingFolderGivesFalse) {
    testenv::TempDir dir;
    EXPECT_FALSE(Util::DeleteNotNullDir(dir.path() / "none"));
}

}  // namespace
