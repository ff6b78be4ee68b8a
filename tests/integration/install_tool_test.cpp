// vmox-install: the sequence without a window, as operators run it. In the
// Windows build these start vmox-install.exe under Wine, so the install
// sequence's faults are met by the real Windows program as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"
#include "integration/process_kill.h"
#include "os/paths.h"
#include "os/process.h"

using namespace install_test;
using fault_test::FaultHttpServer;

namespace {

// The tool's own log ("<drive C>/vmox-install.log"), as its last run left it.
std::string ToolLog() {
    return testenv::ReadFile(os::DriveRoot(L'C') / "vmox-install.log");
}

}  // namespace

TEST_F(ToolRun, ToolInstallsTheDemoClientAndExitsZero) {
    ASSERT_TRUE(std::filesystem::exists(ToolPath())) << ToolPath();
    auto folder = dir_.path() / "tool-install";
    // The demo channel's own document and archive.
    std::wstring config = os::FromUtf8(base_ + "/api/marel/ditches/sondrelt/{ditch_name}/client_config_kx.php");
    EXPECT_EQ(RunTool({L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url", config}), 0);
    EXPECT_FALSE(testenv::ReadFile(folder / "client" / "game_client_version.txt").empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "client" / "vmox"));
    EXPECT_FALSE(std::filesystem::exists(folder / "vmox.zip"));
    EXPECT_FALSE(BreakPoint::ReadValue(folder / "tempdownload.dat", "offset").empty());
}

TEST_F(ToolRun, ToolExitsNonZeroOnErrors) {
    auto folder = dir_.path() / "tool-install";
    EXPECT_EQ(RunTool({L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url",
                       os::FromUtf8(SiteUrl() + "/missing.txt")}),
              1);
    EXPECT_EQ(RunTool({L"--no-such-option"}), 2);
}

// A launcher downloaded under a name with a suffix outside ASCII names its
// copy after the suffix and logs under its own name.
TEST_F(ToolRun, ToolWithANonAsciiNameSuffix) {
    const std::string name = os::ToUtf8(L"setup_\u6e38\u620f");
    const std::filesystem::path named = dir_.path() / std::filesystem::u8path(name + ToolPath().extension().string());
    std::filesystem::copy_file(ToolPath(), named);
    PublishConfig(Config(ArchiveUrlTemplate(), "0.0.0.0"));  // the keep branch: no download
    auto folder = dir_.path() / "tool-install";
    const std::filesystem::path log = os::DriveRoot(L'C') / std::filesystem::u8path(name + ".log");
    auto process = os::StartProcess(named, {L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url",
                                            os::FromUtf8(SiteUrl() + "/config.txt")});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->Wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(log));
    std::error_code ec;
    std::filesystem::remove(log, ec);
    // The suffix passes through the ANSI code page; one that cannot hold it
    // leaves no valid file name to copy to.
    const std::wstring suffix = L"\u6e38\u620f";
    if (os::FromAnsi(os::ToAnsi(suffix)) != suffix) GTEST_SKIP() << "the ANSI code page cannot hold the suffix";
    EXPECT_TRUE(std::filesystem::exists(folder / std::filesystem::u8path(os::ToUtf8(L"vmox_" + suffix + L".exe"))));
}

// Two sequences in one install folder would delete each other's archive.
// While one runs (here, held in its download), a second one refuses to
// start, exits 1 and changes nothing; once the first has ended, the next run
// resumes its download.
TEST_F(ToolRun, ToolRefusesToRunBesideAnotherSequence) {
    const std::string archive = GameArchive("1.0.0.9");
    const size_t received = 256 * 1024;
    // The first answer is held open after `received` bytes until the test
    // lets go, then cut short: the first run lasts as long as the test needs,
    // however slowly the second one starts, and then fails resumable.
    std::atomic<bool> release{false};
    FaultHttpServer server([&](fault_test::Exchange& ex) {
        if (!ex.range().empty()) return ex.AnswerWhole(archive);
        ex.Head("200 OK", "Content-Type: application/zip\r\nContent-Length: " + std::to_string(archive.size()) + "\r\n");
        ex.Send(archive.data(), received);
        while (!release && !ex.stopping()) ex.Pause(20);
    });
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    const auto folder = dir_.path() / "tool-install";
    // A stall limit far beyond the test's own waits: only the cut ends the first run.
    const std::vector<std::wstring> args = {L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url",
                                            os::FromUtf8(SiteUrl() + "/config.txt"), L"--stall-timeout", L"600",
                                            L"--connections", L"1"};
    auto first = os::StartProcess(ToolPath(), args);
    ASSERT_TRUE(first);
    auto size = [&] {
        std::error_code ec;
        auto n = std::filesystem::file_size(folder / "vmox.zip", ec);
        return ec ? 0 : static_cast<size_t>(n);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (size() < received && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(size(), received);

    EXPECT_EQ(RunTool(args), 1);
    EXPECT_EQ(size(), received);
    EXPECT_EQ(Statuses(SitePath() + "/config.txt").size(), 1u);  // the refused run fetched nothing

    release = true;
    EXPECT_EQ(first->Wait(), 1);  // the cut download fails, resumable
    EXPECT_EQ(BreakPoint::ReadValue(folder / "tempdownload.dat", "offset"), std::to_string(received));
    EXPECT_EQ(RunTool(args), 0);
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", std::to_string(received) + "-"}));
    EXPECT_EQ(testenv::ReadFile(folder / "client" / "vmox" / "readme.txt"), "client 1.0.0.9");
}

TEST_F(ToolRun, ToolRefusesAnEntryNamedOutsideTheClientFolder) {
    PublishArchive(testenv::ZipBytes({{"vmox/", ""}, {"vmox/../../escaped.txt", "outside"}}));
    PublishConfig(Config(ArchiveUrlTemplate()));
    EXPECT_EQ(RunToolOn(install_, SiteUrl() + "/config.txt"), 1);
    EXPECT_FALSE(std::filesystem::exists(install_ / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escaped.txt"));
    EXPECT_TRUE(InstalledVersionFile().empty());
    EXPECT_NE(ToolLog().find("refused entry outside the client folder: vmox/../../escaped.txt"), std::string::npos);
}

// While the archive arrives, the break-point file is kept current about once
// a second, so that a run killed mid-transfer (no close, no failure path)
// resumes from near where it was instead of starting over. The server sends
// slowly, so the transfer is still going when the run is killed.
TEST_F(ToolRun, KilledMidTransferResumesFromTheSavedOffset) {
    const std::string archive = GameArchive("1.0.0.9");
    std::atomic<bool> sentAll{false};
    FaultHttpServer server([&](fault_test::Exchange& ex) {
        if (!ex.range().empty()) return ex.AnswerWhole(archive);
        ex.Head("200 OK", "Content-Type: application/zip\r\nContent-Length: " + std::to_string(archive.size()) + "\r\n");
        const size_t piece = 16 * 1024;
        for (size_t at = 0; at < archive.size(); at += piece) {
            if (!ex.Send(archive.data() + at, std::min(piece, archive.size() - at))) return;
            ex.Pause(100);
        }
        sentAll = true;
    });
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    const std::string config = SiteUrl() + "/config.txt";
    auto run = os::StartProcess(ToolPath(), {L"--install-dir", os::FromUtf8(install_.u8string()), L"--config-url",
                                             os::FromUtf8(config), L"--stall-timeout", L"3",
                                             L"--connections", L"1"});
    ASSERT_TRUE(run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::atoll(BreakPointValue("offset").c_str()) <= 0 && !sentAll &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool midTransfer = !sentAll;
    ASSERT_TRUE(Kill(*run));
    run->Wait();
    ASSERT_TRUE(midTransfer) << "no break point was saved while the archive arrived";

    const int64_t saved = std::atoll(BreakPointValue("offset").c_str());
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, static_cast<int64_t>(archive.size()));
    EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(archive.size()));
    EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9");
    // The saved offset never runs ahead of the bytes on disk, and those are the archive's own.
    const std::string partial = testenv::ReadFile(install_ / "vmox.zip");
    ASSERT_GE(static_cast<int64_t>(partial.size()), saved);
    EXPECT_EQ(partial.substr(0, static_cast<size_t>(saved)), archive.substr(0, static_cast<size_t>(saved)));

    EXPECT_EQ(RunToolOn(install_, config), 0);
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", std::to_string(saved) + "-"}));
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(3 * 1024 * 1024, 7));
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
}
