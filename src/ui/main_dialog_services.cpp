#include "ui/main_dialog.h"

#include <thread>

#include "app/logger.h"
#include "install/game_remote_config.h"
#include "os/clock.h"
#include "os/paths.h"
#include "platform/window_message_handler.h"
#include "telemetry/web_logger.h"
#include "os/path_text.h"

namespace ui {

MainDialogServices DefaultMainDialogServices() {
    MainDialogServices s;
    s.entryUrl = [] { return CGameRemoteConfig::GetInstance().GetValue(RemoteConfigKey::EntryUrl); };
    s.customParameters = [] { return CGameRemoteConfig::GetInstance().GetValue(RemoteConfigKey::CustomParameters); };
    s.isFirstInstallation = [] { return CGameRemoteConfig::GetInstance().noLocalClient(); };
    s.saveBreakPoint = [] { CGameRemoteConfig::GetInstance().SaveBreakPoint(); };
    s.notifyPlatform = [](uint64_t sender) { CWindowMessageHandler::GetInstance().SendShowWindowMessage(sender); };
    // The worker lives for the rest of the process: it is neither joined nor
    // stopped, and the process ends with the window's run.
    s.startInstallWorker = [](IMainWindow* window) {
        std::thread([window] {
            try {
                CGameRemoteConfig::GetInstance().InitRemoteConfig(window);
            } catch (...) {
                LOG_ERROR_AS("CGameRemoteConfig::InitRemoteConfig", L"worker failed");
            }
        }).detach();
    };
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
