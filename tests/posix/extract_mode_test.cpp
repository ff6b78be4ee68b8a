#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/app_context.h"
#include "install/game_remote_config.h"
#include "support/recording_window.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

using testenv::TempDir;

// Unix modes in the archive: the executable bit comes back (the game must
// run after extraction) and no symbolic link is ever created.
TEST(ExtractModes, ExecutableBitAndNoLinks) {
    TempDir dir;
    auto client = dir.path() / "client";
    std::filesystem::create_directories(client);
    App::SetPaths(dir.path(), client);
    CGameRemoteConfig::GetInstance().ResetForNewRun();
    auto zip = dir.path() / "vmox.zip";
    ASSERT_TRUE(testenv::WriteZip(zip, {{"run.sh", "#!/bin/sh\nexit 7\n", 0100755},
                                        {"plain.txt", "x", 0100644},
                                        {"link", "/etc/passwd", 0120777}}));
    testenv::RecordingWindow window;
    ASSERT_TRUE(CGameRemoteConfig::GetInstance().OnUnzipFile(zip, &window));

    struct stat st {};
    ASSERT_EQ(stat((client / "run.sh").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(stat((client / "plain.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR);
    EXPECT_EQ(std::system((client / "run.sh").string().c_str()) >> 8, 7);

    EXPECT_FALSE(std::filesystem::is_symlink(client / "link"));
    EXPECT_EQ(testenv::ReadFile(client / "link"), "/etc/passwd");
}
