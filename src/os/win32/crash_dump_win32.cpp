// The crash dump on Windows: an unhandled-exception filter writes a
// mini-dump of the process (MiniDumpNormal, the failing thread's exception,
// one empty user stream of type 0x10001) and ends the process without the
// system's crash dialog. Under a debugger it steps aside.
#include <windows.h>
#include <dbghelp.h>

#include <cwchar>

#include "os/crash_dump.h"

namespace os {

namespace {

wchar_t g_prefix[2048];
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
bool g_installed = false;

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception) {
    if (IsDebuggerPresent()) return EXCEPTION_CONTINUE_SEARCH;
    SYSTEMTIME t;
    GetLocalTime(&t);
    // Formed by hand: no allocation inside a crashed process.
    wchar_t path[2048 + 64];
    size_t n = 0;
    for (const wchar_t* p = g_prefix; *p && n < 2048; ++p) path[n++] = *p;
    auto put = [&](unsigned value, int width) {
        wchar_t digits[8];
        int count = 0;
        do {
            digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value && count < 8);
        while (count < width) digits[count++] = L'0';
        path[n++] = L'_';
        while (count > 0) path[n++] = digits[--count];
    };
    put(t.wYear, 4);
    put(t.wMonth, 2);
    put(t.wDay, 2);
    put(t.wHour, 2);
    put(t.wMinute, 2);
    put(t.wSecond, 2);
    for (const wchar_t* p = L".dmp"; *p; ++p) path[n++] = *p;
    path[n] = L'\0';

    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION info;
        info.ThreadId = GetCurrentThreadId();
        info.ExceptionPointers = exception;
        info.ClientPointers = FALSE;
        MINIDUMP_USER_STREAM stream;
        stream.Type = 0x10001;
        stream.BufferSize = 0;
        stream.Buffer = nullptr;
        MINIDUMP_USER_STREAM_INFORMATION streams;
        streams.UserStreamCount = 1;
        streams.UserStreamArray = &stream;
        MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, &streams, nullptr);
        CloseHandle(file);
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool InstallCrashDumpWriter(const std::wstring& dumpPathPrefix) {
    if (g_installed) return false;
    size_t n = dumpPathPrefix.size() < 2047 ? dumpPathPrefix.size() : 2047;
    wmemcpy(g_prefix, dumpPathPrefix.c_str(), n);
    g_prefix[n] = L'\0';
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    g_previous = SetUnhandledExceptionFilter(CrashDumpFilter);
    g_installed = true;
    return true;
}

void RemoveCrashDumpWriter() {
    if (!g_installed) return;
    SetErrorMode(0);
    SetUnhandledExceptionFilter(g_previous);
    g_installed = false;
}

}  // namespace os
