// Extraction of the client archive into the client folder, and the steps
// that complete an installation after it.
#include "install/archive_installer.h"

#include <system_error>
#include <vector>

#include "app/app_context.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/archive_extraction.h"
#include "install/entry_writer.h"
#include "install/records.h"
#include "install/zip_directory.h"
#include "os/file.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kOnUnzip[] = "CGameRemoteConfig::OnUnzipFile";
constexpr char kUnzip[] = "CGameRemoteConfig::UnzipFile";

// Removes the temporary files that an extraction killed midway left in the
// client folder (links are not followed). Returns how many went.
int RemoveLeftTemporaries(const std::filesystem::path& folder) {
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
}  // namespace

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
    os::RemoveFile(archive);

    Records::SetRegistries(App::InstallPath(), client_.LauncherExeName());

    LOG_INFO_AS(kUnzip, PathText::ToText(os::ExecutablePath()));
    if (client_.CopyLauncher()) {
        Records::CreateShortcuts(App::InstallPath(), client_.LauncherExeName());
    } else {
        LOG_ERROR_AS(kUnzip, Util::Format(L"CopyFile ret:%d", client_.lastCopyError()));
    }

    // The value exactly as configured (a carriage return included).
    client_.WriteVersionFile(os::ToAnsi(config_.Value(L"ClientVersion")));

    reporter_.Ready();
    LOG_INFO_AS(kUnzip, L"unzip is finish!");
    return true;
}
