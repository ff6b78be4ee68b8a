// CGameRemoteConfig: the install sequence's names for the rest of the
// launcher. It holds no sequence data of its own: each name reaches the
// current run (InstallSequence), the one the launcher's worker runs. A run
// made current stays so until the next one is, so that the save at close and
// the readers still find it after the worker has ended.
//
// Threads: any. Without a current run the readers give empty values and the
// save does nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "install/install_port.h"
#include "install/install_sequence.h"
#include "install/local_client_version.h"
#include "install/remote_config.h"

class CGameRemoteConfig {
public:
    static CGameRemoteConfig& GetInstance();

    // The run the names below reach.
    void SetCurrentRun(std::shared_ptr<InstallSequence> run);
    std::shared_ptr<InstallSequence> CurrentRun() const;

    // The worker routine: a new run with the launcher's settings, made
    // current, run to its end. Returns 0 in every case.
    int InitRemoteConfig(IMainWindow* window);

    // A configuration value; a missing key and an empty value both give "".
    std::wstring GetValue(RemoteConfigKey key) const;
    // The whole configuration map (empty before the fetch).
    std::shared_ptr<const RemoteConfigMap> RemoteConfigSnapshot() const;
    // No version file was found at the run's start (a first installation).
    bool noLocalClient() const;

    // The sequence's phases on the current run.
    bool FetchRemoteConfig(IMainWindow* window);
    bool DownLoadClient(IMainWindow* window);
    bool UnzipFile(const std::filesystem::path& archive, IMainWindow* window);
    bool OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window);
    void ReadLocalClientVersion();
    void CStringToLocalClientVersion(const std::wstring& text, LocalClientVersion& version);

    // Writes the break-point file from the current run's resume data.
    void SaveBreakPoint();
    // The value of a key in the install folder's break-point file.
    std::string ReadBreakPointValue(const std::string& key) const;

    // The window is going away: the current run stops.
    void RequestStop();

    // Paths in the install folder.
    static std::filesystem::path ArchivePath();
    static std::filesystem::path BreakPointPath();
    static std::filesystem::path VersionFilePath();

private:
    CGameRemoteConfig() = default;
    std::shared_ptr<InstallSequence> current_;
};
