/*
 * Turns the install sequence's calls into console text in the chosen Output form, each public
 * method holding mutex_ while it reads or changes the shared state. Lines prints one record per
 * call that changes something; Quiet only tracks state and writes errors; Terminal keeps a single
 * line open, rewritten with a carriage return and space padding, throttled by kRedrawEvery, and
 * ended with a newline when a download or extraction phase finishes. The private helpers take no
 * lock and rely on the caller holding mutex_.
 */
#include "console_window.h"

#include <algorithm>

#include "os/text.h"

namespace console {

namespace {

// Values outside the enum fall through to "Unknown".
const char* StateName(LauncherState state) {
    switch (state) {
        case LauncherState::Initializing: return "Initializing";
        case LauncherState::Downloading: return "Downloading";
        case LauncherState::Unzipping: return "Unzipping";
        case LauncherState::Ready: return "Ready";
        case LauncherState::Error: return "Error";
    }
    return "Unknown";
}

// Only these two phases measure progress, so only their lines are kept on screen when they end.
bool HasProgress(LauncherState state) {
    return state == LauncherState::Downloading || state == LauncherState::Unzipping;
}

}  // namespace

ConsoleWindow::ConsoleWindow(Output output, bool timestamps, Io io)
    : output_(output), timestamps_(timestamps), io_(std::move(io)), start_(io_.now()) {}

LauncherState ConsoleWindow::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void ConsoleWindow::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // In Lines form PrintLine records the state itself, printing "Initializing 0".
    if (output_ == Output::Lines) return PrintLine(LauncherState::Initializing, 0, L"");
    state_ = LauncherState::Initializing;
    percent_ = 0;
    if (output_ == Output::Terminal) Draw(true);
}

void ConsoleWindow::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (output_ == Output::Terminal) CloseLine();
}

void ConsoleWindow::UpdateProgress(LauncherState state, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeats are dropped; after Start has set Initializing 0, a report of Initializing 0 prints
    // nothing.
    if (state == state_ && percent == percent_) return;
    if (output_ == Output::Lines) return PrintLine(state, percent, L"");
    if (output_ == Output::Quiet) {
        state_ = state;
        percent_ = percent;
        return;
    }
    // A new state goes through EnterState, which resets both rate meters.
    if (state != state_) return EnterState(state, percent);
    percent_ = percent;
    // These percent samples feed the extraction's time-left estimate in Draw.
    if (state == LauncherState::Unzipping) percents_.Add(io_.now(), percent);
    Draw(false);
}

void ConsoleWindow::UpdateDownloadBytes(int64_t done, int64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Byte counts matter only on a terminal during the download; other forms ignore them.
    if (output_ != Output::Terminal || state_ != LauncherState::Downloading) return;
    // The first total, and a transfer that starts over, are shown at once.
    const bool news = total != total_ || done < done_;
    done_ = done;
    total_ = total;
    bytes_.Add(io_.now(), done);
    Draw(news);
}

void ConsoleWindow::ToErrorState(const std::wstring& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The same message twice is printed once; a different message prints again.
    if (state_ == LauncherState::Error && message == error_) return;
    error_ = message;
    if (output_ == Output::Lines) return PrintLine(LauncherState::Error, 0, message);
    if (output_ == Output::Terminal) {
        if (HasProgress(state_)) {
            // Where the transfer or the extraction stopped stays on screen.
            CloseLine();
        } else if (lineOpen_) {
            // Spaces wipe the unfinished line, so the message on standard error does not share a
            // row with stale text.
            Write(io_.out, "\r" + std::string(drawn_.size(), ' ') + "\r");
            lineOpen_ = false;
            drawn_.clear();
        }
    }
    state_ = LauncherState::Error;
    percent_ = 0;
    // Lines form returned above, so there the error reaches standard output only, through
    // PrintLine.
    Write(io_.err, "vmox-install: " + os::ToUtf8(message) + "\n");
}

void ConsoleWindow::ToReadyState() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == LauncherState::Ready) return;
    if (output_ == Output::Lines) return PrintLine(LauncherState::Ready, 100, L"");
    if (output_ == Output::Terminal) {
        if (HasProgress(state_)) CloseLine();
        std::string text = Stamp() + StateName(LauncherState::Ready);
        std::string line = "\r" + text;
        // Padding covers a longer line drawn before, e.g. a 30-character progress line under a
        // 5-character "Ready".
        if (text.size() < drawn_.size()) line.append(drawn_.size() - text.size(), ' ');
        Write(io_.out, line + "\n");
        lineOpen_ = false;
        drawn_.clear();
    }
    state_ = LauncherState::Ready;
    percent_ = 100;
}

std::string ConsoleWindow::Stamp() const {
    if (!timestamps_) return "";
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(io_.now() - start_);
    char stamp[32];
    // For example, 12345 ms since start gives "[12.345] ".
    std::snprintf(stamp, sizeof stamp, "[%lld.%03lld] ", static_cast<long long>(ms.count() / 1000),
                  static_cast<long long>(ms.count() % 1000));
    return stamp;
}

void ConsoleWindow::PrintLine(LauncherState state, int percent, const std::wstring& text) {
    state_ = state;
    percent_ = percent;
    std::string line = Stamp();
    line += StateName(state);
    line += " " + std::to_string(percent);
    if (!text.empty()) line += " " + os::ToUtf8(text);
    line += "\n";
    Write(io_.out, line);
}

void ConsoleWindow::EnterState(LauncherState state, int percent) {
    // A finished download or extraction keeps its line; the initialising
    // line is only replaced.
    if (HasProgress(state_)) CloseLine();
    state_ = state;
    percent_ = percent;
    // Resetting to -1 and 0 makes the next byte report count as a new transfer.
    done_ = -1;
    total_ = 0;
    bytes_.Reset();
    percents_.Reset();
    if (state == LauncherState::Unzipping) percents_.Add(io_.now(), percent);
    Draw(true);
}

void ConsoleWindow::Draw(bool force) {
    const Clock::time_point now = io_.now();
    // An unforced redraw within 200 ms of the last one is skipped, but only while a line is
    // already open.
    if (!force && lineOpen_ && now - lastDraw_ < kRedrawEvery) return;

    LineState line;
    line.state = StateName(state_);
    if (state_ == LauncherState::Downloading) {
        line.done = done_ < 0 ? 0 : done_;
        // The share of the bytes shown beside it (the sequence's own percent
        // is the same share, reported just before the bytes).
        line.percent = percent_ < 0 ? 0 : percent_;
        // The percent follows the bytes: 750 of 1000 gives 75, capped at 100.
        if (total_ > 0) line.percent = static_cast<int>(std::min<int64_t>(line.done * 100 / total_, 100));
        line.total = total_;
        line.bytesPerSecond = bytes_.Rate();
        if (total_ > 0 && line.bytesPerSecond > 0)
            line.secondsLeft = static_cast<double>(total_ - line.done) / line.bytesPerSecond;
    } else if (state_ == LauncherState::Unzipping) {
        line.percent = percent_ < 0 ? 0 : percent_;
        const double rate = percents_.Rate();
        // The rate is in percent per second: 40 percent left at 5 per second gives 8 seconds.
        if (rate > 0) line.secondsLeft = (100 - line.percent) / rate;
    }
    std::string text = Stamp() + FormatLine(line);
    // A line longer than the terminal would wrap, and "\r" would then
    // redraw only its last row.
    const int columns = io_.columns ? io_.columns() : 0;
    // With 80 columns the text is cut to 79 characters.
    if (columns > 1 && text.size() > static_cast<size_t>(columns - 1)) text.resize(static_cast<size_t>(columns - 1));
    // Unchanged text is not rewritten and does not reset the throttle.
    if (lineOpen_ && text == drawn_) return;
    lastDraw_ = now;
    std::string out = "\r" + text;
    if (text.size() < drawn_.size()) out.append(drawn_.size() - text.size(), ' ');
    Write(io_.out, out);
    drawn_ = text;
    lineOpen_ = true;
}

void ConsoleWindow::CloseLine() {
    if (!lineOpen_) return;
    // The forced redraw puts the latest values on screen before the line is ended.
    Draw(true);
    Write(io_.out, "\n");
    lineOpen_ = false;
    drawn_.clear();
}

void ConsoleWindow::Write(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

}  // namespace console
