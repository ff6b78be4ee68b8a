// vmox-install's stand-in for the launcher's window: what the install
// sequence shows, written to the console in one of three forms.
//
//   Lines     one line per change, "<state> <percent>[ <text>]" on standard
//             output (scripts, tests and the benchmarks read these; the form
//             stays as it is);
//   Terminal  one progress line, redrawn in place: state, percent, bytes
//             done and total, the speed over the last few seconds and the
//             time left; a finished download or extraction keeps its line;
//             errors go to standard error;
//   Quiet     nothing but errors, on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "progress_meter.h"
#include "install/install_port.h"

namespace console {

enum class Output { Lines, Terminal, Quiet };

// Where the window writes and what it asks of the terminal (tests give
// their own).
struct Io {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The terminal's width; 0 when not known (the line is not cut).
    std::function<int()> columns = [] { return 0; };
};

class ConsoleWindow : public IMainWindow {
public:
    ConsoleWindow(Output output, bool timestamps, Io io = Io());

    // The first state, before the sequence runs.
    void Start();
    // The run is over: a progress line still open gets its line end.
    void Finish();

    void UpdateProgress(LauncherState state, int percent) override;
    void UpdateDownloadBytes(int64_t done, int64_t total) override;
    void ToErrorState(const std::wstring& message) override;
    void ToReadyState() override;
    void InitWebBrowser() override {}

    LauncherState state() const;

    // The shortest time between two redraws of the progress line.
    static constexpr std::chrono::milliseconds kRedrawEvery{200};

private:
    void PrintLine(LauncherState state, int percent, const std::wstring& text);
    std::string Stamp() const;
    // Terminal form: enter a new state (ending the line of a finished phase).
    void EnterState(LauncherState state, int percent);
    void Draw(bool force);
    // Ends the open progress line, if any, with its last state drawn.
    void CloseLine();
    void Write(std::FILE* to, const std::string& text);

    const Output output_;
    const bool timestamps_;
    Io io_;
    const Clock::time_point start_;

    mutable std::mutex mutex_;
    LauncherState state_ = LauncherState::Initializing;
    int percent_ = -1;
    std::wstring error_;

    // Terminal form.
    int64_t done_ = -1;
    int64_t total_ = 0;
    RateMeter bytes_;
    RateMeter percents_;
    bool lineOpen_ = false;
    // The text on screen while the line is open.
    std::string drawn_;
    Clock::time_point lastDraw_{};
};

}  // namespace console
