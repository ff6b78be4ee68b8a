// The launcher's run from its entry point to its exit code. The platform
// entry (src/main/entry_*.cpp) passes the command line after the program
// name exactly as it was given.
#pragma once

#include <string>

int LauncherMain(const std::wstring& commandTail);
