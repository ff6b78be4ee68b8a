// The client download over several connections, as the launcher and the
// tool run it by default: the archive comes in ranges, a kill leaves pieces
// that the next run keeps, and the result is the archive's exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"
#include "integration/process_kill.h"
#include "os/process.h"

using namespace install_test;
using fault_test::Exchange;
using fault_test::FaultHttpServer;

namespace {

constexpr size_t kPayload = 12 * 1024 * 1024;  // well above two pieces of 4 MiB

// A server that does ranges right, slowly: 64 KiB blocks with a pause.
void PacedAnswer(Exchange& ex, const std::string& body, const std::string& etag, int pauseMillis) {
    size_t from = 0, to = body.size() - 1;
    const bool ranged = !ex.range().empty() && (ex.ifRange().empty() || ex.ifRange() == etag);
    if (ranged) {
        from = std::strtoull(ex.range().c_str(), nullptr, 10);
        const size_t dash = ex.range().find('-');
        if (dash + 1 < ex.range().size()) to = std::min<size_t>(std::strtoull(ex.range().c_str() + dash + 1, nullptr, 10), to);
        ex.Head("206 Partial Content", "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Length: " +
                                           std::to_string(to - from + 1) + "\r\nContent-Range: bytes " +
                                           std::to_string(from) + "-" + std::to_string(to) + "/" +
                                           std::to_string(body.size()) + "\r\n");
    } else {
        ex.Head("200 OK", "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n");
    }
    for (size_t at = from; at <= to; at += 64 * 1024) {
        if (!ex.Send(body.data() + at, std::min<size_t>(64 * 1024, to - at + 1))) return;
        ex.Pause(pauseMillis);
    }
}

// The bytes that requests "a-b" / "a-" asked for, over a file of `size`.
int64_t AskedBytes(const std::vector<std::string>& ranges, size_t size) {
    int64_t sum = 0;
    for (const std::string& r : ranges) {
        if (r.empty()) {
            sum += static_cast<int64_t>(size);
            continue;
        }
        const int64_t from = std::strtoll(r.c_str(), nullptr, 10);
        const size_t dash = r.find('-');
        const int64_t to = dash + 1 < r.size() ? std::strtoll(r.c_str() + dash + 1, nullptr, 10) : int64_t(size) - 1;
        sum += to - from + 1;
    }
    return sum;
}

}  // namespace

// The launcher's first installation from the channel's nginx, at 8 MB/s a
// connection: several ranged requests, the exact files at the end.
TEST_F(InstallRun, FirstInstallationComesOverSeveralConnections) {
    TransferLimits limits = remote().settings().limits;
    limits.downloadConnections = 4;
    remote().SetTransferLimits(limits);
    PublishArchive(GameArchive("1.0.0.9", kPayload));
    PublishConfig(Config(base_ + "/fault/slow" + SitePath() + "/game-{version}.zip"));
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(kPayload, 7));
    EXPECT_FALSE(ArchiveOnDisk());
    const std::vector<int> statuses = Statuses("/fault/slow" + SitePath() + "/game-1.0.0.9.zip");
    EXPECT_GE(statuses.size(), 2u);
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 206), 1) << "no range was fetched";
    // The percent only rises.
    const std::vector<int> percents = window.Percents(LauncherState::Downloading);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

// The tool killed while four connections fill the archive: the break-point
// file names the pieces complete beyond its offset with the file's
// validator, and the next run fetches only what they lack.
TEST_F(ToolRun, KilledMidDownloadKeepsItsPieces) {
    const std::string archive = GameArchive("1.0.0.9", kPayload);
    FaultHttpServer server([&](Exchange& ex) { PacedAnswer(ex, archive, "\"v1\"", 40); });
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    const std::vector<std::wstring> args = {L"--install-dir", os::FromUtf8(install_.u8string()), L"--config-url",
                                            os::FromUtf8(SiteUrl() + "/config.txt"), L"--stall-timeout", L"10",
                                            L"--connections", L"4"};
    auto run = os::StartProcess(ToolPath(), args);
    ASSERT_TRUE(run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::atoi(BreakPointValue("pieces").c_str()) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Kill(*run));
    run->Wait();
    ASSERT_GE(std::atoi(BreakPointValue("pieces").c_str()), 1) << "no piece was saved while the archive arrived";
    EXPECT_EQ(BreakPointValue("validator"), "\"v1\"");
    EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(archive.size()));
    const size_t firstRun = server.ranges().size();

    EXPECT_EQ(RunTool(args), 0);
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(kPayload, 7));
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    // The second run asked only for what the saved pieces lack, each range
    // tied to the same file.
    const std::vector<std::string> ranges = server.ranges();
    const std::vector<std::string> ifRanges = server.ifRanges();
    const std::vector<std::string> later(ranges.begin() + static_cast<long>(firstRun), ranges.end());
    ASSERT_FALSE(later.empty());
    EXPECT_LT(AskedBytes(later, archive.size()), static_cast<int64_t>(archive.size()));
    for (size_t i = firstRun; i < ifRanges.size(); ++i) EXPECT_EQ(ifRanges[i], "\"v1\"") << i;
}
