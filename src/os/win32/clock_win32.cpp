/*
 * Reads the local wall-clock time, with milliseconds, from GetLocalTime, and the seconds since the
 * Unix epoch from _time64.
 */
#include <windows.h>

#include <ctime>

#include "os/clock.h"

namespace os {

LocalTime Now() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

int64_t UnixSeconds() { return static_cast<int64_t>(_time64(nullptr)); }

}  // namespace os
