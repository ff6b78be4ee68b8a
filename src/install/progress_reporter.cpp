/*
 * Passes the run's reports to the bound window, if there is one. Progress skips a state and
 * percent equal to the last ones sent; Error and Ready record their state with percent -1, so a
 * following Downloading or Unzipping report differs and goes through.
 */
#include "install/progress_reporter.h"

void ProgressReporter::Progress(LauncherState state, int percent) {
    if (!window_ || (shownState_ == state && shownPercent_ == percent)) return;
    shownState_ = state;
    shownPercent_ = percent;
    window_->UpdateProgress(state, percent);
}

void ProgressReporter::Bytes(int64_t done, int64_t total) {
    if (window_) window_->UpdateDownloadBytes(done, total);
}

void ProgressReporter::Error(const std::wstring& message) {
    shownState_ = LauncherState::Error;
    shownPercent_ = -1;
    if (window_) window_->ToErrorState(message);
}

void ProgressReporter::Ready() {
    shownState_ = LauncherState::Ready;
    shownPercent_ = -1;
    if (window_) window_->ToReadyState();
}

void ProgressReporter::InitWebBrowser() {
    if (window_) window_->InitWebBrowser();
}
