// Where delay-loaded DLLs come from. Every system DLL outside the few that
// load at start is delay-loaded (cmake/DelayImports.cmake); the runtime's
// delay-load helper asks this hook before it would call LoadLibraryA, which
// searches the program's own folder first. The hook loads the DLL from the
// system folder only, and what the DLL imports from there too, whenever the
// first call comes (before the entry's SetDefaultDllDirectories as well).
// The build links this file into every program through its hook symbol.
#include <windows.h>
#include <delayimp.h>

#include <string>

namespace {

HMODULE LoadFromSystemFolder(const char* name) {
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // A system without the search flags (Windows 7 before KB2533623): the
    // full name in the system folder, whose own imports are then looked up
    // beside it first.
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::string path = std::string(folder, length) + "\\" + name;
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC WINAPI DelayLoadNotice(unsigned notice, PDelayLoadInfo info) {
    if (notice != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    HMODULE module = LoadFromSystemFolder(info->szDll);
    if (!module) {
        // Never fall back to the helper's own search: fail as the helper fails.
        DelayLoadInfo* details = info;
        info->dwLastError = GetLastError();
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1,
                       reinterpret_cast<ULONG_PTR*>(&details));
    }
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace

extern "C" PfnDliHook __pfnDliNotifyHook2 = DelayLoadNotice;
