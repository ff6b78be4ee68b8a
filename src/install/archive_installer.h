// ArchiveInstaller: puts a downloaded client archive in place for one run:
// the extraction into the client folder (ArchiveExtraction, on several
// workers), then the finishing steps: the archive's removal, the uninstall
// entry, the launcher's copy and its shortcuts, the version file last, and
// the ready state.
//
// Threads: the run's worker (the extraction's own workers report through it).
#pragma once

#include <filesystem>

#include "install/config_source.h"
#include "install/installed_client.h"
#include "install/progress_reporter.h"

class ArchiveInstaller {
public:
    ArchiveInstaller(const ConfigSource& config, InstalledClient& client, ProgressReporter& reporter)
        : config_(config), client_(client), reporter_(reporter) {}

    // The extraction alone. True when every entry was extracted.
    bool OnUnzipFile(const std::filesystem::path& archive);
    // The extraction and the finishing steps; a failed extraction shows
    // "解压失败" and leaves the installation's records as they were.
    bool UnzipFile(const std::filesystem::path& archive);

private:
    const ConfigSource& config_;
    InstalledClient& client_;
    ProgressReporter& reporter_;
};
