// The uninstall and the running-game test.
#include <system_error>
#include <vector>

#include "app/constants.h"
#include "app/delete_dir.h"
#include "app/install_location.h"
#include "app/launcher.h"
#include "app/logger.h"
#include "install/records.h"
#include "os/delayed_removal.h"
#include "os/file.h"
#include "os/message_box.h"
#include "os/paths.h"
#include "os/process.h"
#include "telemetry/web_logger.h"
#include "os/path_text.h"

namespace {

constexpr wchar_t kGameRunning[] = L"游戏正在运行,请关闭游戏后重试";
constexpr wchar_t kConfirm[] = L"确定要卸载吗?";
constexpr wchar_t kFailed[] = L"卸载失败,可能是因为游戏正在运行或文件夹被占用。";

void ShowInfo(const wchar_t* text) { os::ShowMessageBox(text, GameShortName, os::MessageIcon::Information); }

// The install folder holds this very program. Only a folder that is
// recognisably the install folder is removed. A link is removed as a link and
// never entered; anything else goes now as far as it can. True when a rest
// (this program's own file) is left for a process that outlives this one.
// That process follows links (Wine's "rmdir /s" empties a link's target), so
// it is handed nothing while a link is left inside.
bool RemoveInstallFolderNow(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!CLauncher::IsRemovableInstallFolder(folder) || (!os::IsLink(folder) && !std::filesystem::exists(folder, ec))) {
        return false;
    }
    bool linkKept = false;
    if (Util::DeleteNotNullDir(folder, &linkKept)) return false;
    if (linkKept) LOG_ERROR(L"a link could not be removed, so the folder stays: " + PathText::ToText(folder));
    return !linkKept;
}

}  // namespace

bool CLauncher::CountsAsRunningGame(const std::wstring& fileName, const std::wstring& gameSuffix) {
    // The game and the launcher's copy are both started from their
    // shortcuts while this test runs: neither may block a start or an
    // uninstall. On Windows both end in ".exe", so only a bare "vmox"
    // counts; on Linux the game itself is the bare "vmox", so nothing does.
    const std::wstring shortName = GameShortName;
    if (fileName != shortName) return false;
    return fileName != shortName + gameSuffix;
}

bool CLauncher::IsGameRunning() {
    std::vector<os::ProcessEntry> processes;
    if (!os::ListProcesses(processes)) {
        LOG_ERROR(L"get snapshot error");
        return true;
    }
    return AnyCountsAsRunningGame(processes, os::CurrentProcessId(), os::ExecutableSuffix());
}

bool CLauncher::AnyCountsAsRunningGame(const std::vector<os::ProcessEntry>& processes, uint32_t self,
                                       const std::wstring& gameSuffix) {
    for (const auto& process : processes) {
        // A launcher whose own file is named "vmox" is not its own game.
        if (process.id != self && CountsAsRunningGame(process.fileName, gameSuffix)) return true;
    }
    return false;
}

bool CLauncher::IsRemovableInstallFolder(const std::filesystem::path& folder) {
    std::wstring text = PathText::ToText(folder);
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    std::filesystem::path clean(text);
    if (text.empty() || !clean.is_absolute()) return false;
    if (PathText::ToText(clean.filename()) != Names::InstallFolderName()) return false;
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::wstring(L"%\"^&|<>!").find(c) != std::wstring::npos) return false;
    }
    return true;
}

void CLauncher::UnInstall() {
    instanceMutex_ = os::CreateNamedMutex(Names::MutexName());
    if (instanceMutex_ && instanceMutex_->AlreadyExisted()) {
        ShowInfo(kGameRunning);
        return;
    }
    if (IsGameRunning()) {
        ShowInfo(kGameRunning);
        return;
    }
    if (!os::AskYesNo(kConfirm, os::ApplicationName())) return;

    WebLogger::GetInstance().Log(L"game uninstall start");
    LOG_INFO(L"Begin uninstall");
    LOG_INFO(PathText::ToText(clientPath_));

    std::error_code ec;
    // Inside an install folder that is a link, the client folder belongs to
    // the link's target: only the link goes, below.
    if (!os::IsLink(installPath_) && (os::IsLink(clientPath_) || std::filesystem::exists(clientPath_, ec)) &&
        !Util::DeleteNotNullDir(clientPath_)) {
        LOG_ERROR(L"unistall error");
        ShowInfo(kFailed);
        return;
    }
    std::filesystem::path startMenu = Records::StartMenuFolder();
    LOG_INFO(PathText::ToText(startMenu));
    if (!startMenu.empty() && std::filesystem::exists(startMenu, ec) && !Util::DeleteNotNullDir(startMenu)) {
        LOG_ERROR(L"unistall error");
        ShowInfo(kFailed);
        return;
    }
    std::filesystem::path desktopShortcut = Records::DesktopShortcutPath();
    LOG_INFO(PathText::ToText(desktopShortcut));
    if (!desktopShortcut.empty() && std::filesystem::exists(desktopShortcut, ec)) {
        if (!os::RemoveFile(desktopShortcut)) {
            LOG_ERROR(L"unistall error");
            ShowInfo(kFailed);
        }
    }
    Records::RemoveRegistries();
    // The default install folder goes too; when it is the install folder
    // itself, one removal does for both.
    std::vector<std::filesystem::path> handOver;
    const std::filesystem::path defaultPath = App::DefaultInstallPath();
    if (RemoveInstallFolderNow(installPath_)) handOver.push_back(installPath_);
    if (defaultPath != installPath_ && RemoveInstallFolderNow(defaultPath)) handOver.push_back(defaultPath);
    LOG_ERROR(L"unistall succ");
    Logger::Instance().Close();
    for (const auto& folder : handOver) os::StartDelayedFolderRemoval(folder);
    WebLogger::GetInstance().Log(L"game unintall success");
}
