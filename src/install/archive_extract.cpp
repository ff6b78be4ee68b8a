// Extraction of the client archive into the client folder, and the steps
// that complete an installation after it.
#include <minizip/unzip.h>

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
#include "os/file.h"
#include "os/paths.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kOnUnzip[] = "CGameRemoteConfig::OnUnzipFile";
constexpr char kUnzip[] = "CGameRemoteConfig::UnzipFile";

struct ZipCloser {
    void operator()(void* zip) const {
        if (zip) unzClose(zip);
    }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// An archive with no entries is only its end record. minizip cannot open
// that (it never looks for the record at offset 0), so it is recognised here.
bool IsEmptyZip(const std::filesystem::path& archive) {
    FilePtr f(os::OpenFile(archive, "rb"));
    if (!f) return false;
    unsigned char end[22];
    if (std::fread(end, 1, sizeof end, f.get()) != sizeof end) return false;
    if (end[0] != 'P' || end[1] != 'K' || end[2] != 5 || end[3] != 6) return false;
    const unsigned entries = end[10] | (end[11] << 8);
    const unsigned commentLength = end[20] | (end[21] << 8);
    std::error_code ec;
    auto size = std::filesystem::file_size(archive, ec);
    return !ec && entries == 0 && size == sizeof end + commentLength;
}
}  // namespace

bool CGameRemoteConfig::OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    LOG_INFO_AS(kOnUnzip, Util::FormatBuffer(256, L"unzip file:%s begin", PathText::ToText(archive)));
    WebLogger::GetInstance().Log(L"game unzip start");

    std::string zipPath = os::ToAnsi(PathText::ToText(archive));
    ZipHandle zip(unzOpen64(zipPath.c_str()));
    if (!zip && IsEmptyZip(archive)) {
        LOG_INFO_AS(kOnUnzip, L"unzip is finish!");
        WebLogger::GetInstance().LogEvent(6);
        WebLogger::GetInstance().Log(L"game unzip success");
        return true;
    }
    if (!zip) {
        LOG_ERROR_AS(kOnUnzip, L"zipfile is NULL!");
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        LOG_ERROR_AS(kOnUnzip, L"unzGetGlobalInfo is error!");
        return false;
    }

    // The entries go to all cores; the window hears of each finished one.
    ArchiveExtraction extraction(archive, App::ClientPath(), ArchiveExtraction::DefaultWorkers(),
                                 [&](int percent) { ShowProgress(window, LauncherState::Unzipping, percent); });
    if (!extraction.Run(zip.get(), global.number_entry)) return false;

    zip.reset();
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
    std::error_code ec;
    std::filesystem::remove(archive, ec);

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
