// The client download against real servers that misbehave: error pages,
// ignored ranges, 416, dropped and stalled connections, redirects.
#include <gtest/gtest.h>

#include <thread>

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

TEST_F(InstallRun, RangeAnsweredWith200RestartsFromZero) {
    const std::string archive = GameArchive("1.0.0.9");
    const int64_t half = static_cast<int64_t>(archive.size() / 2);
    testenv::WriteFile(testenv::ChannelDir() / "www" / "client" / unique_ / "game.zip", archive);
    PublishConfig(Config(base_ + "/fault/norange/" + unique_ + "/game.zip"));
    // A partial archive whose bytes do not match: appending to it would
    // produce a broken archive.
    testenv::WriteFile(install_ / "vmox.zip", std::string(static_cast<size_t>(half), 'g'));
    WriteBreakPoint("1.0.0.9", half, static_cast<int64_t>(archive.size()));

    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_TRUE(window.Errors().empty());
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "readme.txt"), "client 1.0.0.9");
    EXPECT_EQ(Statuses("/fault/norange/" + unique_ + "/game.zip"), (std::vector<int>{200, 200}));
}

TEST_F(InstallRun, RangeNotSatisfiableDiscardsTheResumeData) {
    const std::string archive = GameArchive("1.0.0.9", 1000);
    PublishArchive(archive);
    PublishConfig(Config(ArchiveUrlTemplate()));
    // More on disk than the server has: the range can never be served.
    const int64_t offset = static_cast<int64_t>(archive.size()) + 500;
    testenv::WriteFile(install_ / "vmox.zip", std::string(static_cast<size_t>(offset), 'g'));
    WriteBreakPoint("1.0.0.9", offset, offset * 2);

    auto& first = Run();
    EXPECT_EQ(first.Errors(), (std::vector<std::wstring>{kError104, kError103}));
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.9.zip"), std::vector<int>{416});
    EXPECT_FALSE(ArchiveOnDisk());
    EXPECT_EQ(BreakPointValue("offset"), "0");
    EXPECT_EQ(BreakPointValue("totalSize"), "0");

    // The next start is not stuck on the same error.
    auto& second = Run();
    EXPECT_TRUE(second.IsReady());
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.9.zip"), (std::vector<int>{416, 200}));
}

TEST_F(InstallRun, RedirectIsFollowed) {
    testenv::WriteFile(testenv::ChannelDir() / "www" / "client" / unique_ / "game.zip", GameArchive("1.0.0.9"));
    PublishConfig(Config(base_ + "/fault/redirect/" + unique_ + "/game.zip"));
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_EQ(Statuses("/fault/redirect/" + unique_ + "/game.zip"), std::vector<int>{302});
    EXPECT_EQ(Statuses("/client/" + unique_ + "/game.zip"), std::vector<int>{200});
}

TEST_F(InstallRun, DroppedConnectionResumesOnTheNextStart) {
    const std::string archive = GameArchive("1.0.0.9");
    const size_t cut = archive.size() / 3;
    FaultHttpServer server(archive, Fault::DropAfter, cut);
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));

    auto& first = Run();
    EXPECT_EQ(first.Errors(), (std::vector<std::wstring>{kError104, kError103}));
    const int64_t saved = std::atoll(BreakPointValue("offset").c_str());
    EXPECT_GT(saved, 0);
    EXPECT_LE(saved, static_cast<int64_t>(cut));
    EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(archive.size()));
    EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9");
    // The saved offset never runs ahead of the archive on disk.
    EXPECT_GE(static_cast<int64_t>(std::filesystem::file_size(install_ / "vmox.zip")), saved);

    // Bytes past the saved offset (a launcher killed between a write and the
    // next save) are cut off before appending, never kept.
    {
        std::string partial = testenv::ReadFile(install_ / "vmox.zip");
        testenv::WriteFile(install_ / "vmox.zip", partial + std::string(1000, 'j'));
    }

    auto& second = Run();
    EXPECT_TRUE(second.IsReady());
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", std::to_string(saved) + "-"}));
    auto percents = second.Percents(LauncherState::Downloading);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), static_cast<int>(saved * 100 / static_cast<int64_t>(archive.size())));
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(3 * 1024 * 1024, 7));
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

TEST_F(InstallRun, StalledTransferFailsAndStaysResumable) {
    const std::string archive = GameArchive("1.0.0.9");
    FaultHttpServer server(archive, Fault::StallAfter, 256 * 1024);
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    auto started = std::chrono::steady_clock::now();
    auto& window = Run();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{kError104, kError103}));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(BreakPointValue("offset"), std::to_string(256 * 1024));
    EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9");
}

TEST_F(InstallRun, StalledConfigurationServerShows102) {
    FaultHttpServer server("", Fault::StallBeforeHead, 0);
    TransferLimits limits;
    limits.configTotalSeconds = 2;
    remote().SetTransferLimits(limits);
    remote().SetRemoteConfigUrl(os::FromUtf8(server.BaseUrl() + "/config.txt"));
    auto& window = Run();
    EXPECT_EQ(window.Errors(), std::vector<std::wstring>{kError102});
    EXPECT_EQ(window.browserLoads(), 0);
}

TEST_F(InstallRun, RefusedConfigurationConnectionShows102) {
    std::string url;
    {
        FaultHttpServer gone("", Fault::StallBeforeHead, 0);
        url = gone.BaseUrl() + "/config.txt";
    }
    remote().SetRemoteConfigUrl(os::FromUtf8(url));
    EXPECT_EQ(Run().Errors(), std::vector<std::wstring>{kError102});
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
    // The close flow may save while the worker writes.
    std::thread closer([&] {
        while (!done) {
            remote().SaveBreakPoint();
            int64_t offset = std::atoll(BreakPointValue("offset").c_str());
            std::error_code ec;
            auto size = std::filesystem::file_size(install_ / "vmox.zip", ec);
            if (!ec && offset > static_cast<int64_t>(size)) ++violations;
            if (offset > 0 && offset < static_cast<int64_t>(archive.size())) ++midTransfer;
        }
    });
    auto& window = Run();
    done = true;
    closer.join();
    EXPECT_TRUE(window.IsReady());
    EXPECT_GT(midTransfer.load(), 0) << "no save overlapped the transfer";
    EXPECT_EQ(violations.load(), 0);
}
