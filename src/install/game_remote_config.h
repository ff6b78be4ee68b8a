// The install/update sequence and the process-wide values it works on: the
// remote configuration, the version records and the download's resume data.
//
// The sequence runs on one worker thread per launcher run and reaches the
// window only through IMainWindow. Other threads may read the configuration
// (GetValue), noLocalClient and save the break-point file at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "install/break_point.h"
#include "install/local_client_version.h"
#include "install/remote_config.h"
#include "install/install_port.h"

class ArchiveSink;

// Limits on the network: the launcher's behaviour with the defaults; tools
// and tests may shorten them.
struct TransferLimits {
    long configConnectSeconds = 15;
    long configTotalSeconds = 60;
    long downloadConnectSeconds = 30;
    // A download that receives no byte for this long fails (and stays resumable).
    long downloadStallSeconds = 60;
};

class CGameRemoteConfig {
public:
    static CGameRemoteConfig& GetInstance();

    // The worker routine. Takes the main window, returns 0 in every case.
    int InitRemoteConfig(IMainWindow* window);

    // A configuration value; a missing key and an empty value both give "".
    std::wstring GetValue(RemoteConfigKey key) const;

    // --- the sequence's phases (public for the tool and the tests) ---
    bool FetchRemoteConfig(IMainWindow* window);
    bool DownLoadClient(IMainWindow* window);
    bool UnzipFile(const std::filesystem::path& archive, IMainWindow* window);
    bool OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window);
    void CStringToLocalClientVersion(const std::wstring& text, LocalClientVersion& version);
    void ReadLocalClientVersion();

    // Writes the break-point file from the resume data. Callable from any
    // thread, also while a transfer runs: the archive is flushed first and the
    // saved offset never exceeds the bytes in the archive file.
    void SaveBreakPoint();
    // The value of a key in the install folder's break-point file.
    std::string ReadBreakPointValue(const std::string& key) const;

    // --- values for other components ---
    bool noLocalClient() const { return noLocalClient_.load(); }
    LocalClientVersion localClientVersion() const;
    std::wstring LauncherExeName() const;
    DownloadResumeState& resumeState() { return resume_; }
    // The whole configuration map (empty before the fetch).
    std::shared_ptr<const RemoteConfigMap> RemoteConfigSnapshot() const;

    // --- settings for the tool and tests ---
    // Fetch the configuration from this URL instead of the built-in one.
    void SetRemoteConfigUrl(const std::wstring& url);
    void SetTransferLimits(const TransferLimits& limits);
    // Forgets everything a run has set (tests and the tool run several sequences).
    void ResetForNewRun();

    // The window is going away: a transfer in progress aborts at its next
    // progress report, and no download starts after it.
    void RequestStop() { stopRequested_ = true; }
    void ClearStopRequest() { stopRequested_ = false; }
    bool StopRequested() const { return stopRequested_.load(); }

    // Paths in the install folder.
    static std::filesystem::path ArchivePath();
    static std::filesystem::path BreakPointPath();
    static std::filesystem::path VersionFilePath();
    std::filesystem::path LauncherCopyPath() const;

private:
    CGameRemoteConfig() = default;

    friend class ArchiveSink;
    friend struct DownloadCallbacks;

    // Progress towards the window, sent only when state or percent change.
    void ShowProgress(IMainWindow* window, LauncherState state, int percent);
    void ShowError(IMainWindow* window, const std::wstring& message);
    void ShowReady(IMainWindow* window);

    // Copies the running launcher into the install folder; true when copied.
    bool CopyLauncher();
    std::atomic<int> lastCopyError_{0};
    // Restores the resume data from the break-point file (offset clamped to the archive on disk).
    void RestoreResumeData();
    // Forget a partial archive that can never be completed.
    void DiscardArchive();

    std::shared_ptr<const RemoteConfigMap> remoteConfig_ = std::make_shared<RemoteConfigMap>();
    mutable std::mutex settingsMutex_;
    std::wstring configUrlOverride_;
    TransferLimits limits_;

    DownloadResumeState resume_;
    mutable std::mutex versionsMutex_;
    LocalClientVersion localClientVersion_;
    LocalClientVersion remoteClientVersion_;
    LocalClientVersion miniUpdateVersion_;
    std::atomic<bool> noLocalClient_{false};
    std::atomic<bool> stopRequested_{false};
    std::wstring launcherExeName_;

    // What the window was last told, so it is redrawn only on a change.
    LauncherState shownState_ = LauncherState::Initializing;
    int shownPercent_ = -1;

    std::mutex saveMutex_;
    // The archive being written, if any (guarded by sinkMutex_).
    std::mutex sinkMutex_;
    ArchiveSink* activeSink_ = nullptr;
};
