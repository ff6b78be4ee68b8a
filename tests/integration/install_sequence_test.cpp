// The install/update decision against the demo channel: keep the installed
// client, extract an archive on disk, resume, or download anew.
#include <gtest/gtest.h>

#include <cctype>

#include "integration/install_fixture.h"

using namespace install_test;

namespace {

// Sets what the test puts at install_/vmox.zip before the run: nothing, the published archive
// whole, its first half (size / 2 bytes), or half as many 'g' bytes that are not archive data.
enum class OnDisk { Nothing, WholeArchive, FirstHalf, Garbage };
// The expected result: keep the client with no archive request, extract the vmox.zip already on
// disk with no request, fetch the archive in one 200 answer, or resume it in one 206 answer.
enum class Outcome { Keep, ExtractLocal, DownloadWhole, Resume };

// Each nullptr field means that file or key is not written at all. For minimum, nullptr drops the
// ClientMiniUpdateVersion line from the document, while "" writes the key with an empty value.
struct Row {
    const char* name;
    const char* installed;  // version file content, or none
    const char* minimum;    // ClientMiniUpdateVersion, or absent
    const char* bpVersion;  // break-point downloadVersion, or no file
    OnDisk disk;
    // Either way the break point's totalSize is the archive size. Only offset changes: half when
    // true, the full size when false.
    bool partialOffset;     // break-point offset inside the archive (else offset = total)
    Outcome outcome;
    bool unzipErrorFirst;   // "解压失败" shown before the download starts
};

const Row kRows[] = {
    {"keep: installed equals minimum", "1.0.0.3", "1.0.0.3", nullptr, OnDisk::Nothing, false, Outcome::Keep, false},
    {"keep: installed 1.0.0.10 above minimum 1.0.0.9", "1.0.0.10", "1.0.0.9", nullptr, OnDisk::Nothing, false,
     Outcome::Keep, false},
    {"keep: no version file, minimum 0.0.0.0", nullptr, "0.0.0.0", nullptr, OnDisk::Nothing, false, Outcome::Keep,
     false},
    {"download: installed below minimum", "1.0.0.2", "1.0.0.3", nullptr, OnDisk::Nothing, false,
     Outcome::DownloadWhole, false},
    {"download: first installation", nullptr, "1.0.0.3", nullptr, OnDisk::Nothing, false, Outcome::DownloadWhole,
     false},
    {"download: no minimum key, whatever is installed", "9.9.9.9", nullptr, nullptr, OnDisk::Nothing, false,
     Outcome::DownloadWhole, true},
    {"download: empty minimum value counts as absent", "9.9.9.9", "", nullptr, OnDisk::Nothing, false,
     Outcome::DownloadWhole, true},
    {"download version below minimum: archive deleted", "1.0.0.2", "1.0.0.3", "1.0.0.1", OnDisk::Garbage, true,
     Outcome::DownloadWhole, false},
    {"complete archive on disk: extracted, no request", "1.0.0.2", "1.0.0.3", "1.0.0.9", OnDisk::WholeArchive, false,
     Outcome::ExtractLocal, false},
    {"no partial download, no archive: unzip fails, then download", "1.0.0.2", "1.0.0.3", "1.0.0.9",
     OnDisk::Nothing, false, Outcome::DownloadWhole, true},
    {"partial download of the same version: resumed", "1.0.0.2", "1.0.0.3", "1.0.0.9", OnDisk::FirstHalf, true,
     Outcome::Resume, false},
    {"partial download of another version: downloaded anew", "1.0.0.2", "1.0.0.3", "1.0.0.8", OnDisk::FirstHalf,
     true, Outcome::DownloadWhole, false},
};

// Each row gets a fresh InstallRun fixture, so it has its own unique id, its own site folder on
// the channel and its own install folder.
class DecisionTable : public InstallRun, public ::testing::WithParamInterface<Row> {};

}  // namespace

// Builds the channel and disk state the row describes, makes one launcher run, then checks the
// window, the channel's access log and the files left in the install folder.
TEST_P(DecisionTable, Outcome) {
    const Row& row = GetParam();
    // The default 3 MiB noise payload makes the archive large, so half lands well inside the
    // archive's data.
    const std::string archive = GameArchive("1.0.0.9");
    const int64_t size = static_cast<int64_t>(archive.size());
    PublishArchive(archive);
    PublishConfig(Config(ArchiveUrlTemplate(), row.minimum));
    if (row.installed) WriteInstalledVersion(row.installed);
    // Integer division: for an archive of 3145901 bytes, half is 1572950.
    const int64_t half = size / 2;
    switch (row.disk) {
        case OnDisk::Nothing: break;
        case OnDisk::WholeArchive: testenv::WriteFile(install_ / "vmox.zip", archive); break;
        case OnDisk::FirstHalf: testenv::WriteFile(install_ / "vmox.zip", archive.substr(0, half)); break;
        case OnDisk::Garbage: testenv::WriteFile(install_ / "vmox.zip", std::string(half, 'g')); break;
    }
    // The archive on disk and the break point are written separately. A row can therefore pair a
    // half archive with a break point of another version, or garbage bytes with an offset that
    // claims half.
    if (row.bpVersion) WriteBreakPoint(row.bpVersion, row.partialOffset ? half : size, size);

    // Run() builds a new InstallSequence and window, runs the whole sequence, then saves the break
    // point. The break-point values checked below are the ones left after that save.
    auto& window = Run();

    // Every row ends ready with exactly one browser load, including rows that hit an unzip error
    // on the way.
    EXPECT_TRUE(window.IsReady()) << row.name;
    EXPECT_EQ(window.browserLoads(), 1) << row.name;
    std::vector<std::wstring> expectedErrors;
    if (row.unzipErrorFirst) expectedErrors.push_back(kUnzipFailed);
    EXPECT_EQ(window.Errors(), expectedErrors) << row.name;

    const std::vector<int> requests = Statuses(SitePath() + "/game-1.0.0.9.zip");
    auto downloading = window.Percents(LauncherState::Downloading);
    switch (row.outcome) {
        case Outcome::Keep:
            EXPECT_TRUE(requests.empty()) << row.name;
            EXPECT_EQ(InstalledVersionFile(), row.installed ? row.installed : "") << row.name;
            EXPECT_TRUE(InstalledReadme().empty()) << row.name;
            EXPECT_TRUE(std::filesystem::exists(remote().LauncherCopyPath())) << row.name;
            break;
        case Outcome::ExtractLocal:
            EXPECT_TRUE(requests.empty()) << row.name;
            EXPECT_TRUE(downloading.empty()) << row.name;
            break;
        case Outcome::DownloadWhole:
            // Exactly one request, answered with the full body: no range was asked for, or none
            // was honoured.
            EXPECT_EQ(requests, std::vector<int>{200}) << row.name;
            ASSERT_FALSE(downloading.empty()) << row.name;
            break;
        case Outcome::Resume:
            // A single 206 answer means the launcher asked for a range and got only the rest of
            // the archive.
            EXPECT_EQ(requests, std::vector<int>{206}) << row.name;
            ASSERT_FALSE(downloading.empty()) << row.name;
            // Progress starts at the offset's share, not at 0.
            EXPECT_GE(downloading.front(), 50) << row.name;
            break;
    }
    if (row.outcome != Outcome::Keep) {
        EXPECT_EQ(InstalledReadme(), "client 1.0.0.9") << row.name;
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9") << row.name;
        EXPECT_FALSE(ArchiveOnDisk()) << row.name;
        EXPECT_FALSE(window.Percents(LauncherState::Unzipping).empty()) << row.name;
        EXPECT_EQ(window.Percents(LauncherState::Unzipping).back(), 100) << row.name;
    }
    // Wherever a download was shown, progress must rise strictly to 100. The saved break point
    // must also record the whole archive, with offset equal to totalSize.
    if (!downloading.empty()) {
        EXPECT_EQ(downloading.back(), 100) << row.name;
        for (size_t i = 1; i < downloading.size(); ++i) EXPECT_LT(downloading[i - 1], downloading[i]) << row.name;
        EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9") << row.name;
        EXPECT_EQ(BreakPointValue("offset"), std::to_string(size)) << row.name;
        EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(size)) << row.name;
    }
}

// Characters that are not alphanumeric become '_', and the index keeps the names unique. For
// example, "keep: installed equals minimum" becomes "keep__installed_equals_minimum_0".
INSTANTIATE_TEST_SUITE_P(Rows, DecisionTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// Half an archive and a matching break point are on disk. A failed configuration fetch must leave
// both usable, so that the next start resumes from them.
TEST_F(InstallRun, FailedFetchKeepsThePartialDownloadResumable) {
    const std::string archive = GameArchive("1.0.0.9");
    const int64_t size = static_cast<int64_t>(archive.size());
    const int64_t half = size / 2;
    testenv::WriteFile(install_ / "vmox.zip", archive.substr(0, half));
    WriteBreakPoint("1.0.0.9", half, size);

    // This document is never written, so the fetch fails and the run stops with 102.
    remote().SetRemoteConfigUrl(os::FromUtf8(SiteUrl() + "/no-such-config.txt"));
    EXPECT_EQ(Run().Errors(), std::vector<std::wstring>{kError102});
    // The close flow's save keeps what the file held.
    EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9");
    EXPECT_EQ(BreakPointValue("offset"), std::to_string(half));
    EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(size));

    // The next start, with the network back, resumes instead of starting over.
    PublishArchive(archive);
    PublishConfig(Config(ArchiveUrlTemplate()));
    WriteInstalledVersion("1.0.0.2");
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.9.zip"), std::vector<int>{206});
    EXPECT_EQ(InstalledReadme(), "client 1.0.0.9");
}

// Covers two cases, with the download URL answering 404 in both.
TEST_F(InstallRun, DownloadFailureShows104Then103) {
    // A fresh download and a resumed one (a quarter on disk). The window says
    // "downloading" with the offset's share as soon as the transfer starts,
    // although no byte of archive data ever arrives.
    const struct {
        int64_t offset;
        int shownPercent;
    } cases[] = {{0, 0}, {1000, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::string partial(static_cast<size_t>(c.offset), 'g');
        // Clears the previous case's file, so the fresh case starts with nothing on disk and its
        // partial is "".
        std::filesystem::remove(install_ / "vmox.zip");
        if (c.offset > 0) {
            testenv::WriteFile(install_ / "vmox.zip", partial);
            WriteBreakPoint("1.0.0.9", c.offset, 4 * c.offset);
        }
        // /fault/404 lies on the base URL, outside the site, so no archive is ever served.
        PublishConfig(Config(base_ + "/fault/404"));
        auto& window = Run();
        EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{kError104, kError103}));
        EXPECT_EQ(window.Percents(LauncherState::Downloading), std::vector<int>{c.shownPercent});
        // The error page never lands in the archive, and the part on disk stays.
        EXPECT_EQ(testenv::ReadFile(install_ / "vmox.zip"), partial);
        EXPECT_EQ(BreakPointValue("offset"), std::to_string(c.offset));
        EXPECT_TRUE(InstalledVersionFile().empty());
    }
}

// The archive downloads fine but cannot be extracted. The run shows the unzip error, then 103, and
// leaves the archive on disk.
TEST_F(InstallRun, ExtractionFailureShowsUnzipErrorThen103) {
    PublishArchive("this is not a zip archive at all");
    PublishConfig(Config(ArchiveUrlTemplate()));
    auto& window = Run();
    EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{kUnzipFailed, kError103}));
    EXPECT_TRUE(InstalledVersionFile().empty());
    EXPECT_TRUE(ArchiveOnDisk());  // a failed extraction leaves the archive
}

// The first document lacks EntryUrl and ClientDownloadUrl, the second lacks ClientVersion and
// EntryUrl. Both fail with 103 alone.
TEST_F(InstallRun, MissingKeysFailTheDownloadPath) {
    PublishConfig("ClientVersion=1.0.0.9\nClientMiniUpdateVersion=1.0.0.3\n");
    EXPECT_EQ(Run().Errors(), std::vector<std::wstring>{kError103});
    PublishConfig("ClientMiniUpdateVersion=1.0.0.3\nClientDownloadUrl=" + ArchiveUrlTemplate() + "\n");
    EXPECT_EQ(Run().Errors(), std::vector<std::wstring>{kError103});
}

TEST_F(InstallRun, WindowsLineEndsKeepTheCarriageReturn) {
    PublishArchive(GameArchive("1.0.0.9"), "game.zip");
    // Every line ends in \r\n except the last. ClientDownloadUrl therefore carries no \r, and the
    // archive request names the exact file.
    std::string body = "ClientVersion=1.0.0.9\r\nClientMiniUpdateVersion=1.0.0.3\r\nEntryUrl=" + base_ +
                       "/login/\r\nClientDownloadUrl=" + SiteUrl() + "/game.zip\n";
    PublishConfig(body);
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    // Values are read with the carriage return still on them, as this EntryUrl shows.
    EXPECT_EQ(remote().GetValue(RemoteConfigKey::EntryUrl), os::FromUtf8(base_ + "/login/\r"));
    // The version file takes the value with its carriage return; it reads back the same.
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9\r");
    auto& again = Run();
    EXPECT_TRUE(again.IsReady());
    EXPECT_TRUE(again.Percents(LauncherState::Downloading).empty());
}

// An archive left on disk by an earlier run is extracted only when it is of
// the version being installed. Run 1 downloads 1.0.0.5 and cannot extract it
// (a file of the client is read-only, as while the game holds it); the
// channel then publishes 1.0.0.6, and run 2 installs that, never the old
// archive under the new version's name.
TEST_F(InstallRun, ArchiveOfAnEarlierVersionIsNotInstalledAsTheNewOne) {
    // Builds the same document as Config, but with the given ClientVersion.
    auto config = [&](const char* version) {
        return std::string("ClientVersion=") + version + "\nClientMiniUpdateVersion=1.0.0.3\nEntryUrl=" + base_ +
               "/login/index.html\nClientDownloadUrl=" + ArchiveUrlTemplate() + "\n";
    };
    const auto readme = client_ / "vmox" / "readme.txt";
    const auto writable = std::filesystem::perms::owner_write;
    PublishArchive(GameArchive("1.0.0.5", 64 * 1024), "game-1.0.0.5.zip");
    PublishConfig(config("1.0.0.5"));
    std::filesystem::create_directories(readme.parent_path());
    testenv::WriteFile(readme, "in use");
    // Clearing every write bit on the readme stops extraction from overwriting it, so run 1 ends
    // in an unzip failure.
    std::filesystem::permissions(readme,
                                 writable | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);

    auto& first = Run();
    EXPECT_EQ(first.Errors(), (std::vector<std::wstring>{kUnzipFailed, kError103}));
    EXPECT_TRUE(ArchiveOnDisk());
    EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.5");
    EXPECT_EQ(BreakPointValue("offset"), BreakPointValue("totalSize"));  // downloaded whole
    EXPECT_EQ(InstalledReadme(), "in use");
    EXPECT_TRUE(InstalledVersionFile().empty());

    // Giving the owner write access back lets run 2 extract over the readme.
    std::filesystem::permissions(readme, writable, std::filesystem::perm_options::add);
    PublishArchive(GameArchive("1.0.0.6", 64 * 1024), "game-1.0.0.6.zip");
    PublishConfig(config("1.0.0.6"));
    auto& second = Run();
    EXPECT_TRUE(second.IsReady());
    EXPECT_TRUE(second.Errors().empty());  // the old archive is not even tried
    EXPECT_EQ(InstalledReadme(), "client 1.0.0.6");
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.6");
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.5.zip"), std::vector<int>{200});
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.6.zip"), std::vector<int>{200});
    // A successful extraction removes the archive.
    EXPECT_FALSE(ArchiveOnDisk());
}
