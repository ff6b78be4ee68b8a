// The player closes the launcher while the client downloads: the window's
// close runs on the UI thread while the install worker writes the archive
// and posts its progress, with the launcher's own services (break-point
// save, reporter, platform notice). Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app/logger.h"
#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"
#include "support/ui_loop.h"
#include "ui/main_dialog.h"
#include "ui/ui_post.h"

using namespace install_test;
using fault_test::Fault;
using fault_test::FaultHttpServer;

namespace {

// The window's view: records frames and the dialog's end, and counts calls
// that arrive off the UI thread (there must be none).
class ThreadCheckingView : public ui::IMainView {
public:
    void Present(const ui::Frame& frame) override {
        Check();
        frames.push_back(frame);
    }
    void LoadPage(const std::wstring&) override { Check(); }
    void HidePage() override { Check(); }
    void ShowPage() override { Check(); }
    void HideWindow() override { Check(); }
    void MinimizeWindow() override { Check(); }
    void ShowMessage(const std::wstring&) override { Check(); }
    void EndDialog(ui::DialogResult result) override {
        Check();
        ended.push_back(result);
    }
    void MaximizeFirstWindowOf(uint32_t) override { Check(); }

    bool Downloading() const {
        return !frames.empty() && frames.back().state == LauncherState::Downloading && frames.back().percent > 0;
    }

    std::vector<ui::Frame> frames;
    std::vector<ui::DialogResult> ended;
    std::atomic<int> offThread{0};

private:
    void Check() {
        if (!ui::IsUiThread()) ++offThread;
    }
};

}  // namespace

TEST_F(InstallRun, CloseDuringTheTransferSavesWhatIsOnDisk) {
    const std::string archive = GameArchive("1.0.0.9");
    // The transfer stalls after a part of the archive: the window is closed
    // while it hangs there, as a player gives up on a slow download.
    FaultHttpServer server(archive, Fault::StallAfter, 512 * 1024);
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    NewRun();

    testenv::UiLoop loop;
    ThreadCheckingView view;
    std::thread worker;
    std::atomic<bool> workerDone{false};
    ui::MainDialogServices services = ui::DefaultMainDialogServices(remote().settings());
    // The test's own run, with its own worker; the close saves its break point.
    services.saveBreakPoint = [this] { remote().SaveBreakPoint(); };
    services.startInstallWorker = [&](IMainWindow* window) {
        worker = std::thread([this, window, &workerDone] {
            remote().InitRemoteConfig(window);
            workerDone = true;
            ui::Post([] {});  // wakes the loop
        });
    };
    {
        ui::CMainDialog dialog(&view, services);
        dialog.OnInitDialog();
        ASSERT_TRUE(loop.RunUntil([&] { return view.Downloading(); }, std::chrono::seconds(60)));
        dialog.Close();
        // The worker goes on until the stall ends it; its last posts still
        // reach the loop.
        EXPECT_TRUE(loop.RunUntil([&] { return workerDone.load(); }, std::chrono::seconds(60)));
        worker.join();
    }

    EXPECT_EQ(view.offThread.load(), 0);
    EXPECT_EQ(view.ended, std::vector<ui::DialogResult>{ui::DialogResult::Ok});
    // The close saved resume data that the archive on disk backs.
    EXPECT_EQ(BreakPointValue("downloadVersion"), "1.0.0.9");
    EXPECT_EQ(BreakPointValue("totalSize"), std::to_string(archive.size()));
    const int64_t saved = std::atoll(BreakPointValue("offset").c_str());
    EXPECT_GT(saved, 0);
    EXPECT_LE(saved, static_cast<int64_t>(std::filesystem::file_size(install_ / "vmox.zip")));
}

// With the launcher's own worker: the window going away stops the stalled
// transfer at once (it does not wait for the stall limit), the worker is
// joined before the last break point is taken, and no error is shown for it.
TEST_F(InstallRun, WindowGoingAwayStopsAndJoinsTheWorker) {
    const std::string archive = GameArchive("1.0.0.9");
    FaultHttpServer server(archive, Fault::StallAfter, 512 * 1024);
    PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    NewRun();
    // A stall limit far beyond the test's patience: only the stop can end it.
    TransferLimits limits;
    limits.configTotalSeconds = 10;
    limits.downloadStallSeconds = 600;
    remote().SetTransferLimits(limits);

    testenv::UiLoop loop;
    ThreadCheckingView view;
    ui::MainDialogServices services = ui::DefaultMainDialogServices(remote().settings());
    {
        ui::CMainDialog dialog(&view, services);
        dialog.OnInitDialog();
        ASSERT_TRUE(loop.RunUntil([&] { return view.Downloading(); }, std::chrono::seconds(60)));
        dialog.Close();
        dialog.OnWndDestroy();  // stops and joins the worker
    }
    const std::string log = testenv::ReadFile(Logger::Instance().Path());
    EXPECT_NE(log.find("the transfer stopped: the launcher is closing"), std::string::npos);
    EXPECT_EQ(log.find("did not stop in time"), std::string::npos);
    EXPECT_EQ(log.find("更新失败"), std::string::npos);
    const int64_t saved = std::atoll(BreakPointValue("offset").c_str());
    EXPECT_GT(saved, 0);
    EXPECT_LE(saved, static_cast<int64_t>(std::filesystem::file_size(install_ / "vmox.zip")));
    EXPECT_EQ(view.offThread.load(), 0);
}

// A configuration server that takes the request and never answers: the
// window going away ends the fetch at once, as it ends a transfer. The
// worker is joined (no "did not stop in time"), no error is shown, and the
// page is never asked to load.
TEST_F(InstallRun, WindowGoingAwayStopsTheConfigurationFetch) {
    // Only this test's lines count: the log is the process's.
    const size_t logStart = testenv::ReadFile(Logger::Instance().Path()).size();
    FaultHttpServer server(GameArchive("1.0.0.9"), Fault::StallBeforeHead, 0);
    NewRun();
    remote().SetRemoteConfigUrl(os::FromUtf8(server.BaseUrl() + "/config.txt"));
    // Limits far beyond the test's patience: only the stop can end the fetch.
    TransferLimits limits;
    limits.configConnectSeconds = 600;
    limits.configTotalSeconds = 600;
    remote().SetTransferLimits(limits);

    testenv::UiLoop loop;
    ThreadCheckingView view;
    ui::MainDialogServices services = ui::DefaultMainDialogServices(remote().settings());
    {
        ui::CMainDialog dialog(&view, services);
        dialog.OnInitDialog();
        // The request has reached the server: the fetch is waiting for its answer.
        for (int i = 0; i < 500 && server.requests() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(server.requests(), 0);
        dialog.Close();
        dialog.OnWndDestroy();  // stops and joins the worker
    }
    const std::string log = testenv::ReadFile(Logger::Instance().Path()).substr(logStart);
    EXPECT_NE(log.find("the configuration fetch stopped: the launcher is closing"), std::string::npos);
    EXPECT_EQ(log.find("did not stop in time"), std::string::npos);
    EXPECT_EQ(log.find("更新失败"), std::string::npos);
    EXPECT_EQ(log.find("InitWebBrowser"), std::string::npos);
    EXPECT_EQ(view.offThread.load(), 0);
}
