// ProgressReporter: the run's window, told only what changed. It keeps what
// the window was last told, so that the same state and percent are not sent
// twice. One per run; called from the run's worker thread only (the
// transfer's callbacks run there too).
#pragma once

#include <cstdint>
#include <string>

#include "install/install_port.h"

class ProgressReporter {
public:
    // The window the next reports go to (null: reports are dropped, the
    // state is still kept).
    void Bind(IMainWindow* window) { window_ = window; }
    IMainWindow* window() const { return window_; }

    // Downloading or Unzipping with a percent; sent only when either changed.
    void Progress(LauncherState state, int percent);
    // The archive's bytes so far and the announced total (0: not known).
    void Bytes(int64_t done, int64_t total);
    void Error(const std::wstring& message);
    void Ready();
    void InitWebBrowser();

private:
    IMainWindow* window_ = nullptr;
    LauncherState shownState_ = LauncherState::Initializing;
    int shownPercent_ = -1;
};
