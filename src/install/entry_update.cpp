// The entry-level update, the repair and the verification (see install/entry_update.h).
#include "install/entry_update.h"

#include <algorithm>
#include <map>

#include "app/app_context.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/archive_url.h"
#include "install/client_scan.h"
#include "install/entry_patch.h"
#include "install/range_engine.h"
#include "install/remote_config.h"
#include "install/remote_directory.h"
#include "install/resume_store.h"
#include "os/file.h"
#include "os/text.h"

namespace {
constexpr char kUpdate[] = "CGameRemoteConfig::UpdateEntries";
constexpr char kRepair[] = "CGameRemoteConfig::RepairClient";

// The work file lives in the install folder, outside the client folder.
std::filesystem::path WorkFile() { return App::InstallPath() / "vmox-update.part"; }

// Casts for the %llu formats.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Before any body byte: the entries' packed bytes (the work file) and their
// unpacked sizes must fit on the client folder's volume.
bool RoomFor(const RemoteDirectory& directory, const std::vector<size_t>& wanted, uint64_t packed, std::wstring& why) {
    // Needed space is the packed bytes written to the work file plus every wanted entry's unpacked
    // size. Example: 10 MB packed plus 30 MB unpacked, with 35 MB free, fails.
    uint64_t needed = packed;
    for (size_t i : wanted) needed += directory.entries()[i].size;
    uint64_t free = 0;
    // When free space cannot be read, the check passes.
    if (!os::FreeSpace(App::ClientPath(), &free) || needed <= free) return true;
    why = Util::Format(L"not enough disk space: the update needs %llu bytes, %llu are free", U(needed), U(free));
    return false;
}

// True when the client folder holds anything besides the version file: a
// version file alone has nothing an update could keep.
bool HasClientFiles(const std::filesystem::path& folder, const std::filesystem::path& versionFile) {
    std::error_code ec;
    // An iteration error ends the loop. A missing or unreadable folder therefore counts as holding
    // nothing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != versionFile.filename()) return true;
    }
    return false;
}
}  // namespace

std::unique_ptr<RangeFetch> EntryUpdate::NewFetch(const std::string& url) const {
    // A factory, when set, replaces the range engine.
    if (factory_) return factory_(url);
    return std::make_unique<EngineRangeFetch>(url, limits_, stop_, limits_.downloadConnections);
}

void EntryUpdate::ShowProgress(uint64_t done, uint64_t total) {
    // A total of 0 shows 100%. Otherwise 250 of 1000 gives 25, capped at 100.
    const int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done * 100 / total, 100));
    reporter_.Progress(LauncherState::Downloading, percent);
    reporter_.Bytes(static_cast<int64_t>(done), static_cast<int64_t>(total));
}

EntryUpdate::Outcome EntryUpdate::Run() {
    // Every path that does not end in Updated, Stopped or Failed returns FullDownload. The checks
    // run from the cheapest local tests to the remote directory and the size of the plan.
    if (client_.noLocalClient() ||
        (!os::PathExists(ClientManifest::Path()) &&
         !HasClientFiles(App::ClientPath(), InstalledClient::VersionFilePath()))) {
        LOG_INFO_AS(kUpdate, L"no client is installed: the whole archive is downloaded");
        return Outcome::FullDownload;
    }
    // An archive left by a full download is finished rather than dropped.
    if (os::PathExists(ResumeStore::ArchivePath())) {
        LOG_INFO_AS(kUpdate, L"an archive download is under way: it is completed");
        return Outcome::FullDownload;
    }
    const std::wstring configured = config_.Value(L"ClientDownloadUrl");
    const std::wstring version = config_.Value(L"ClientVersion");
    if (configured.empty() || version.empty()) return Outcome::FullDownload;
    // A configured checksum names the whole archive: only the whole archive can be checked against it.
    if (!config_.Value(RemoteConfig::ClientSha256Key).empty()) {
        LOG_INFO_AS(kUpdate, L"the archive's checksum is configured: the whole archive is downloaded");
        return Outcome::FullDownload;
    }
    const std::wstring url = ClientArchiveUrl(configured, version);
    LOG_INFO_AS(kUpdate, L"reading the directory of " + url);

    std::unique_ptr<RangeFetch> fetch = NewFetch(os::ToAnsi(url));
    RemoteDirectory directory;
    std::wstring why;
    // Any read result other than Read or Stopped falls back to the whole archive.
    switch (directory.Read(*fetch, why)) {
        case RemoteDirectory::Result::Read: break;
        case RemoteDirectory::Result::Stopped: return Outcome::Stopped;
        default:
            LOG_INFO_AS(kUpdate, L"the whole archive is downloaded: " + why);
            return Outcome::FullDownload;
    }
    if (stop_.load()) return Outcome::Stopped;

    ClientManifest manifest;
    std::wstring noManifest;
    const bool haveManifest = manifest.Load(ClientManifest::Path(), noManifest);
    if (!haveManifest) LOG_INFO_AS(kUpdate, L"every installed file is read: " + noManifest);
    ClientScan scan(App::ClientPath(), stop_);
    // Without a manifest, the scan gets null and checks every installed file against the
    // directory.
    const std::vector<bool> present = scan.Present(directory.entries(), haveManifest ? &manifest : nullptr);
    if (stop_.load()) return Outcome::Stopped;
    std::vector<size_t> wanted;
    uint64_t wantedFiles = 0;
    for (size_t i = 0; i < directory.entries().size(); ++i) {
        const Zip::Entry& entry = directory.entries()[i];
        // A folder entry is wanted when its folder is missing or its name is refused. Folders are
        // not counted in wantedFiles.
        if (entry.IsFolder()) {
            std::string name = entry.name;
            name.pop_back();
            const std::filesystem::path folder = ClientManifest::Target(App::ClientPath(), name);
            if (folder.empty() || !os::IsFolder(folder)) wanted.push_back(i);
        } else if (!present[i]) {
            wanted.push_back(i);
            ++wantedFiles;
        }
    }
    const std::vector<PatchGroup> plan = EntryPatch::Plan(directory, wanted);
    const uint64_t needed = EntryPatch::Bytes(plan);
    LOG_INFO_AS(kUpdate, Util::Format(L"%llu of %llu entries to fetch, %llu of %llu bytes (%llu files read to check them)",
                                      U(wanted.size()), U(directory.entries().size()), U(needed),
                                      U(directory.archiveSize()), U(scan.filesRead())));
    // Falls back when the plan's bytes exceed FullShare of the whole archive.
    if (static_cast<double>(needed) > FullShare * static_cast<double>(directory.archiveSize())) {
        LOG_INFO_AS(kUpdate, L"the changed entries make up most of the archive: the whole archive is downloaded");
        return Outcome::FullDownload;
    }

    // No room is an error shown to the user, not a fallback to the whole archive, which would need
    // more room.
    if (!RoomFor(directory, wanted, needed, why)) {
        LOG_ERROR_AS(kUpdate, why);
        reporter_.Error(L"更新失败,请检查网络:104");
        return Outcome::Failed;
    }
    // A run killed during an update leaves its temporary files behind.
    if (const int left = ArchiveInstaller::RemoveLeftTemporaries(App::ClientPath())) {
        LOG_INFO_AS(kUpdate, Util::Format(L"%d temporary files of an earlier run removed", left));
    }
    EntryPatch patch(App::ClientPath(), WorkFile(), *fetch, stop_,
                     [this](uint64_t done, uint64_t total) { ShowProgress(done, total); });
    const EntryPatch::Result put = patch.Put(directory, plan, why);
    // A refusal or a bad entry falls back to the whole archive. A failure shows the numbered error
    // instead.
    switch (put) {
        case EntryPatch::Result::Done: break;
        case EntryPatch::Result::Stopped:
            LOG_INFO_AS(kUpdate, L"the update stopped: the launcher is closing");
            return Outcome::Stopped;
        case EntryPatch::Result::Refused:
        case EntryPatch::Result::BadEntry:
            LOG_INFO_AS(kUpdate, L"the whole archive is downloaded: " + why);
            return Outcome::FullDownload;
        case EntryPatch::Result::Failed:
            LOG_ERROR_AS(kUpdate, L"the update failed: " + why);
            reporter_.Error(L"更新失败,请检查网络:104");
            return Outcome::Failed;
    }
    const uint64_t fetched = fetch->BytesReceived();
    // Saved bytes are clamped at 0 when more was fetched than the archive holds.
    LOG_INFO_AS(kUpdate, Util::Format(L"entry-level update: %llu entries fetched (%llu files) in %llu requests, "
                                      L"%llu bytes fetched, %llu bytes saved",
                                      U(wanted.size()), U(wantedFiles), U(fetch->Requests()), U(fetched),
                                      U(directory.archiveSize() > fetched ? directory.archiveSize() - fetched : 0)));

    // The manifest of the new version, with the installed files' times.
    ClientManifest next;
    // The new manifest lists each file entry whose target exists with a readable modified time,
    // both fetched and kept files. Entries without a time are left out.
    for (const Zip::Entry& entry : directory.entries()) {
        if (entry.IsFolder()) continue;
        ManifestFile file{entry.name, entry.size, entry.crc, 0};
        const std::filesystem::path target = ClientManifest::Target(App::ClientPath(), entry.name);
        if (target.empty() || !ClientManifest::ModifiedTime(target, file.modified)) continue;
        next.files.push_back(std::move(file));
    }
    reporter_.Progress(LauncherState::Unzipping, 100);
    if (!installer_.Finish(std::move(next))) return Outcome::Failed;
    return Outcome::Updated;
}

// The archive is that of the manifest's version, not the configured one. Each requested file must
// appear in it with the same size and CRC-32, or the repair fails before any fetch.
bool EntryUpdate::RepairFiles(ClientManifest& manifest, const std::vector<size_t>& which, std::wstring& why) {
    const std::wstring configured = config_.Value(L"ClientDownloadUrl");
    if (configured.empty() || manifest.version.empty()) {
        why = L"no archive address for the installed version";
        return false;
    }
    const std::wstring url = ClientArchiveUrl(configured, os::FromAnsi(manifest.version));
    LOG_INFO_AS(kRepair, L"reading the directory of " + url);
    std::unique_ptr<RangeFetch> fetch = NewFetch(os::ToAnsi(url));
    RemoteDirectory directory;
    if (directory.Read(*fetch, why) != RemoteDirectory::Result::Read) return false;
    std::map<std::string, size_t> byName;
    // When a name appears twice, the last index is kept.
    for (size_t i = 0; i < directory.entries().size(); ++i) byName[directory.entries()[i].name] = i;
    std::vector<size_t> wanted;
    for (size_t k : which) {
        const ManifestFile& file = manifest.files[k];
        auto it = byName.find(file.name);
        if (it == byName.end() || directory.entries()[it->second].size != file.size ||
            directory.entries()[it->second].crc != file.crc) {
            why = L"the installed version's archive does not hold " + os::FromAnsi(file.name);
            return false;
        }
        wanted.push_back(it->second);
    }
    const std::vector<PatchGroup> plan = EntryPatch::Plan(directory, wanted);
    if (!RoomFor(directory, wanted, EntryPatch::Bytes(plan), why)) return false;
    EntryPatch patch(App::ClientPath(), WorkFile(), *fetch, stop_,
                     [this](uint64_t done, uint64_t total) { ShowProgress(done, total); });
    if (patch.Put(directory, plan, why) != EntryPatch::Result::Done) {
        // A stop leaves why empty, so it is named here.
        if (why.empty()) why = L"stopped";
        return false;
    }
    LOG_INFO_AS(kRepair, Util::Format(L"%llu files repaired: %llu bytes fetched in %llu requests", U(which.size()),
                                      U(fetch->BytesReceived()), U(fetch->Requests())));
    // Times are refreshed so later checks match the repaired files. A failed time read or manifest
    // save is only logged, and the repair still succeeds.
    for (size_t k : which) {
        ManifestFile& file = manifest.files[k];
        const std::filesystem::path target = ClientManifest::Target(App::ClientPath(), file.name);
        ClientManifest::ModifiedTime(target, file.modified);
    }
    if (!manifest.Save(ClientManifest::Path())) LOG_ERROR_AS(kRepair, L"the client's manifest cannot be written");
    return true;
}

// Only files the scan finds missing or cut are repaired. The outcome is logged, not returned.
void EntryUpdate::CheckKept() {
    ClientManifest manifest;
    std::wstring why;
    if (!manifest.Load(ClientManifest::Path(), why)) {
        LOG_INFO_AS(kRepair, L"the installed client is not checked: " + why);
        return;
    }
    ClientScan scan(App::ClientPath(), stop_);
    const std::vector<size_t> lost = scan.MissingOrCut(manifest);
    if (lost.empty()) return;
    for (size_t k : lost) LOG_INFO_AS(kRepair, L"missing or cut: " + os::FromAnsi(manifest.files[k].name));
    if (!RepairFiles(manifest, lost, why)) {
        LOG_ERROR_AS(kRepair, Util::Format(L"%llu missing or cut files could not be repaired: %s", U(lost.size()), why));
    }
}

EntryUpdate::Check EntryUpdate::Verify() {
    Check check;
    ClientManifest manifest;
    // Without a manifest, manifestRead stays false and check.why says why.
    if (!manifest.Load(ClientManifest::Path(), check.why)) return check;
    check.manifestRead = true;
    ClientScan scan(App::ClientPath(), stop_);
    for (size_t k : scan.Damaged(manifest)) {
        const ManifestFile& file = manifest.files[k];
        const std::filesystem::path target = ClientManifest::Target(App::ClientPath(), file.name);
        std::error_code ec;
        (target.empty() || !std::filesystem::exists(target, ec) ? check.missing : check.damaged).push_back(file.name);
    }
    return check;
}

bool EntryUpdate::Repair(std::wstring& why) {
    ClientManifest manifest;
    if (!manifest.Load(ClientManifest::Path(), why)) return false;
    ClientScan scan(App::ClientPath(), stop_);
    const std::vector<size_t> damaged = scan.Damaged(manifest);
    // Nothing damaged is a success with no fetch.
    if (damaged.empty()) return true;
    for (size_t k : damaged) LOG_INFO_AS(kRepair, L"damaged or missing: " + os::FromAnsi(manifest.files[k].name));
    if (!RepairFiles(manifest, damaged, why)) {
        LOG_ERROR_AS(kRepair, L"the repair failed: " + why);
        return false;
    }
    return true;
}
