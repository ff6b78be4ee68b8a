#include "app/launcher.h"

#include <system_error>

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "app/main_window_runner.h"
#include "install/game_remote_config.h"
#include "os/text.h"
#include "os/crash_dump.h"
#include "os/file.h"
#include "os/message_box.h"
#include "os/paths.h"
#include "platform/window_message_handler.h"
#include "telemetry/web_logger.h"
#include "install/install_port.h"
#include "os/path_text.h"

namespace {

// The install sequence's window when no window is registered: it only keeps
// what the sequence told it.
class WindowlessMainWindow : public IMainWindow {
public:
    void UpdateProgress(LauncherState, int) override {}
    void ToErrorState(const std::wstring&) override {}
    void ToReadyState() override {}
    void InitWebBrowser() override {}
};

}  // namespace

CLauncher::CLauncher(std::wstring commandTail, App::InstallLocationProbe probe)
    : commandTail_(std::move(commandTail)), probe_(std::move(probe)) {
    CWindowMessageHandler::GetInstance().SetCommandLine(commandTail_);
    CWindowMessageHandler::GetInstance().SetApplicationName(os::ApplicationName());
}

CLauncher::~CLauncher() = default;

bool CLauncher::IsUninstallCommand(const std::wstring& commandTail) {
    return os::EqualsIgnoreCaseAscii(commandTail, L"/uninstall");
}

bool CLauncher::InitApplication() {
    if (auto prepare = App::GetWindowHooks().prepareBrowser) prepare();

    // The reporter finds its endpoints in the configuration once it is there.
    WebLogger::SetBaseUrlSource([](const std::wstring& key) -> std::wstring {
        auto config = CGameRemoteConfig::GetInstance().RemoteConfigSnapshot();
        if (!config) return {};
        auto it = config->find(key);
        return it == config->end() ? std::wstring() : it->second;
    });
    WebLogger::GetInstance().LogEvent(1);
    WebLogger::GetInstance().Log(L"launcher start");

    installPath_ = App::ResolveInstallPath(probe_);
    clientPath_ = installPath_ / L"client";

    std::error_code ec;
    long error = 0;
    bool created = true;
    const bool installFolderExisted = std::filesystem::exists(installPath_, ec);
    if (!std::filesystem::exists(clientPath_, ec)) {
        // The launcher runs elevated and starts what it finds here: a folder it
        // makes gets the access of a system program folder.
        if (!installFolderExisted) created = os::CreateProgramFolder(installPath_, &error);
        if (created) created = os::CreateFolder(clientPath_, &error);
    }
    if (!created) {
        std::wstring text = Util::Format(L"创建数据目录失败,错误id:%d", error);
        WebLogger::GetInstance().Log(text);
        os::ShowMessageBox(text, os::ApplicationName(), os::MessageIcon::Warning);
        return false;
    }
    App::SetPaths(installPath_, clientPath_);

    if (!crashWriterInstalled_) {
        std::wstring dumpPathPrefix = PathText::ToText(installPath_ / PathText::FromText(os::ApplicationName()));
        crashWriterInstalled_ = os::InstallCrashDumpWriter(dumpPathPrefix);
    }
    LOG_INFO(PathText::ToText(installPath_));
    LOG_INFO(PathText::ToText(clientPath_));
    if (installFolderExisted) LOG_INFO(L"install folder exists: its access list is left as it is");
    return true;
}

bool CLauncher::InitInstance() {
    // The toolkit's own services (controls, COM, the page's external object,
    // drawing) come first, in uninstall mode too.
    if (auto init = App::GetWindowHooks().initInstance) {
        if (!init()) {
            LOG_ERROR(L"platform services failed");
            earlyExitCode_ = -1;
            return false;
        }
        instanceServicesUp_ = true;
    }
    if (IsUninstallCommand(commandTail_)) {
        // No page in this run: the reports take the agent now.
        WebLogger::GetInstance().ResolveUserAgent();
        UnInstall();
        instanceMutex_.reset();
        earlyExitCode_ = 0;
        return false;
    }
    instanceMutex_ = os::CreateNamedMutex(Names::MutexName());
    if ((instanceMutex_ && instanceMutex_->AlreadyExisted()) || IsGameRunning()) {
        WebLogger::GetInstance().ResolveUserAgent();
        os::ShowMessageBox(L"游戏已启动", GameShortName, os::MessageIcon::Information);
        earlyExitCode_ = 0;
        return false;
    }
    LOG_INFO(L"Launcher Start");
    RunMainWindow();
    return false;
}

void CLauncher::RunMainWindow() {
    if (auto run = App::GetWindowHooks().runMainWindow) {
        run();
        // The window is gone: a new start may run at once, while this
        // process still gives its reports a bounded time to leave.
        instanceMutex_.reset();
        // A window that ended before its page's engine started (or found no
        // display) leaves the reports still waiting for the agent.
        WebLogger::GetInstance().ResolveUserAgent();
        return;
    }
    WebLogger::GetInstance().ResolveUserAgent();
    WindowlessMainWindow window;
    CGameRemoteConfig::GetInstance().InitRemoteConfig(&window);
}

int CLauncher::ExitInstance() {
    if (instanceServicesUp_) {
        if (auto exit = App::GetWindowHooks().exitInstance) exit();
        instanceServicesUp_ = false;
    }
    if (crashWriterInstalled_) {
        os::RemoveCrashDumpWriter();
        crashWriterInstalled_ = false;
    }
    return 0;
}
