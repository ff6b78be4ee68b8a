// Local wall-clock time with milliseconds, for log lines and dump names.
#pragma once

#include <cstdint>

namespace os {

struct LocalTime {
    int year;
    int month;   // 1..12
    int day;     // 1..31
    int hour;
    int minute;
    int second;
    int millisecond;
};

LocalTime Now();

// Seconds since 1970-01-01 00:00 UTC.
int64_t UnixSeconds();

}  // namespace os
