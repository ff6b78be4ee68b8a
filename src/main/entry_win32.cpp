#include <windows.h>

#include <string>

#include "app/launcher_main.h"
#include "app/main_window_runner.h"
#include "ui/main_dialog_runner.h"
#include "ui/win32/instance_win32.h"
#include "web/browser_emulation.h"

namespace {

// The launcher runs elevated from wherever it was downloaded: a DLL planted
// beside it must never load. The system DLLs it imports beyond the few that
// load at start are delay-loaded from the system folder only
// (os/win32/dll_search_win32.cpp); from here on, only the system folder also
// serves every other DLL that is loaded by name.
void RestrictDllSearch() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                      : nullptr;
    if (set) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");  // older systems: at least not the current folder
}

void PrepareBrowser() { FixWebBrowserEmulation(); }

}  // namespace

// The command line after the program name, exactly as Windows passed it
// (one separating blank after the program name is not part of it).
extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    RestrictDllSearch();
    App::WindowHooks hooks;
    hooks.prepareBrowser = PrepareBrowser;
    hooks.initInstance = ui::win32::InitInstance;
    hooks.exitInstance = ui::win32::ExitInstance;
    hooks.runMainWindow = ui::RunMainDialog;
    App::SetWindowHooks(hooks);
    return LauncherMain(commandLine ? std::wstring(commandLine) : std::wstring());
}
