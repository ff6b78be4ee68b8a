/*
 * Drives the launcher through its start-up and shutdown calls and picks the process exit code.
 */
#include "app/application_runner.h"

#include "app/launcher.h"

namespace App {

int RunApplication(CLauncher& launcher) {
    if (!launcher.InitApplication()) return -1;
    launcher.InitInstance();
    if (auto code = launcher.EarlyExitCode()) return *code;
    return launcher.ExitInstance();
}

}  // namespace App
