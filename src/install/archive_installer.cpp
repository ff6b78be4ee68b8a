// Extraction of the client archive into the client folder, and the steps
// that complete an installation after it.
#include "install/archive_installer.h"

#include <map>
#include <system_error>
#include <vector>

#include "app/app_context.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/archive_extraction.h"
#include "install/entry_writer.h"
#include "install/records.h"
#include "install/zip_directory.h"
#include "os/error.h"
#include "os/file.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kOnUnzip[] = "CGameRemoteConfig::OnUnzipFile";
constexpr char kUnzip[] = "CGameRemoteConfig::UnzipFile";

}  // namespace

int ArchiveInstaller::RemoveLeftTemporaries(const std::filesystem::path& folder) {
    std::vector<os::FolderEntry> entries;
    if (!os::ListFolder(folder, entries)) return 0;
    int removed = 0;
    for (const os::FolderEntry& e : entries) {
        if (e.link) continue;
        if (e.folder) {
            removed += RemoveLeftTemporaries(e.path);
        } else if (EntryWriter::IsTemporaryName(PathText::ToText(e.path.filename())) && os::RemoveFile(e.path)) {
            ++removed;
        }
    }
    return removed;
}

bool ArchiveInstaller::OnUnzipFile(const std::filesystem::path& archive) {
    LOG_INFO_AS(kOnUnzip, Util::FormatBuffer(256, L"unzip file:%s begin", PathText::ToText(archive)));
    WebLogger::GetInstance().Log(L"game unzip start");

    // An archive with no entries (only its end record) opens too.
    Zip::Directory directory;
    std::wstring why;
    if (!directory.OpenFile(archive, why)) {
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"zipfile is NULL! (%s)", why));
        return false;
    }

    // A run killed during its extraction leaves its temporary files behind.
    if (const int left = RemoveLeftTemporaries(App::ClientPath())) {
        LOG_INFO_AS(kOnUnzip, Util::Format(L"%d temporary files of an earlier extraction removed", left));
    }

    // The entries go to all cores; the window hears of each finished one.
    ArchiveExtraction extraction(archive, App::ClientPath(), ArchiveExtraction::DefaultWorkers(),
                                 [&](int percent) { reporter_.Progress(LauncherState::Unzipping, percent); });
    if (!extraction.Run(directory)) return false;

    LOG_INFO_AS(kOnUnzip, L"unzip is finish!");
    WebLogger::GetInstance().LogEvent(6);
    WebLogger::GetInstance().Log(L"game unzip success");
    return true;
}

bool ArchiveInstaller::UnzipFile(const std::filesystem::path& archive) {
    if (!OnUnzipFile(archive)) {
        reporter_.Error(L"解压失败");
        LOG_INFO_AS(kUnzip, L"unzip is error!");
        WebLogger::GetInstance().Log(L"game unzip failed");
        return false;
    }
    std::optional<ClientManifest> manifest(std::in_place);
    if (!ManifestOf(archive, App::ClientPath(), *manifest)) {
        LOG_ERROR_AS(kUnzip, L"the client's manifest cannot be made: the archive cannot be read");
        manifest.reset();
    }
    os::RemoveFile(archive);
    return Finish(std::move(manifest));
}

std::string ArchiveInstaller::ConfiguredVersion() const { return os::ToAnsi(config_.Value(L"ClientVersion")); }

bool ArchiveInstaller::ManifestOf(const std::filesystem::path& archive, const std::filesystem::path& clientFolder,
                                  ClientManifest& manifest) {
    manifest.files.clear();
    Zip::Directory directory;
    std::wstring why;
    if (!directory.OpenFile(archive, why)) return false;
    std::map<std::string, size_t> at;
    for (uint64_t i = 0; i < directory.Count(); ++i) {
        Zip::Entry entry;
        if (!directory.Next(entry, why)) return false;
        if (entry.IsFolder()) continue;
        ManifestFile file;
        file.name = entry.name;
        file.size = entry.size;
        file.crc = entry.crc;
        const std::filesystem::path target = ClientManifest::Target(clientFolder, entry.name);
        if (target.empty() || !ClientManifest::ModifiedTime(target, file.modified)) continue;
        auto [it, added] = at.emplace(entry.name, manifest.files.size());
        if (added) {
            manifest.files.push_back(std::move(file));
        } else {
            manifest.files[it->second] = std::move(file);
        }
    }
    return true;
}

bool ArchiveInstaller::Finish(std::optional<ClientManifest> manifest) {
    Records::SetRegistries(App::InstallPath(), client_.LauncherExeName());

    LOG_INFO_AS(kUnzip, PathText::ToText(os::ExecutablePath()));
    if (client_.CopyLauncher()) {
        Records::CreateShortcuts(App::InstallPath(), client_.LauncherExeName());
    } else {
        LOG_ERROR_AS(kUnzip, Util::Format(L"CopyFile ret:%d", client_.lastCopyError()));
    }

    // The manifest before the version file: a kill between the two leaves
    // the new manifest with the old version, which the next run's update
    // reads as it reads any other.
    const std::string version = ConfiguredVersion();
    if (!manifest) {
        os::RemoveFile(ClientManifest::Path());
    } else {
        manifest->version = version;
        while (!manifest->version.empty() &&
               (manifest->version.back() == '\r' || manifest->version.back() == '\n' || manifest->version.back() == ' ')) {
            manifest->version.pop_back();
        }
        if (!manifest->Save(ClientManifest::Path())) {
            LOG_ERROR_AS(kUnzip, L"the client's manifest cannot be written: " + PathText::ToText(ClientManifest::Path()));
        }
    }

    // The value exactly as configured (a carriage return included). A disk
    // that filled up ends here in the error state, never in ready, with the
    // old version file as it was: the next start finishes the job.
    if (!client_.WriteVersionFile(version)) {
        LOG_ERROR_AS(kUnzip, Util::Format(L"the version file cannot be written (system error %ld)", os::LastErrorCode()));
        reporter_.Error(L"解压失败");
        WebLogger::GetInstance().Log(L"game unzip failed");
        return false;
    }

    reporter_.Ready();
    LOG_INFO_AS(kUnzip, L"unzip is finish!");
    return true;
}
