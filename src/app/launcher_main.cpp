#include "app/launcher_main.h"

#include "app/application_runner.h"
#include "app/launcher.h"

int LauncherMain(const std::wstring& commandTail) {
    CLauncher launcher(commandTail);
    return App::RunApplication(launcher);
}
