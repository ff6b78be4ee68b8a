#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "install/game_remote_config.h"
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

namespace {

class Extraction : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::IsolatedHome::Ensure();
        install_ = dir_.path() / "install";
        client_ = install_ / "client";
        std::filesystem::create_directories(client_);
        App::SetPaths(install_, client_);
        remote().ResetForNewRun();
    }
    CGameRemoteConfig& remote() { return CGameRemoteConfig::GetInstance(); }
    std::filesystem::path Archive(const std::vector<ZipEntry>& entries) {
        auto path = install_ / "vmox.zip";
        EXPECT_TRUE(testenv::WriteZip(path, entries));
        return path;
    }

    TempDir dir_;
    std::filesystem::path install_;
    std::filesystem::path client_;
    RecordingWindow window_;
};

}  // namespace

TEST_F(Extraction, ThreeEntriesShowThirds) {
    auto zip = Archive({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", std::string(100000, 'c')}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(window_.Percents(LauncherState::Unzipping), (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "alpha");
    EXPECT_EQ(testenv::ReadFile(client_ / "c.txt"), std::string(100000, 'c'));
}

TEST_F(Extraction, FolderEntryThenFileInside) {
    auto zip = Archive({{"vmox/", ""}, {"vmox/data.bin", "payload"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_TRUE(std::filesystem::is_directory(client_ / "vmox"));
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "data.bin"), "payload");
}

TEST_F(Extraction, FileWithoutItsFolderEntryFailsTheExtraction) {
    auto zip = Archive({{"a.txt", "first"}, {"missing/b.txt", "second"}});
    EXPECT_FALSE(remote().UnzipFile(zip, &window_));
    EXPECT_EQ(window_.Errors(), (std::vector<std::wstring>{L"解压失败"}));
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "first");  // entries before it stay
    EXPECT_TRUE(std::filesystem::exists(zip));                 // the archive stays
    EXPECT_FALSE(std::filesystem::exists(CGameRemoteConfig::VersionFilePath()));
}

TEST_F(Extraction, EmptyArchiveCompletesTheInstallation) {
    auto zip = Archive({});
    ASSERT_TRUE(remote().UnzipFile(zip, &window_));
    EXPECT_TRUE(window_.Percents(LauncherState::Unzipping).empty());
    EXPECT_TRUE(window_.IsReady());
    EXPECT_FALSE(std::filesystem::exists(zip));
    EXPECT_TRUE(std::filesystem::exists(remote().LauncherCopyPath()));  // the launcher's copy
    EXPECT_TRUE(std::filesystem::exists(CGameRemoteConfig::VersionFilePath()));
}

// The install folder on the same drive as the running launcher, where a
// runtime that tells files apart by drive and inode number alone takes any
// two files for one.
TEST_F(Extraction, AnEarlierLauncherCopyIsReplaced) {
    const std::filesystem::path exe = os::ExecutablePath();
    const std::filesystem::path install = exe.parent_path() / ("copy-test-" + dir_.path().filename().u8string());
    std::filesystem::create_directories(install / "client");
    App::SetPaths(install, install / "client");
    testenv::WriteFile(remote().LauncherCopyPath(), "an older launcher");
    testenv::WriteFile(install / "vmox.zip", testenv::ZipBytes({}));
    EXPECT_TRUE(remote().UnzipFile(install / "vmox.zip", &window_));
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
    std::filesystem::create_hard_link(exe, remote().LauncherCopyPath(), ec);
    if (ec) {
        std::filesystem::remove_all(install, ec);
        GTEST_SKIP() << "no hard links here";
    }
    testenv::WriteFile(install / "vmox.zip", testenv::ZipBytes({}));
    EXPECT_TRUE(remote().UnzipFile(install / "vmox.zip", &window_));
    EXPECT_TRUE(std::filesystem::equivalent(exe, remote().LauncherCopyPath(), ec));
    EXPECT_EQ(std::filesystem::file_size(remote().LauncherCopyPath()), std::filesystem::file_size(exe));
    std::filesystem::remove_all(install, ec);
}

TEST_F(Extraction, NameWithHighBytesUsesTheCodePage) {
    const std::string name = "caf\xc3\xa9-\xe6\xb8\xb8.txt";
    auto zip = Archive({{name, "x"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(testenv::ReadFile(client_ / std::filesystem::u8path(os::ToUtf8(os::FromAnsi(name)))), "x");
}

// Target paths are limited to 519 UTF-16 characters; a Chinese name is three
// UTF-8 bytes a character on Linux, which must not count against it.
TEST_F(Extraction, TargetPathLimitCountsCharacters) {
    // Over 519 characters: refused, never cut short.
    const std::string tooLong = std::string(250, 'a') + "/" + std::string(250, 'b');
    RecordingWindow window;
    EXPECT_FALSE(remote().UnzipFile(Archive({{tooLong, "x"}}), &window));
    EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{L"解压失败"}));

    const std::wstring folder(80, L'\u6e38');
    const std::wstring file = std::wstring(83, L'\u620f') + L".bin";
    const std::string folderName = os::ToAnsi(folder);
    const std::string fileName = os::ToAnsi(file);
    if (os::FromAnsi(folderName) != folder || os::FromAnsi(fileName) != file) {
        GTEST_SKIP() << "the code page cannot hold the name";
    }
    const std::string entry = folderName + "/" + fileName;
    ASSERT_LT(entry.size(), 512u);
    const std::filesystem::path target = client_ / std::filesystem::u8path(os::ToUtf8(folder + L"/" + file));
    ASSERT_LE(PathText::ToText(target).size(), 519u);

    auto zip = Archive({{folderName + "/", ""}, {entry, "deep"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(testenv::ReadFile(target), "deep");
}

TEST_F(Extraction, ExistingFileIsReplaced) {
    testenv::WriteFile(client_ / "a.txt", "old content that is longer");
    auto zip = Archive({{"a.txt", "new"}});
    ASSERT_TRUE(remote().OnUnzipFile(zip, &window_));
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "new");
}

TEST_F(Extraction, ReadOnlyTargetFails) {
    auto target = client_ / "ro.txt";
    testenv::WriteFile(target, "keep");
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
    for (const std::string& name : names) {
        RecordingWindow window;
        auto zip = Archive({{"first.txt", "ok"}, {name, "evil"}});
        EXPECT_FALSE(remote().UnzipFile(zip, &window)) << name;
        EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{L"解压失败"})) << name;
        EXPECT_FALSE(std::filesystem::exists(outside)) << name;
        EXPECT_FALSE(std::filesystem::exists(install_ / "outside.txt")) << name;
    }
}

// Entries are written under a temporary name in their folder first; a link
// planted under that name must not have them written wherever it points.
TEST_F(Extraction, LinkUnderTheTemporaryNameIsNotWrittenThrough) {
    const auto outside = dir_.path() / "outside.txt";
    testenv::WriteFile(outside, "keep");
    std::error_code ec;
    std::filesystem::create_symlink(outside, client_ / "~vmox.tmp", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    ASSERT_TRUE(remote().OnUnzipFile(Archive({{"a.txt", "alpha"}}), &window_));
    EXPECT_EQ(testenv::ReadFile(outside), "keep");
    EXPECT_EQ(testenv::ReadFile(client_ / "a.txt"), "alpha");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(client_ / "~vmox.tmp")));
}

namespace {

// One entry of a hand-made archive: the bytes as stored, and what the
// headers declare about them.
struct CraftedEntry {
    std::string name;
    uint16_t method;  // 0 stored, 8 deflated
    std::string data;
    uint32_t declaredSize;
    uint32_t crc;
};

std::string Deflated(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// A zip archive written field by field, so that its headers can say what
// no zip writer would.
std::string CraftZip(const std::vector<CraftedEntry>& entries) {
    std::string zip, directory;
    for (const CraftedEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        auto common = [&](std::string& out) {
            Put16(out, 20);        // version needed
            Put16(out, 0);         // flags
            Put16(out, e.method);
            Put32(out, 0x00210000);  // time and date: 1980-01-01 00:00
            Put32(out, e.crc);
            Put32(out, static_cast<uint32_t>(e.data.size()));
            Put32(out, e.declaredSize);
            Put16(out, static_cast<uint32_t>(e.name.size()));
            Put16(out, 0);  // extra field
        };
        Put32(zip, 0x04034b50);
        common(zip);
        zip += e.name + e.data;

        Put32(directory, 0x02014b50);
        Put16(directory, 20);  // made by
        common(directory);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        directory += e.name;
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
    zip += directory;
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(directory.size()));
    Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

}  // namespace

// An entry counts only when all the bytes it declares arrive and its CRC
// matches. A failed entry leaves nothing under its name: neither a cut file
// nor a damaged copy over the earlier client's file.
TEST_F(Extraction, EntryShorterThanDeclaredOrDamagedFails) {
    std::string bytes(1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 3));
    const std::string deflated = Deflated(bytes);
    const uint32_t rightCrc = Crc(bytes);
    const uint32_t wrongCrc = rightCrc ^ 0x5a5a5a5au;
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
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_ / "data");
        if (row.earlierFile) testenv::WriteFile(client_ / "data" / "game.bin", "the earlier client");
        CraftedEntry bad{"data/game.bin", row.method, row.method == 0 ? bytes : deflated, row.declaredSize, row.crc};
        testenv::WriteFile(install_ / "vmox.zip",
                           CraftZip({{"first.txt", 0, "ok", 2, Crc("ok")}, {"data/", 0, "", 0, 0}, bad}));

        RecordingWindow window;
        EXPECT_EQ(remote().UnzipFile(install_ / "vmox.zip", &window), row.extracts) << row.name;
        EXPECT_EQ(testenv::ReadFile(client_ / "first.txt"), "ok") << row.name;
        if (row.extracts) {
            EXPECT_TRUE(window.Errors().empty()) << row.name;
            EXPECT_EQ(testenv::ReadFile(client_ / "data" / "game.bin"), bytes) << row.name;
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
        for (auto it = std::filesystem::recursive_directory_iterator(client_); it != decltype(it)(); ++it) {
            if (it->is_regular_file()) ++files;
        }
        EXPECT_EQ(files, (row.extracts || row.earlierFile ? 2u : 1u) + (row.extracts ? 1u : 0u)) << row.name;
    }
}
