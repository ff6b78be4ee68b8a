#include "ui/main_dialog.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/logger.h"
#include "install/game_remote_config.h"
#include "os/clock.h"
#include "os/paths.h"
#include "platform/window_message_handler.h"
#include "telemetry/web_logger.h"
#include "os/path_text.h"

namespace ui {

namespace {

class WorkerThread {
public:
    explicit WorkerThread(InstallSettings settings) : settings_(std::move(settings)) {}

    void Start(IMainWindow* window) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable()) return;
        // This window's run: its own objects, made current so that the
        // window's readers and the save at close reach it.
        run_ = std::make_shared<InstallSequence>(settings_);
        CGameRemoteConfig::GetInstance().SetCurrentRun(run_);
        auto done = std::make_shared<std::promise<void>>();
        finished_ = done->get_future();
        thread_ = std::thread([run = run_, window, done] {
            try {
                run->InitRemoteConfig(window);
            } catch (...) {
                LOG_ERROR_AS("CGameRemoteConfig::InitRemoteConfig", L"worker failed");
            }
            done->set_value();
        });
    }

    void Stop(std::chrono::milliseconds limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        run_->RequestStop();
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();  // the worker itself ended the window (the game's end)
            return;
        }
        if (finished_.wait_for(limit) == std::future_status::ready) {
            thread_.join();
        } else {
            LOG_ERROR_AS("CMainDialog::OnWndDestroy", L"the install worker did not stop in time");
            thread_.detach();
        }
    }

private:
    InstallSettings settings_;
    std::mutex mutex_;
    std::thread thread_;
    std::shared_ptr<InstallSequence> run_;
    std::future<void> finished_;
};

}  // namespace

MainDialogServices DefaultMainDialogServices(InstallSettings settings) {
    MainDialogServices s;
    s.entryUrl = [] { return CGameRemoteConfig::GetInstance().GetValue(RemoteConfigKey::EntryUrl); };
    s.customParameters = [] { return CGameRemoteConfig::GetInstance().GetValue(RemoteConfigKey::CustomParameters); };
    s.isFirstInstallation = [] { return CGameRemoteConfig::GetInstance().noLocalClient(); };
    s.saveBreakPoint = [] { CGameRemoteConfig::GetInstance().SaveBreakPoint(); };
    s.notifyPlatform = [](uint64_t sender) { CWindowMessageHandler::GetInstance().SendShowWindowMessage(sender); };
    // The worker runs the install sequence once. When the window goes away
    // it is asked to stop and joined within a bounded time, so it never
    // outlives the objects it writes to; one that does not end in time (a
    // request that ignores the stop) is left to the process's end.
    auto worker = std::make_shared<WorkerThread>(std::move(settings));
    s.startInstallWorker = [worker](IMainWindow* window) { worker->Start(window); };
    s.stopInstallWorker = [worker] { worker->Stop(std::chrono::seconds(5)); };
    s.reportEvent = [](int e) { WebLogger::GetInstance().LogEvent(e); };
    s.reportMessage = [](const std::wstring& m) { WebLogger::GetInstance().Log(m); };
    s.executablePath = [] { return PathText::ToText(os::ExecutablePath()); };
    s.unixSeconds = [] { return os::UnixSeconds(); };
    s.browserStarted = [] { WebLogger::GetInstance().ResolveUserAgent(); };
    s.gameExtension = os::ExecutableSuffix();
    s.gameExtensionSet = true;
    return s;
}

}  // namespace ui
