// InstalledClient: the records of the installed client for one run: the
// version file in the client folder, the versions the configuration names,
// the launcher's own name and its copy in the install folder.
//
// Threads: the run's worker reads and writes; the version values and
// noLocalClient may be read from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "install/local_client_version.h"

class InstalledClient {
public:
    // "game_client_version.txt" in the client folder.
    static std::filesystem::path VersionFilePath();
    // Parses a version text, logging it first.
    static void CStringToLocalClientVersion(const std::wstring& text, LocalClientVersion& version);

    // Reads the version file's first line; a missing file marks a first
    // installation (noLocalClient).
    void ReadLocalClientVersion();
    // Writes the version file last, with the configured text as it stands,
    // through a temporary file renamed over the old one. False when it could
    // not be written whole (a full disk): the old file is then unchanged.
    bool WriteVersionFile(const std::string& text);

    bool noLocalClient() const { return noLocalClient_.load(); }
    LocalClientVersion local() const;
    LocalClientVersion remote() const;
    LocalClientVersion mini() const;
    void SetRemote(const LocalClientVersion& v);
    void SetMini(const LocalClientVersion& v);

    // The launcher's file name without ".exe" ("vmox" unless a platform named it).
    std::wstring LauncherExeName() const;
    void SetLauncherExeName(const std::wstring& name);
    // "<install folder>\<LauncherExeName>.exe".
    std::filesystem::path LauncherCopyPath() const;
    // Copies the running launcher there; true when copied. Fails when the
    // launcher runs from its own copy (source and target are the same file).
    bool CopyLauncher();
    int lastCopyError() const { return lastCopyError_.load(); }

private:
    mutable std::mutex mutex_;
    LocalClientVersion local_;
    LocalClientVersion remote_;
    LocalClientVersion mini_;
    std::wstring launcherExeName_;
    std::atomic<bool> noLocalClient_{false};
    std::atomic<int> lastCopyError_{0};
};
