// ArchiveInstaller: puts a downloaded client archive in place for one run:
// the extraction into the client folder (ArchiveExtraction, on several
// workers), then the finishing steps: the archive's removal, the uninstall
// entry, the launcher's copy and its shortcuts, the client's manifest
// (install/client_manifest.h), the version file last, and the ready state.
// The entry-level update ends with the same finishing steps (Finish).
//
// Threads: the run's worker (the extraction's own workers report through it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "install/client_manifest.h"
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

    // The finishing steps after the client's files are in place: the
    // uninstall entry, the launcher's copy and shortcuts, the manifest
    // (its version set here; none: an old one is removed), the version file
    // last, the ready state.
    bool Finish(std::optional<ClientManifest> manifest);
    // The manifest of an archive's entries as now installed (their files'
    // times read from the client folder); a later entry of a name replaces
    // an earlier one, as the extraction does. False when the archive cannot
    // be read.
    static bool ManifestOf(const std::filesystem::path& archive, const std::filesystem::path& clientFolder,
                           ClientManifest& manifest);
    // Removes the temporary files that an extraction or update killed midway
    // left in the folder (links are not followed). Returns how many went.
    static int RemoveLeftTemporaries(const std::filesystem::path& folder);
    // The configured version's text, as the version file and the manifest have it.
    std::string ConfiguredVersion() const;

private:
    const ConfigSource& config_;
    InstalledClient& client_;
    ProgressReporter& reporter_;
};
