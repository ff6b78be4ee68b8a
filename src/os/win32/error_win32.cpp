/*
 * Gives Windows' last error code and the system's message text for a code.
 */
#include <windows.h>

#include "os/error.h"

namespace os {

long LastErrorCode() { return static_cast<long>(GetLastError()); }

std::wstring ErrorText(long code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // FormatMessageW allocates the text itself, freed below with LocalFree; a code it does not
    // know gives length 0 and an empty result.
    std::wstring out = length && text ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    // Strips the period, line break and blanks that end system messages.
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ' || out.back() == L'.'))
        out.pop_back();
    return out;
}

}  // namespace os
