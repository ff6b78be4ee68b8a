/*
 * Win32 answers for the running executable's path and name, the executable suffix, and drive roots
 * built from a letter.
 */
#include <windows.h>

#include "os/paths.h"

namespace os {

std::filesystem::path ExecutablePath() {
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // n counts the characters written, without the terminator; it is zero on failure, which gives
    // an empty path.
    return std::filesystem::path(std::wstring(buf, n));
}

std::wstring ApplicationName() { return ExecutablePath().stem().wstring(); }

std::wstring ExecutableSuffix() { return L".exe"; }

std::filesystem::path DriveRoot(wchar_t letter) {
    std::wstring root;
    root += letter;
    root += L":\\";
    return root;
}

bool DriveExists(wchar_t letter) {
    DWORD attrs = GetFileAttributesW(DriveRoot(letter).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES;
}

}  // namespace os
