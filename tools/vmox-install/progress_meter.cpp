/*
 * Builds the installer's progress-line text from a sliding-window rate and byte and time
 * formatters. Add keeps a deque of running totals, thinned to about one per 100 ms and trimmed to
 * the window. Rate divides the total's change by the time between the oldest and newest samples.
 * FormatLine joins state, percent, bytes, speed and time left, each only when its field is set.
 */
#include "progress_meter.h"

#include <cmath>
#include <cstdio>

namespace console {

void RateMeter::Add(Clock::time_point at, int64_t total) {
    if (!samples_.empty() && total < samples_.back().total) samples_.clear();
    // Many reports a second arrive; one sample per tenth of a second is plenty.
    if (samples_.size() >= 2 && at - samples_[samples_.size() - 2].at < std::chrono::milliseconds(100)) {
        samples_.back() = Sample{at, total};
    } else {
        samples_.push_back(Sample{at, total});
    }
    // Keep one sample at or before the window's start, so that the rate covers
    // the whole window once that much time has passed.
    while (samples_.size() > 2 && samples_[1].at <= at - window_) samples_.pop_front();
}

double RateMeter::Rate() const {
    if (samples_.size() < 2) return -1;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    if (seconds < 0.5) return -1;
    return static_cast<double>(last.total - first.total) / seconds;
}

std::string FormatBytes(int64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes < 0 ? 0 : bytes));
        return text;
    }
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Stopping at unit 3 keeps anything larger in TiB, with more digits.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits at most: "1.25 GiB", "12.3 MiB", "512 KiB".
    const char* format = value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s";
    std::snprintf(text, sizeof text, format, value, units[unit]);
    return text;
}

std::string FormatDuration(double seconds) {
    // The negated comparison also sends NaN to "--:--".
    if (!(seconds >= 0) || seconds >= 100.0 * 3600) return "--:--";
    // Rounding up shows 0.2 s as "0:01"; 3725 s gives h=1, m=2, s=5, so "1:02:05".
    const long long whole = static_cast<long long>(std::ceil(seconds));
    const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    char text[32];
    if (h > 0) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    else std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    return text;
}

std::string FormatLine(const LineState& line) {
    std::string text = line.state;
    if (line.percent >= 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "  %3d%%", line.percent);
        text += percent;
    }
    if (line.done >= 0) {
        text += "  " + FormatBytes(line.done);
        if (line.total > 0) text += " / " + FormatBytes(line.total);
        text += "  " + (line.bytesPerSecond >= 0 ? FormatBytes(static_cast<int64_t>(line.bytesPerSecond)) + "/s"
                                                 : std::string("--- B/s"));
    }
    // No time left is shown at 100% or when there is no percent.
    if (line.percent >= 0 && line.percent < 100) text += "  " + FormatDuration(line.secondsLeft) + " left";
    return text;
}

}  // namespace console
