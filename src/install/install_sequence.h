// InstallSequence: one run of the install/update sequence and its object
// graph. A run (the launcher's worker, one tool invocation, one test) builds
// one, runs it and drops it; nothing of it survives into the next run.
//
// It owns, each for this run only:
// - the settings (configuration URL, network limits) and the stop flag;
// - ProgressReporter: the run's window, told only what changed;
// - ConfigSource: the configuration document;
// - ResumeStore: the download's resume data and the break-point file;
// - InstalledClient: the version file, the configured versions, the
//   launcher's name and copy;
// - ArchiveInstaller: extraction and the finishing steps;
// - ClientDownload: the resume decision and the transfer.
//
// Threads: Run and the phases run on one worker thread. RequestStop,
// SaveBreakPoint and the readers (config(), client().noLocalClient(), ...)
// may be called from any thread while it runs.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "install/archive_installer.h"
#include "install/client_download.h"
#include "install/config_source.h"
#include "install/install_port.h"
#include "install/install_settings.h"
#include "install/installed_client.h"
#include "install/progress_reporter.h"
#include "install/resume_store.h"

class InstallSequence {
public:
    explicit InstallSequence(InstallSettings settings = {});
    InstallSequence(const InstallSequence&) = delete;
    InstallSequence& operator=(const InstallSequence&) = delete;

    // The whole sequence, reporting to `window`: the resume data, the
    // configuration, the versions, then nothing to do, or the download and
    // the installation. Returns 0 in every case.
    int InitRemoteConfig(IMainWindow* window);

    // The phases on their own, reporting to `window` (the tool and tests).
    bool FetchRemoteConfig(IMainWindow* window);
    bool DownLoadClient(IMainWindow* window);
    bool UnzipFile(const std::filesystem::path& archive, IMainWindow* window);
    bool OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window);

    // The window is going away: a fetch or transfer in progress ends at its
    // next progress report, and no download starts after it.
    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_.load(); }

    // Writes the break-point file from the resume data (any thread).
    void SaveBreakPoint() { resume_.Save(); }
    std::wstring GetValue(RemoteConfigKey key) const { return config_.GetValue(key); }
    std::filesystem::path LauncherCopyPath() const { return client_.LauncherCopyPath(); }

    // Settings for this run, before it starts (the tool and tests).
    const InstallSettings& settings() const { return settings_; }
    void SetRemoteConfigUrl(const std::wstring& url) { settings_.configUrl = url; }
    void SetTransferLimits(const TransferLimits& limits) { settings_.limits = limits; }

    ConfigSource& config() { return config_; }
    const ConfigSource& config() const { return config_; }
    ResumeStore& resume() { return resume_; }
    InstalledClient& client() { return client_; }
    const InstalledClient& client() const { return client_; }

private:
    InstallSettings settings_;
    std::atomic<bool> stop_{false};
    ProgressReporter reporter_;
    ConfigSource config_;
    ResumeStore resume_;
    InstalledClient client_;
    ArchiveInstaller installer_;
    ClientDownload download_;
};
