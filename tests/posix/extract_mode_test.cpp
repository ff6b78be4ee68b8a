#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/app_context.h"
#include "install/install_sequence.h"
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
    InstallSequence run;
    auto zip = dir.path() / "vmox.zip";
    ASSERT_TRUE(testenv::WriteZip(zip, {{"run.sh", "#!/bin/sh\nexit 7\n", 0100755},
                                        {"plain.txt", "x", 0100644},
                                        {"link", "/etc/passwd", 0120777}}));
    testenv::RecordingWindow window;
    ASSERT_TRUE(run.OnUnzipFile(zip, &window));

    struct stat st {};
    ASSERT_EQ(stat((client / "run.sh").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(stat((client / "plain.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR);
    EXPECT_EQ(std::system((client / "run.sh").string().c_str()) >> 8, 7);

    EXPECT_FALSE(std::filesystem::is_symlink(client / "link"));
    EXPECT_EQ(testenv::ReadFile(client / "link"), "/etc/passwd");
}

// A link already in the client folder (a folder link or a file link) is never
// written through: the entry is refused and what the link points to stays.
TEST(ExtractModes, EntriesThroughALinkAreRefused) {
    struct Case {
        const char* name;
        const char* entry;  // the file entry that would pass through the link
        bool folderLink;
    };
    const Case cases[] = {
        {"a folder link", "vmox/Data/a.txt", true},
        {"a file link", "vmox/game.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto client = dir.path() / "client";
        auto outside = dir.path() / "outside";
        std::filesystem::create_directories(client / "vmox");
        testenv::WriteFile(outside / "game.ini", "precious");
        if (c.folderLink) {
            std::filesystem::create_directory_symlink(outside, client / "vmox" / "Data");
        } else {
            std::filesystem::create_symlink(outside / "game.ini", client / "vmox" / "game.ini");
        }
        App::SetPaths(dir.path(), client);
        InstallSequence run;
        auto zip = dir.path() / "vmox.zip";
        ASSERT_TRUE(testenv::WriteZip(zip, {{"vmox/", "", 040755}, {c.entry, "from the archive", 0100644}}));
        testenv::RecordingWindow window;
        EXPECT_FALSE(run.OnUnzipFile(zip, &window));
        EXPECT_EQ(testenv::ReadFile(outside / "game.ini"), "precious");
        EXPECT_FALSE(std::filesystem::exists(outside / "a.txt"));
    }
}
