/*
 * These tests check how the install sequence unpacks a zip archive into the client folder and
 * reports on it to a recording window. The fixture gives each test an isolated home and a
 * temporary install folder with a client subfolder, and registers both with App::SetPaths before
 * any archive is built. Some tests call OnUnzipFile and check only the extracted files and the
 * percents. Others call UnzipFile and also check the result, the single error shown, whether the
 * archive is kept, the launcher's copy and the version file. Archives come from the zip builder,
 * or from CraftZip when the declared size or CRC has to be wrong.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/app_context.h"
#include "install/game_remote_config.h"
#include "install/install_sequence.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"
#include "support/isolated_home.h"
#include "support/recording_window.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

using testenv::RecordingWindow;
using testenv::TempDir;
using testenv::ZipEntry;
using testenv::CraftedEntry;
using testenv::CraftZip;
using testenv::Crc;
using testenv::Deflated;

namespace {

class Extraction : public ::testing::Test {
protected:
    // The folders are created and registered before any test body runs, so the sequence's paths,
    // such as the version file and launcher copy paths, point into this test's own temporary tree.
    void SetUp() override {
        testenv::IsolatedHome::Ensure();
        install_ = dir_.path() / "install";
        client_ = install_ / "client";
        std::filesystem::create_directories(client_);
        App::SetPaths(install_, client_);
    }
    // This test's run of the sequence.
    InstallSequence& remote() { return run_; }
    // Google Test builds a fresh fixture for each test, so no sequence state carries from one test
    // to the next.
    InstallSequence run_;
    // Every call writes to the same install_/vmox.zip and overwrites the previous archive; a
    // failed write is reported but does not stop the test.
    std::filesystem::path Archive(const std::vector<ZipEntry>& entries) {
        auto path = install_ / "vmox.zip";
        EXPECT_TRUE(testenv::WriteZip(path, entries));
        return path;
    }

    // Files that must never be written, such as outside.txt, are placed directly in this folder
    // next to install_, so a write escaping the client folder would land where the tests look.
    TempDir dir_;
    std::filesystem::path install_;
    std::filesystem::path client_;
    RecordingWindow window_;
};

}  // namespace

// There is one percent for each entry, whatever its size: after entry i of 3 it is i*100/3 in
// whole numbers, giving 33, 66 and 100, even though c.txt alone holds 100000 bytes.
TEST_F(Extraction, ThreeEntriesShowThirds) {
    auto zip = Archive({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", std::string(100000, 'c')}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(window_.Percents(LauncherState::Unzipping), (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "alpha");
    EXPECT_EQ(testenv::ReadFile(client_ / "c.txt"), std::string(100000, 'c'));
}

// The folder entry "vmox/" must create the directory before the next entry writes into it.
TEST_F(Extraction, FolderEntryThenFileInside) {
    auto zip = Archive({{"vmox/", ""}, {"vmox/data.bin", "payload"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_TRUE(std::filesystem::is_directory(client_ / "vmox"));
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "data.bin"), "payload");
}

// The entry's folder has no entry of its own, so the run stops at that entry. It shows exactly one
// error, keeps the archive, and writes no version file.
TEST_F(Extraction, FileWithoutItsFolderEntryFailsTheExtraction) {
    auto zip = Archive({{"a.txt", "first"}, {"missing/b.txt", "second"}});
    EXPECT_FALSE(remote().UnzipFile(zip, &window_));
    EXPECT_EQ(window_.Errors(), (std::vector<std::wstring>{L"解压失败"}));
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "first");  // entries before it stay
    EXPECT_TRUE(std::filesystem::exists(zip));                 // the archive stays
    EXPECT_FALSE(std::filesystem::exists(CGameRemoteConfig::VersionFilePath()));
}

// Zero entries means no percent is ever reported, yet the rest of the step still runs: ready
// state, archive removed, launcher copy and version file written.
TEST_F(Extraction, EmptyArchiveCompletesTheInstallation) {
    auto zip = Archive({});
    ASSERT_TRUE(remote().UnzipFile(zip, &window_));
    EXPECT_TRUE(window_.Percents(LauncherState::Unzipping).empty());
    EXPECT_TRUE(window_.IsReady());
    EXPECT_FALSE(std::filesystem::exists(zip));
    EXPECT_TRUE(std::filesystem::exists(remote().LauncherCopyPath()));  // the launcher's copy
    EXPECT_TRUE(std::filesystem::exists(CGameRemoteConfig::VersionFilePath()));
}

// An extraction killed midway leaves temporary files beside its entries;
// the next extraction removes them (and only them), at any depth.
TEST_F(Extraction, TemporariesOfAKilledExtractionAreRemoved) {
    // Two temporary-name shapes, at two depths, sit next to a save file that is not temporary and
    // must survive.
    testenv::WriteFile(client_ / "vmox" / "data" / "~vmox0-17.tmp", "cut");
    testenv::WriteFile(client_ / "vmox" / "~vmox1.tmp", "cut");
    testenv::WriteFile(client_ / "vmox" / "saves" / "slot1.sav", "the player's");
    auto zip = Archive({{"vmox/", ""}, {"vmox/data/", ""}, {"vmox/data/a.txt", "alpha"}});
    ASSERT_TRUE(remote().UnzipFile(zip, &window_));
    EXPECT_FALSE(std::filesystem::exists(client_ / "vmox" / "data" / "~vmox0-17.tmp"));
    EXPECT_FALSE(std::filesystem::exists(client_ / "vmox" / "~vmox1.tmp"));
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "saves" / "slot1.sav"), "the player's");
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "data" / "a.txt"), "alpha");
}

// The install folder on the same drive as the running launcher, where a
// runtime that tells files apart by drive and inode number alone takes any
// two files for one.
TEST_F(Extraction, AnEarlierLauncherCopyIsReplaced) {
    const std::filesystem::path exe = os::ExecutablePath();
    // The folder is placed beside the executable to share its drive, and is named after dir_'s
    // unique name so runs do not collide; it lies outside dir_ and so is removed by hand at the
    // end.
    const std::filesystem::path install = exe.parent_path() / ("copy-test-" + dir_.path().filename().u8string());
    std::filesystem::create_directories(install / "client");
    App::SetPaths(install, install / "client");
    testenv::WriteFile(remote().LauncherCopyPath(), "an older launcher");
    testenv::WriteFile(install / "vmox.zip", testenv::ZipBytes({}));
    EXPECT_TRUE(remote().UnzipFile(install / "vmox.zip", &window_));
    // The older copy is 17 bytes, so equal sizes show that it was overwritten with the running
    // executable.
    EXPECT_EQ(std::filesystem::file_size(remote().LauncherCopyPath()), std::filesystem::file_size(exe));
    std::error_code ec;
    std::filesystem::remove_all(install, ec);
}

// Started from its own copy (the shortcut), the launcher cannot copy itself
// onto itself and must leave the file alone.
TEST_F(Extraction, RunningFromItsOwnCopyKeepsIt) {
    const std::filesystem::path exe = os::ExecutablePath();
    const std::filesystem::path install = exe.parent_path() / ("own-copy-" + dir_.path().filename().u8string());
    std::filesystem::create_directories(install / "client");
    App::SetPaths(install, install / "client");
    std::error_code ec;
    // A hard link makes the launcher copy and the running executable one file; where links cannot
    // be made, the folder is cleaned up and the test skipped.
    std::filesystem::create_hard_link(exe, remote().LauncherCopyPath(), ec);
    if (ec) {
        std::filesystem::remove_all(install, ec);
        GTEST_SKIP() << "no hard links here";
    }
    testenv::WriteFile(install / "vmox.zip", testenv::ZipBytes({}));
    EXPECT_TRUE(remote().UnzipFile(install / "vmox.zip", &window_));
    // If the copy had been deleted and written again, it would no longer be the same file as the
    // executable.
    EXPECT_TRUE(std::filesystem::equivalent(exe, remote().LauncherCopyPath(), ec));
    EXPECT_EQ(std::filesystem::file_size(remote().LauncherCopyPath()), std::filesystem::file_size(exe));
    std::filesystem::remove_all(install, ec);
}

TEST_F(Extraction, NameWithHighBytesUsesTheCodePage) {
    const std::string name = "caf\xc3\xa9-\xe6\xb8\xb8.txt";
    auto zip = Archive({{name, "x"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    // The name's bytes read in the code page: UTF-8 gives "café-游.txt", and
    // Windows-1252 takes every byte for a character of its own.
    std::wstring expected = L"caf\u00e9-\u6e38.txt";
#ifdef _WIN32
    // Any other code page that is not UTF-8 would read these bytes some third way, so the test is
    // skipped there.
    if (GetACP() == 1252) expected = L"caf\u00c3\u00a9-\u00e6\u00b8\u00b8.txt";
    else if (GetACP() != CP_UTF8) GTEST_SKIP() << "code page " << GetACP();
#endif
    EXPECT_EQ(testenv::ReadFile(client_ / std::filesystem::u8path(os::ToUtf8(expected))), "x");
}

// Target paths are limited to 519 UTF-16 characters; a Chinese name is three
// UTF-8 bytes a character on Linux, which must not count against it.
TEST_F(Extraction, TargetPathLimitCountsCharacters) {
    // Over 519 characters: refused, never cut short.
    const std::string tooLong = std::string(250, 'a') + "/" + std::string(250, 'b');
    // A separate window is used, so its error list holds only this refusal. The 501-byte name plus
    // the client folder's path puts the target over the limit.
    RecordingWindow window;
    EXPECT_FALSE(remote().UnzipFile(Archive({{tooLong, "x"}}), &window));
    EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{L"解压失败"}));

    // This name is 80 + 1 + 83 + 4 = 168 characters. In UTF-8 it is 80*3 + 1 + 83*3 + 4 = 494
    // bytes, which is short in characters but long in bytes.
    const std::wstring folder(80, L'\u6e38');
    const std::wstring file = std::wstring(83, L'\u620f') + L".bin";
    const std::string folderName = os::ToAnsi(folder);
    const std::string fileName = os::ToAnsi(file);
    // The test only makes sense if the code page carries these characters through unchanged;
    // otherwise the entry name would not stand for this path.
    if (os::FromAnsi(folderName) != folder || os::FromAnsi(fileName) != file) {
        GTEST_SKIP() << "the code page cannot hold the name";
    }
    const std::string entry = folderName + "/" + fileName;
    ASSERT_LT(entry.size(), 512u);
    const std::filesystem::path target = client_ / std::filesystem::u8path(os::ToUtf8(folder + L"/" + file));
    // This confirms that the target is within the limit when counted in characters, so a refusal
    // could only come from counting bytes.
    ASSERT_LE(PathText::ToText(target).size(), 519u);

    auto zip = Archive({{folderName + "/", ""}, {entry, "deep"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(testenv::ReadFile(target), "deep");
}

TEST_F(Extraction, ExistingFileIsReplaced) {
    // The old content is longer than the new, so a write that did not truncate would leave its
    // tail behind "new".
    testenv::WriteFile(client_ / "a.txt", "old content that is longer");
    auto zip = Archive({{"a.txt", "new"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "new");
}

TEST_F(Extraction, ReadOnlyTargetFails) {
    auto target = client_ / "ro.txt";
    testenv::WriteFile(target, "keep");
    // Removing every write bit makes the target read-only for the extraction, which must then fail
    // and leave "keep" intact.
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    auto zip = Archive({{"ro.txt", "overwrite"}});
    EXPECT_FALSE(remote().UnzipFile(zip, &window_));
    EXPECT_EQ(window_.Errors(), (std::vector<std::wstring>{L"解压失败"}));
    std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(testenv::ReadFile(target), "keep");
}

// A missing archive and a file that is not a zip each add one error to the shared window, two in
// all.
TEST_F(Extraction, MissingOrDamagedArchiveFails) {
    EXPECT_FALSE(remote().UnzipFile(install_ / "vmox.zip", &window_));
    testenv::WriteFile(install_ / "vmox.zip", "this is not a zip archive");
    EXPECT_FALSE(remote().UnzipFile(install_ / "vmox.zip", &window_));
    EXPECT_EQ(window_.Errors().size(), 2u);
}

TEST_F(Extraction, UnsafeNamesAreRefused) {
    auto outside = dir_.path() / "outside.txt";
    const std::string absolute = os::ToAnsi(outside.generic_wstring());
    const std::string names[] = {
        "../outside.txt",
        "..\\outside.txt",
        "vmox/../../outside.txt",
        absolute,
        "/outside-root.txt",
        "\\outside-root.txt",
        "C:outside.txt",
        "C:/outside.txt",
        "\\\\server\\share\\outside.txt",
        "\\\\?\\C:\\outside.txt",
        "\\\\.\\outside.txt",
        std::string(600, 'n'),
    };
    // Each name follows a valid first entry and uses a fresh window, so every name must fail on
    // its own with exactly one error. It covers parent steps with either separator, absolute,
    // rooted, drive and UNC paths, device prefixes and a 600-byte name.
    for (const std::string& name : names) {
        RecordingWindow window;
        auto zip = Archive({{"first.txt", "ok"}, {name, "evil"}});
        EXPECT_FALSE(remote().UnzipFile(zip, &window)) << name;
        EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{L"解压失败"})) << name;
        EXPECT_FALSE(std::filesystem::exists(outside)) << name;
        EXPECT_FALSE(std::filesystem::exists(install_ / "outside.txt")) << name;
    }
}

// An entry counts only when all the bytes it declares arrive and its CRC
// matches. A failed entry leaves nothing under its name: neither a cut file
// nor a damaged copy over the earlier client's file.
TEST_F(Extraction, EntryShorterThanDeclaredOrDamagedFails) {
    std::string bytes(1024, '\0');
    // The formula fills the buffer with varying bytes rather than one repeated value, so the
    // deflated stream is a real compressed form of distinct content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 3));
    const std::string deflated = Deflated(bytes);
    const uint32_t rightCrc = Crc(bytes);
    // XOR with a nonzero mask always changes the value, so wrongCrc never matches.
    const uint32_t wrongCrc = rightCrc ^ 0x5a5a5a5au;
    // Method 0 is stored and 8 is deflated, as in the zip format. In every row the payload
    // inflates to 1024 bytes, and declaredSize is either that or 4096.
    struct Row {
        const char* name;
        uint16_t method;
        uint32_t declaredSize;
        uint32_t crc;
        bool earlierFile;  // the client folder holds the earlier client's file of that name
        bool extracts;
    } rows[] = {
        {"stored, 1024 of 4096 declared bytes, wrong CRC", 0, 4096, wrongCrc, false, false},
        {"deflated, 1024 of 4096 declared bytes, wrong CRC", 8, 4096, wrongCrc, false, false},
        {"stored, 1024 of 4096 declared bytes, CRC of the 1024", 0, 4096, rightCrc, false, false},
        {"deflated, 1024 of 4096 declared bytes, CRC of the 1024", 8, 4096, rightCrc, false, false},
        {"deflated, size right, wrong CRC", 8, 1024, wrongCrc, false, false},
        {"stored, 1024 of 4096 declared bytes, over the earlier file", 0, 4096, wrongCrc, true, false},
        {"deflated, whole and right", 8, 1024, rightCrc, false, true},
        {"stored, whole and right, over the earlier file", 0, 1024, rightCrc, true, true},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        // Each row starts from an empty client folder holding only "data", so the rows cannot
        // affect one another.
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_ / "data");
        if (row.earlierFile) testenv::WriteFile(client_ / "data" / "game.bin", "the earlier client");
        CraftedEntry bad{"data/game.bin", row.method, row.method == 0 ? bytes : deflated, row.declaredSize, row.crc};
        // The archive is a valid first.txt, the folder entry "data/", then the crafted entry. This
        // lets the test see that earlier entries stay when a later one fails.
        testenv::WriteFile(install_ / "vmox.zip",
                           CraftZip({{"first.txt", 0, "ok", 2, Crc("ok")}, {"data/", 0, "", 0, 0}, bad}));

        RecordingWindow window;
        EXPECT_EQ(remote().UnzipFile(install_ / "vmox.zip", &window), row.extracts) << row.name;
        EXPECT_EQ(testenv::ReadFile(client_ / "first.txt"), "ok") << row.name;
        if (row.extracts) {
            EXPECT_TRUE(window.Errors().empty()) << row.name;
            EXPECT_EQ(testenv::ReadFile(client_ / "data" / "game.bin"), bytes) << row.name;
            // The version file is written, empty, since no version is configured.
            EXPECT_TRUE(std::filesystem::is_regular_file(CGameRemoteConfig::VersionFilePath())) << row.name;
            EXPECT_EQ(testenv::ReadFile(CGameRemoteConfig::VersionFilePath()), "") << row.name;
        } else {
            EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{L"解压失败"})) << row.name;
            EXPECT_EQ(std::filesystem::exists(client_ / "data" / "game.bin"), row.earlierFile) << row.name;
            if (row.earlierFile) {
                EXPECT_EQ(testenv::ReadFile(client_ / "data" / "game.bin"), "the earlier client") << row.name;
            }
            EXPECT_FALSE(std::filesystem::exists(CGameRemoteConfig::VersionFilePath())) << row.name;
        }
        // Nothing but the entries' own files is left in the folder.
        size_t files = 0;
        // The walk counts regular files at any depth, so a leftover temporary or a cut file
        // anywhere would raise the count.
        for (auto it = std::filesystem::recursive_directory_iterator(client_); it != decltype(it)(); ++it) {
            if (it->is_regular_file()) ++files;
        }
        // first.txt is always there. game.bin is there if the row extracts or an earlier copy
        // existed, and a successful run adds one more file. A failed row gives 1 file, or 2 with
        // an earlier file, and a successful row gives 3.
        EXPECT_EQ(files, (row.extracts || row.earlierFile ? 2u : 1u) + (row.extracts ? 1u : 0u)) << row.name;
    }
}

// Entries are written under a temporary name in their folder first; a link
// left under such a name (an interrupted run, or planted) must not have an
// entry written wherever it points.
TEST_F(Extraction, LinkUnderATemporaryNameIsNotWrittenThrough) {
    const auto outside = dir_.path() / "outside.txt";
    testenv::WriteFile(outside, "keep");
    // Links are planted under the names ~vmox0.tmp through ~vmox15.tmp, all pointing at
    // outside.txt. The extraction must still succeed without changing "keep".
    for (int slot = 0; slot < 16; ++slot) {
        std::error_code ec;
        std::filesystem::create_symlink(outside, client_ / ("~vmox" + std::to_string(slot) + ".tmp"), ec);
        if (ec) GTEST_SKIP() << "no symbolic links here";
    }
    ASSERT_TRUE(remote().OnUnzipFile(Archive({{"a.txt", "alpha"}, {"b.txt", std::string(100000, 'b')}}), &window_));
    EXPECT_EQ(testenv::ReadFile(outside), "keep");
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "alpha");
    EXPECT_EQ(testenv::ReadFile(client_ / "b.txt"), std::string(100000, 'b'));
}
