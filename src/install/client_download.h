// ClientDownload: brings the client archive of the configured version onto
// disk for one run and hands it to the installer. It decides what to do with
// an archive already there (extract it, resume it, or start afresh), runs
// the transfer (install/download_transfer.h) into the archive file through
// the resume store, keeps the break-point file current, checks the archive's
// checksum when one is configured, and ends with the installer's UnzipFile.
//
// Threads: Run on the run's worker. `stop` may be set from any thread; the
// transfer ends at its next progress report.
#pragma once

#include <atomic>

#include "install/archive_installer.h"
#include "install/config_source.h"
#include "install/install_settings.h"
#include "install/installed_client.h"
#include "install/piece_map.h"
#include "install/progress_reporter.h"
#include "install/resume_store.h"

class ClientDownload {
public:
    ClientDownload(const ConfigSource& config, const InstalledClient& client, ResumeStore& store,
                   ArchiveInstaller& installer, ProgressReporter& reporter, const TransferLimits& limits,
                   const std::atomic<bool>& stop)
        : config_(config), client_(client), store_(store), installer_(installer), reporter_(reporter),
          limits_(limits), stop_(stop) {}

    // True once the client is installed from the archive. A failure shows
    // its numbered error (a stop shows none) and leaves the archive resumable
    // where it can be.
    bool Run();

private:
    // The transfer over several connections (the range engine).
    bool RunRanges(const std::filesystem::path& archive, const std::wstring& url, const LocalClientVersion& remote,
                   const std::string& expectedSha, const PieceResume& saved, bool restart);
    // A complete archive: its checksum, the report, then the installer.
    bool Finish(const std::filesystem::path& archive, const std::string& expectedSha);

    const ConfigSource& config_;
    const InstalledClient& client_;
    ResumeStore& store_;
    ArchiveInstaller& installer_;
    ProgressReporter& reporter_;
    const TransferLimits& limits_;
    const std::atomic<bool>& stop_;
};
