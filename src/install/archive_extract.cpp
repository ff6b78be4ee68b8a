// Extraction of the client archive into the client folder, and the steps
// that complete an installation after it.
#include <cstdio>
#include <memory>
#include <system_error>

#include "app/app_context.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/archive_extraction.h"
#include "install/game_remote_config.h"
#include "os/path_text.h"
#include "install/records.h"
#include "install/zip_directory.h"
#include "os/file.h"
#include "os/paths.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kOnUnzip[] = "CGameRemoteConfig::OnUnzipFile";
constexpr char kUnzip[] = "CGameRemoteConfig::UnzipFile";

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
}  // namespace

bool CGameRemoteConfig::OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    LOG_INFO_AS(kOnUnzip, Util::FormatBuffer(256, L"unzip file:%s begin", PathText::ToText(archive)));
    WebLogger::GetInstance().Log(L"game unzip start");

    // An archive with no entries (only its end record) opens too.
    Zip::Directory directory;
    std::wstring why;
    if (!directory.OpenFile(archive, why)) {
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"zipfile is NULL! (%s)", why));
        return false;
    }

    // The entries go to all cores; the window hears of each finished one.
    ArchiveExtraction extraction(archive, App::ClientPath(), ArchiveExtraction::DefaultWorkers(),
                                 [&](int percent) { ShowProgress(window, LauncherState::Unzipping, percent); });
    if (!extraction.Run(directory)) return false;

    LOG_INFO_AS(kOnUnzip, L"unzip is finish!");
    WebLogger::GetInstance().LogEvent(6);
    WebLogger::GetInstance().Log(L"game unzip success");
    return true;
}

bool CGameRemoteConfig::UnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    if (!OnUnzipFile(archive, window)) {
        ShowError(window, L"解压失败");
        LOG_INFO_AS(kUnzip, L"unzip is error!");
        WebLogger::GetInstance().Log(L"game unzip failed");
        return false;
    }
    os::RemoveFile(archive);

    Records::SetRegistries(App::InstallPath(), LauncherExeName());

    std::filesystem::path source = os::ExecutablePath();
    std::filesystem::path dest = LauncherCopyPath();
    LOG_INFO_AS(kUnzip, PathText::ToText(source));
    if (CopyLauncher()) {
        Records::CreateShortcuts(App::InstallPath(), LauncherExeName());
    } else {
        LOG_ERROR_AS(kUnzip, Util::Format(L"CopyFile ret:%d", lastCopyError_.load()));
    }

    FilePtr version(os::OpenFile(VersionFilePath(), "wb"));
    if (version) {
        // The value exactly as configured (a carriage return included); it
        // never holds a line feed, so binary and text mode write the same bytes.
        std::string text;
        auto config = RemoteConfigSnapshot();
        if (auto it = config->find(L"ClientVersion"); it != config->end()) text = os::ToAnsi(it->second);
        std::fwrite(text.data(), 1, text.size(), version.get());
        version.reset();
    }

    ShowReady(window);
    LOG_INFO_AS(kUnzip, L"unzip is finish!");
    return true;
}
