/*
 * Reads the real-time clock once and splits it into local calendar fields with milliseconds, or
 * gives whole seconds since the epoch.
 */
#include <time.h>

#include "os/clock.h"

namespace os {

LocalTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t UnixSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace os
