// The install sequence's port: how a run reports its states, progress,
// errors and readiness, and asks for the login page. Every operation is
// called from the run's worker thread. The launcher's window (CMainDialog)
// implements it; the window-less tool and the tests implement it to watch
// the sequence.
#pragma once

#include <cstdint>
#include <string>

enum class LauncherState : int {
    Initializing = 0,
    Downloading = 1,
    Unzipping = 2,
    Ready = 3,
    Error = 4,
};

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    // Downloading or Unzipping with a percent 0..100; a no-op when both are unchanged.
    virtual void UpdateProgress(LauncherState state, int percent) = 0;
    // While downloading: the archive's bytes so far and the total the server
    // announced (0 when none is known yet), at every report of the transfer,
    // many times a second and also while no byte arrives. The window shows
    // only the percent; the window-less tool shows bytes and speed.
    virtual void UpdateDownloadBytes(int64_t done, int64_t total) {}
    // The error state with a numbered message; a no-op when already showing it.
    virtual void ToErrorState(const std::wstring& message) = 0;
    // The ready state; a no-op when already ready.
    virtual void ToReadyState() = 0;
    // Starts loading the login page ("EntryUrl").
    virtual void InitWebBrowser() = 0;
};
