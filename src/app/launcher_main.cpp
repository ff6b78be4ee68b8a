#include "app/launcher_main.h"

#include "app/application_runner.h"
#include "app/launcher.h"
#include "install/http.h"
#include "os/paths.h"

int LauncherMain(const std::wstring& commandTail) {
    // The log file lives at the root of drive C. On Linux that is the XDG
    // data folder, which a fresh account may not have yet: make it before the
    // first log line. (On Windows this is only an existence test.)
    os::DriveExists(L'C');
    // libcurl's global set-up, once, before any thread can use it.
    Http::GlobalInit();
    CLauncher launcher(commandTail);
    return App::RunApplication(launcher);
}
