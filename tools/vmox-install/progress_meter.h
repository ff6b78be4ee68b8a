// What the terminal's progress line is made of: a rate averaged over the last
// few seconds, and the line's text (state, percent, bytes, speed, time left).
// Pure code over explicit times, so that the tests give the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace console {

using Clock = std::chrono::steady_clock;

// A rate over a sliding window: amounts (bytes, or percent points) reported
// as running totals at given times.
class RateMeter {
public:
    explicit RateMeter(Clock::duration window = std::chrono::seconds(5)) : window_(window) {}

    // The running total at time `at`. A total below the last one (a transfer
    // that starts over) forgets the history.
    void Add(Clock::time_point at, int64_t total);
    void Reset() { samples_.clear(); }

    // Units per second over the window that ends at the last sample; negative
    // while less than half a second has been seen, when no rate can be told.
    double Rate() const;

private:
    struct Sample {
        Clock::time_point at;
        int64_t total;
    };
    Clock::duration window_;
    std::deque<Sample> samples_;
};

// "812 B", "12.3 KiB", "4.0 MiB", "1.25 GiB".
std::string FormatBytes(int64_t bytes);
// "0:07", "12:34", "1:02:03"; "--:--" for a negative or unreasonably long time.
std::string FormatDuration(double seconds);

// One state of the progress line.
struct LineState {
    const char* state = "";
    int percent = -1;        // -1: no percent shown
    int64_t done = -1;       // bytes so far; -1: no bytes shown
    int64_t total = 0;       // 0: not known
    double bytesPerSecond = -1;  // negative: not known yet
    double secondsLeft = -1;     // negative: not known
};

// "Downloading  42%  12.3 MiB / 29.1 MiB  1.20 MiB/s  0:14 left"
std::string FormatLine(const LineState& line);

}  // namespace console
