#include <windows.h>

#include <string>

#include "app/launcher_main.h"

// The command line after the program name, exactly as Windows passed it
// (one separating blank after the program name is not part of it).
extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    return LauncherMain(commandLine ? std::wstring(commandLine) : std::wstring());
}
