#include "ui/main_dialog.h"

#include <thread>

#include "os/clock.h"
#include "os/paths.h"
#include "telemetry/web_logger.h"

namespace ui {

MainDialogServices DefaultMainDialogServices() {
    MainDialogServices s;
    s.entryUrl = [] { return std::wstring(); };
    s.customParameters = [] { return std::wstring(); };
    s.isFirstInstallation = [] { return false; };
    s.saveBreakPoint = [] {};
    s.notifyPlatform = [] {};
    s.startInstallWorker = [](IMainWindow*) {};
    s.reportEvent = [](int e) { WebLogger::GetInstance().LogEvent(e); };
    s.reportMessage = [](const std::wstring& m) { WebLogger::GetInstance().Log(m); };
    s.executablePath = [] { return os::ExecutablePath().wstring(); };
    s.unixSeconds = [] { return os::UnixSeconds(); };
    return s;
}

}  // namespace ui
