// EntryUpdate: the update that fetches only the entries the installed client
// lacks, the repair of an installed client, and its verification, for one
// run. It reads the new archive's directory from the server
// (RemoteDirectory), finds what is in place (ClientScan, with the manifest),
// fetches and places the rest (EntryPatch over a RangeFetch) and ends with the
// installer's finishing steps (ArchiveInstaller::Finish).
//
// Contract.
// - Run, on the download path: Updated when the client is now the
//   configured version (the ready state shown); FullDownload when the whole
//   archive has to be downloaded as before: no client installed (no version
//   file, or neither a manifest nor any file beside the version file), an
//   archive download under way, a configured ClientSha256 (which only the
//   whole archive can be checked against), the server refusing ranges, a directory that does
//   not hold together or entries that do not match it, or needed bytes above
//   FullShare of the archive. Stopped on a stop; Failed when the network or
//   the disk failed (the numbered error shown; files already placed stay,
//   and the next start goes on from there). The files of the old client that
//   the new archive lacks stay. The log names the path taken and, when
//   updated, the entries fetched, the bytes fetched and the bytes saved.
// - CheckKept, on the branch that keeps the installed client: a stat of
//   every file in the manifest; missing files and files of another size are
//   fetched from the installed version's archive. Files of the recorded size
//   are left as they are (the game may rewrite them). A repair that cannot
//   be done is logged and nothing else happens.
// - Verify and Repair (the tool): every file's size and CRC-32 against the
//   manifest; Repair fetches the damaged ones from the installed version's
//   archive.
// - The window hears Downloading with the share of the needed bytes, then
//   the finishing steps' states.
// - Runs on the run's worker; the stop flag may be set from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/archive_installer.h"
#include "install/client_manifest.h"
#include "install/config_source.h"
#include "install/install_settings.h"
#include "install/installed_client.h"
#include "install/progress_reporter.h"
#include "install/range_fetch.h"

class EntryUpdate {
public:
    // Above this share of the archive's bytes, the whole archive is downloaded.
    static constexpr double FullShare = 0.6;

    enum class Outcome { Updated, FullDownload, Stopped, Failed };

    EntryUpdate(const ConfigSource& config, const InstalledClient& client, ArchiveInstaller& installer,
                ProgressReporter& reporter, const TransferLimits& limits, const std::atomic<bool>& stop)
        : config_(config), client_(client), installer_(installer), reporter_(reporter), limits_(limits),
          stop_(stop) {}

    Outcome Run();
    void CheckKept();

    struct Check {
        bool manifestRead = false;
        std::wstring why;              // why there is no manifest
        std::vector<std::string> missing;
        std::vector<std::string> damaged;
        bool Whole() const { return manifestRead && missing.empty() && damaged.empty(); }
    };
    Check Verify();
    // True when every damaged file was put back.
    bool Repair(std::wstring& why);

    // The range transport: libcurl's, unless a test gives its own (for the URL given).
    using FetchFactory = std::function<std::unique_ptr<RangeFetch>(const std::string& url)>;
    void SetFetchFactory(FetchFactory factory) { factory_ = std::move(factory); }

private:
    std::unique_ptr<RangeFetch> NewFetch(const std::string& url) const;
    // Fetches the manifest's files at these indexes from the installed
    // version's archive and records their new times in the manifest file.
    bool RepairFiles(ClientManifest& manifest, const std::vector<size_t>& which, std::wstring& why);
    void ShowProgress(uint64_t done, uint64_t total);

    const ConfigSource& config_;
    const InstalledClient& client_;
    ArchiveInstaller& installer_;
    ProgressReporter& reporter_;
    const TransferLimits& limits_;
    const std::atomic<bool>& stop_;
    FetchFactory factory_;
};
