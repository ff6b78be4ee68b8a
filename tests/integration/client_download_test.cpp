// The client download against real servers that misbehave: error pages,
// ignored ranges, 416, dropped and stalled connections, redirects. The
// scenarios of a download broken off run both in process and through the
// vmox-install tool.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "install/sha256.h"
#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"

using namespace install_test;
using fault_test::Fault;
using fault_test::FaultHttpServer;

namespace {
std::string Sha256Hex(const std::string& bytes) {
    Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}
}  // namespace

TEST_F(InstallRun, FreshDownload) {
    PublishArchive(GameArchive("1.0.0.9"));
    PublishConfig(Config(ArchiveUrlTemplate()));
    auto& window = Run();
    ASSERT_TRUE(window.IsReady());
    EXPECT_TRUE(window.Errors().empty());
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.9.zip"), std::vector<int>{200});
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(3 * 1024 * 1024, 7));
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_FALSE(ArchiveOnDisk());
}

TEST_F(InstallRun, PlaceholdersInTheDownloadUrlAreAllReplaced) {
    PublishArchive(GameArchive("1.0.0.9"), "kx-1.0.0.9/game-1.0.0.9.zip");
    PublishConfig(Config(SiteUrl() + "/{ditch_name}-{version}/game-{version}.zip"));
    EXPECT_TRUE(Run().IsReady());
    EXPECT_EQ(Statuses(SitePath() + "/kx-1.0.0.9/game-1.0.0.9.zip"), std::vector<int>{200});
}

// --- the download scenarios, each met by the launcher in process and by the
// vmox-install tool (the Windows build starts vmox-install.exe under Wine) ---

namespace {

enum class Runner { InProcess, Tool };

enum class Serve {
    Cut,           // the fault server: the first answer breaks off after a third, ranges answered right
    RangeIgnored,  // the channel, answering every request whole (200), ranges included
    Channel,       // the channel as it is
    Stall,         // the fault server: the first answer stops after 256 KiB, the connection left open
};
enum class OnDisk {
    Nothing,
    JunkHalf,        // half the archive's size in foreign bytes, a break point to match
    JunkPastTheEnd,  // more foreign bytes than the archive holds, a break point to match
};

struct Scenario {
    const char* name;
    size_t payload;         // the game file's size in the archive
    Serve serve;
    OnDisk before;
    bool firstReady;        // the first run ends ready (else as a failed download)
    const char* offset;     // the break point after the first run: bytes, "part" (more than 0, no more than
                            // the server sent, no more than the archive on disk), "" not checked
    const char* total;      // its totalSize: "size" (the archive's), bytes, "" not checked
    bool junkAfter;         // bytes past the saved offset are added before the next run (a run killed
                            // between a write and the next save): they are cut off, never kept
    bool next;              // a second run follows and ends ready
    size_t firstRequests;   // requests of the first run among those below
    std::vector<int> statuses;        // the channel's answers for the archive, all runs (channel rows)
    std::vector<std::string> ranges;  // the Range headers the fault server saw, all runs; "@" the saved offset
};

constexpr size_t kCutDivisor = 3;
constexpr size_t kStallBytes = 256 * 1024;

const Scenario kScenarios[] = {
    {"dropped connection resumes on the next start", 3 * 1024 * 1024, Serve::Cut, OnDisk::Nothing, false, "part",
     "size", true, true, 1, {}, {"", "@-"}},
    {"range answered with 200 restarts from zero", 3 * 1024 * 1024, Serve::RangeIgnored, OnDisk::JunkHalf, true, "",
     "", false, false, 2, {200, 200}, {}},
    {"416 discards the resume data", 1000, Serve::Channel, OnDisk::JunkPastTheEnd, false, "0", "0", false, true, 1,
     {416, 200}, {}},
    {"stalled transfer fails and stays resumable", 3 * 1024 * 1024, Serve::Stall, OnDisk::Nothing, false,
     "262144", "size", false, false, 1, {}, {""}},
};

class DownloadScenarios : public ToolRun, public ::testing::WithParamInterface<std::tuple<size_t, Runner>> {
protected:
    struct Outcome {
        bool ready = false;
        std::vector<std::wstring> errors;  // in process only
        std::vector<int> percents;         // in process only: "downloading" shares shown
        int exitCode = -1;                 // the tool only
    };
    Outcome Launch(Runner runner) {
        Outcome out;
        if (runner == Runner::InProcess) {
            auto& window = Run();
            out.ready = window.IsReady();
            out.errors = window.Errors();
            out.percents = window.Percents(LauncherState::Downloading);
        } else {
            out.exitCode = RunToolOn(install_, SiteUrl() + "/config.txt");
            out.ready = out.exitCode == 0;
        }
        return out;
    }
    // A run that ended ready, or one that failed as a download failure.
    static void ExpectEnd(Runner runner, const Outcome& out, bool ready, const char* name) {
        if (runner == Runner::InProcess) {
            EXPECT_EQ(out.ready, ready) << name;
            const std::vector<std::wstring> failed = {kError104, kError103};
            EXPECT_EQ(out.errors, ready ? std::vector<std::wstring>{} : failed) << name;
        } else {
            EXPECT_EQ(out.exitCode, ready ? 0 : 1) << name;
        }
    }
};

}  // namespace

TEST_P(DownloadScenarios, EndsAsExpected) {
    const Scenario& row = kScenarios[std::get<0>(GetParam())];
    const Runner runner = std::get<1>(GetParam());
    const std::string archive = GameArchive("1.0.0.9", row.payload);
    const int64_t size = static_cast<int64_t>(archive.size());

    std::unique_ptr<FaultHttpServer> server;
    std::string statusPath;
    switch (row.serve) {
        case Serve::Cut:
            server = std::make_unique<FaultHttpServer>(archive, Fault::DropAfter, archive.size() / kCutDivisor);
            PublishConfig(Config(server->BaseUrl() + "/game.zip"));
            break;
        case Serve::Stall:
            server = std::make_unique<FaultHttpServer>(archive, Fault::StallAfter, kStallBytes);
            PublishConfig(Config(server->BaseUrl() + "/game.zip"));
            break;
        case Serve::RangeIgnored:
            testenv::WriteFile(testenv::ChannelDir() / "www" / "client" / unique_ / "game.zip", archive);
            PublishConfig(Config(base_ + "/fault/norange/" + unique_ + "/game.zip"));
            statusPath = "/fault/norange/" + unique_ + "/game.zip";
            break;
        case Serve::Channel:
            PublishArchive(archive);
            PublishConfig(Config(ArchiveUrlTemplate()));
            statusPath = SitePath() + "/game-1.0.0.9.zip";
            break;
    }
    if (row.before == OnDisk::JunkHalf) {
        // Appending to these bytes would make a broken archive.
        testenv::WriteFile(install_ / "vmox.zip", std::string(static_cast<size_t>(size / 2), 'g'));
        WriteBreakPoint("1.0.0.9", size / 2, size);
    } else if (row.before == OnDisk::JunkPastTheEnd) {
        // More on disk than the server has: the range can never be served.
        const int64_t offset = size + 500;
        testenv::WriteFile(install_ / "vmox.zip", std::string(static_cast<size_t>(offset), 'g'));
        WriteBreakPoint("1.0.0.9", offset, offset * 2);
    }
    auto expectedRanges = [&](int64_t saved) {
        std::vector<std::string> out;
        for (std::string r : row.ranges) {
            if (!r.empty() && r[0] == '@') r = std::to_string(saved) + r.substr(1);
            out.push_back(r);
        }
        return out;
    };

    const auto started = std::chrono::steady_clock::now();
    const Outcome first = Launch(runner);
    // No limit would leave the stalled transfer hanging for good; the bound
    // is generous, for a loaded machine and Wine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << row.name;
    ExpectEnd(runner, first, row.firstReady, row.name);

    const std::string offset = BreakPointValue("offset");
    const int64_t saved = std::atoll(offset.c_str());
    if (std::string(row.offset) == "part") {
        EXPECT_GT(saved, 0) << row.name;
        EXPECT_LE(saved, size / static_cast<int64_t>(kCutDivisor)) << row.name;
        // The saved offset never runs ahead of the archive on disk.
        std::error_code ec;
        EXPECT_GE(static_cast<int64_t>(std::filesystem::file_size(install_ / "vmox.zip", ec)), saved) << row.name;
        EXPECT_FALSE(ec) << row.name;
    } else if (*row.offset) {
        EXPECT_EQ(offset, row.offset) << row.name;
    }
    if (std::string(row.total) == "size") {
        EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(size)) << row.name;
    } else if (*row.total) {
        EXPECT_EQ(BreakPointValue("totalSize"), row.total) << row.name;
    }
    if (row.firstReady) {
        EXPECT_EQ(InstalledReadme(), "client 1.0.0.9") << row.name;
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9") << row.name;
        EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(row.payload, 7)) << row.name;
        EXPECT_FALSE(ArchiveOnDisk()) << row.name;
    } else {
        EXPECT_TRUE(InstalledVersionFile().empty()) << row.name;
        if (saved > 0) EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9") << row.name;
        if (offset == "0") EXPECT_FALSE(ArchiveOnDisk()) << row.name;
    }
    if (!statusPath.empty()) {
        const std::vector<int> all = Statuses(statusPath);
        EXPECT_EQ(all, std::vector<int>(row.statuses.begin(), row.statuses.begin() + row.firstRequests)) << row.name;
    }
    if (row.serve == Serve::RangeIgnored) {
        // The 200s answered a request that did ask for the rest of the bytes
        // on disk; the fresh start after it asks for everything.
        EXPECT_EQ(RangeHeaders(statusPath),
                  (std::vector<std::string>{"bytes=" + std::to_string(size / 2) + "-", "-"}))
            << row.name;
    }
    if (server) {
        const std::vector<std::string> all = expectedRanges(saved);
        EXPECT_EQ(server->ranges(), std::vector<std::string>(all.begin(), all.begin() + row.firstRequests)) << row.name;
    }

    if (row.junkAfter) {
        testenv::WriteFile(install_ / "vmox.zip", testenv::ReadFile(install_ / "vmox.zip") + std::string(1000, 'j'));
    }
    if (row.next) {
        // (A run that finds no archive to extract may say so before it
        // downloads: its end, not its errors, is checked.)
        const Outcome second = Launch(runner);
        EXPECT_TRUE(second.ready) << row.name;
        if (runner == Runner::InProcess) {
            // Progress starts at the share already on disk.
            ASSERT_FALSE(second.percents.empty()) << row.name;
            EXPECT_EQ(second.percents.front(), static_cast<int>(saved * 100 / size)) << row.name;
        }
        EXPECT_EQ(InstalledReadme(), "client 1.0.0.9") << row.name;
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9") << row.name;
        EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(row.payload, 7)) << row.name;
        EXPECT_FALSE(ArchiveOnDisk()) << row.name;
    }
    if (!statusPath.empty()) EXPECT_EQ(Statuses(statusPath), row.statuses) << row.name;
    if (server) EXPECT_EQ(server->ranges(), expectedRanges(saved)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadScenarios,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kScenarios)),
                                            ::testing::Values(Runner::InProcess, Runner::Tool)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, Runner>>& info) {
                             std::string name;
                             for (const char* p = kScenarios[std::get<0>(info.param)].name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name + (std::get<1>(info.param) == Runner::Tool ? "_tool" : "_in_process");
                         });

TEST_F(InstallRun, RedirectIsFollowed) {
    testenv::WriteFile(testenv::ChannelDir() / "www" / "client" / unique_ / "game.zip", GameArchive("1.0.0.9"));
    PublishConfig(Config(base_ + "/fault/redirect/" + unique_ + "/game.zip"));
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_EQ(Statuses("/fault/redirect/" + unique_ + "/game.zip"), std::vector<int>{302});
    EXPECT_EQ(Statuses("/client/" + unique_ + "/game.zip"), std::vector<int>{200});
}

TEST_F(InstallRun, ReplacedArchiveIsNotJoinedToTheOldPart) {
    const std::string oldArchive = GameArchive("1.0.0.9");
    {
        FaultHttpServer first(oldArchive, Fault::DropAfter, oldArchive.size() / 2);
        PublishConfig(Config(first.BaseUrl() + "/game.zip"));
        EXPECT_EQ(Run().Errors(), (std::vector<std::wstring>{kError104, kError103}));
    }
    // The channel replaced the archive under the same version.
    const std::string newArchive = GameArchive("1.0.0.9", 2 * 1024 * 1024);
    FaultHttpServer second(newArchive, Fault::DropAfter, newArchive.size());
    PublishConfig(Config(second.BaseUrl() + "/game.zip"));
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    ASSERT_EQ(second.ranges().size(), 2u);
    EXPECT_FALSE(second.ranges()[0].empty());
    EXPECT_TRUE(second.ranges()[1].empty());
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(2 * 1024 * 1024, 7));
}

TEST_F(InstallRun, ArchiveChecksum) {
    const std::string archive = GameArchive("1.0.0.9");
    PublishArchive(archive);

    PublishConfig(Config(ArchiveUrlTemplate(), "1.0.0.3", "ClientSha256=" + std::string(64, '0') + "\n"));
    auto& wrong = Run();
    EXPECT_EQ(wrong.Errors(), (std::vector<std::wstring>{kError104, kError103}));
    EXPECT_FALSE(ArchiveOnDisk());
    EXPECT_EQ(BreakPointValue("offset"), "0");
    EXPECT_TRUE(InstalledVersionFile().empty());

    PublishConfig(Config(ArchiveUrlTemplate(), "1.0.0.3", "ClientSha256=" + Sha256Hex(archive) + "\r\n"));
    EXPECT_TRUE(Run().IsReady());
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
}

TEST_F(InstallRun, BreakPointSavedFromAnotherThreadNeverPassesTheDisk) {
    const std::string archive = GameArchive("1.0.0.9", 24 * 1024 * 1024);
    PublishArchive(archive);
    // Throttled, so that the transfer lasts a few seconds and saves must
    // fall in the middle of it.
    PublishConfig(Config(base_ + "/fault/slow" + SitePath() + "/game-{version}.zip"));
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    std::atomic<int> midTransfer{0};
    // The close flow may save while the worker writes: both reach the same run.
    NewRun();
    InstallSequence& run = remote();
    std::thread closer([&] {
        while (!done) {
            run.SaveBreakPoint();
            int64_t offset = std::atoll(BreakPointValue("offset").c_str());
            std::error_code ec;
            auto size = std::filesystem::file_size(install_ / "vmox.zip", ec);
            if (!ec && offset > static_cast<int64_t>(size)) ++violations;
            if (offset > 0 && offset < static_cast<int64_t>(archive.size())) ++midTransfer;
        }
    });
    testenv::RecordingWindow window;
    run.InitRemoteConfig(&window);
    done = true;
    closer.join();
    EXPECT_TRUE(window.IsReady());
    EXPECT_GT(midTransfer.load(), 0) << "no save overlapped the transfer";
    EXPECT_EQ(violations.load(), 0);
}
