// The application's run, the way a framework drives its application object:
// InitApplication, InitInstance, ExitInstance, and the process's exit code.
#pragma once

class CLauncher;

namespace App {

// -1 when InitApplication fails; the early exit code when InitInstance ended
// the run (uninstall, refused start); otherwise ExitInstance's result.
int RunApplication(CLauncher& launcher);

}  // namespace App
