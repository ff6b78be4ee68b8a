/*
 * Records the installed game with the system: writes its uninstall entry under the current user's
 * registry hive, places shortcuts to the launcher copy in the install folder, the Start menu and
 * on the desktop, reads single registry values, and deletes the entry again. The launcher copy,
 * launcherExeName plus ".exe" in the install folder, is the target of every shortcut and the icon
 * and command of the uninstall entry. Failures are logged under fixed source tags; only
 * SetRegistries and CreateLink return whether they succeeded.
 */
#include "install/records.h"

#include <system_error>

#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "os/path_text.h"
#include "os/text.h"
#include "os/error.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/shell.h"
#include "platform/window_message_handler.h"

namespace Records {

namespace {

// Source tags that each function passes with every one of its log lines.
constexpr char kSetRegistries[] = "CGameRemoteConfig::SetRegistries";
constexpr char kCreateShortcuts[] = "CGameRemoteConfig::CreateShortcuts";
constexpr char kCreateShortcut[] = "CGameRemoteConfig::CreateShortcut";
constexpr char kCreateLink[] = "CGameRemoteConfig::CreateLink";
constexpr char kQueryRegistryKey[] = "CGameRemoteConfig::QueryRegistryKey";
constexpr char kRemoveRegistries[] = "CGameRemoteConfig::RemoveRegistries";

// Every text of the entry is formed in a buffer of 520 characters.
constexpr size_t kValueBuffer = 520;

}  // namespace

std::wstring UninstallKey() {
    return Util::Format(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s", GameShortName);
}

// The fixed prefix is followed directly by the display name, with no separator added between them.
std::wstring WindowSizeKey() { return Util::Format(L"%s%s", L"SOFTWARE\\rbq\\", GameDisplayName); }

// A name of "Launcher" gives installPath\Launcher.exe, so the name must be passed without its
// extension.
std::filesystem::path LauncherCopyPath(const std::filesystem::path& installPath, const std::wstring& launcherExeName) {
    return installPath / PathText::FromText(launcherExeName + L".exe");
}

// Empty when the system does not give a Start menu folder, which callers take as a sign to skip
// it; otherwise the shortcuts go into an Apps\<DitchName> subfolder.
std::filesystem::path StartMenuFolder() {
    std::filesystem::path startMenu = os::SpecialFolderPath(os::SpecialFolder::StartMenu);
    if (startMenu.empty()) return {};
    return startMenu / L"Apps" / DitchName;
}

// The same path that CreateShortcuts gives the desktop link: the desktop folder, then the display
// name plus the platform's shortcut extension.
std::filesystem::path DesktopShortcutPath() {
    std::filesystem::path desktop = os::SpecialFolderPath(os::SpecialFolder::Desktop);
    if (desktop.empty()) return {};
    return desktop / (std::wstring(GameDisplayName) + os::ShortcutExtension());
}

std::wstring UninstallShortcutName() { return Util::Format(L"%s-uninstall", GameShortName); }

bool SetRegistries(const std::filesystem::path& installPath, const std::wstring& launcherExeName) {
    AdjustWindowSize();

    os::registry::Key key;
    long rc = key.Create(os::registry::Root::CurrentUser, UninstallKey());
    // If the key can be neither created nor opened, the call ends before any value is written.
    if (rc != os::registry::kSuccess) {
        LOG_ERROR_AS(kSetRegistries, Util::Format(L"SetRegistries lret:%d error:%d", rc, os::LastErrorCode()));
        return false;
    }
    const std::wstring install = PathText::ToText(installPath);
    const std::wstring copy = PathText::ToText(LauncherCopyPath(installPath, launcherExeName));
    const std::pair<const wchar_t*, std::wstring> values[] = {
        {L"DisplayIcon", Util::FormatBuffer(kValueBuffer, L"%s", copy)},
        {L"DisplayName", Util::FormatBuffer(kValueBuffer, L"%s", GameShortName)},
        {L"DisplayVersion", Util::FormatBuffer(kValueBuffer, L"%s", LauncherVersion)},
        // The program list runs this text as a command line. A path with a
        // blank is quoted, so that no "C:\Program.exe" can stand in for it.
        {L"UninstallString", Util::FormatBuffer(kValueBuffer,
                                                copy.find(L' ') == std::wstring::npos ? L"%s /uninstall"
                                                                                      : L"\"%s\" /uninstall",
                                                copy)},
        {L"InstallPath", Util::FormatBuffer(kValueBuffer, L"%s", install)},
    };
    bool ok = true;
    // Every value is attempted even after one fails; the result is false if any write failed, and
    // the key is closed either way.
    for (const auto& value : values) {
        rc = key.SetString(value.first, value.second);
        if (rc != os::registry::kSuccess) {
            ok = false;
            LOG_ERROR_AS(kSetRegistries, Util::Format(L"SetRegistries lret:%d error:%d", rc, os::LastErrorCode()));
        }
    }
    key.Close();
    return ok;
}

void CreateShortcuts(const std::filesystem::path& installPath, const std::wstring& launcherExeName) {
    const std::wstring uninstallName = UninstallShortcutName();
    const std::filesystem::path target = LauncherCopyPath(installPath, launcherExeName);

    // The uninstall shortcut in the install folder is made before the source check, so it exists
    // even when the rest is skipped.
    CreateShortcut(uninstallName, installPath, target, L"/uninstall");

    std::wstring source = CWindowMessageHandler::GetInstance().GetVeskParamFromCommandLine(L"source");
    // A launch whose "source" parameter is FC, in any ASCII letter case, gets no Start menu or
    // desktop shortcuts.
    if (os::EqualsIgnoreCaseAscii(source, L"FC")) {
        LOG_INFO_AS(kCreateShortcuts, Util::Format(L"Stop creating shortcuts: source=%s", source));
        return;
    }
    LOG_INFO_AS(kCreateShortcuts, L"Begin CreateShortcuts");
    std::filesystem::path startMenu = StartMenuFolder();
    // A missing Start menu folder skips only its two shortcuts; the desktop one is still made.
    if (!startMenu.empty()) {
        CreateShortcut(GameDisplayName, startMenu, target, L"");
        CreateShortcut(uninstallName, startMenu, target, L"/uninstall");
    }
    std::filesystem::path desktop = os::SpecialFolderPath(os::SpecialFolder::Desktop);
    if (!desktop.empty()) CreateShortcut(GameDisplayName, desktop, target, L"");
    LOG_INFO_AS(kCreateShortcuts, L"End CreateShortcuts");
}

void CreateShortcut(const std::wstring& name, const std::filesystem::path& folder,
                    const std::filesystem::path& target, const std::wstring& arguments) {
    LOG_INFO_AS(kCreateShortcut, L"Begin CreateShortcut");
    LOG_INFO_AS(kCreateShortcut, PathText::ToText(folder));
    LOG_INFO_AS(kCreateShortcut, arguments);
    std::error_code ec;
    // Errors from exists and create_directories go into ec and are not checked; a folder that
    // could not be made shows up later as a CreateLink failure in the log.
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
    std::filesystem::path link = folder / (name + os::ShortcutExtension());
    // An existing shortcut of the same name is deleted first, so the new link replaces it.
    if (os::PathExists(link)) os::RemoveFile(link);
    // CreateLink's result is not checked here; its own error log line is the only trace of a
    // failure.
    CreateLink(target, link, arguments, name);
    LOG_INFO_AS(kCreateShortcut, L"End CreateShortcut");
}

bool CreateLink(const std::filesystem::path& target, const std::filesystem::path& linkPath,
                const std::wstring& arguments, const std::wstring& title) {
    LOG_INFO_AS(kCreateLink, L"Begin CreateLink");
    os::LinkFailure failure;
    // On failure, `failure` carries the last system error and the shell's result code, both
    // logged.
    if (!os::CreateShellLink(target, linkPath, arguments, title, &failure)) {
        LOG_ERROR_AS(kCreateLink, Util::Format(L"CreateLink ret:%d hRes:%d", failure.lastError, failure.result));
        return false;
    }
    LOG_INFO_AS(kCreateLink, L"End CreateLink");
    return true;
}

void QueryRegistryKey(const std::wstring& subKey, const std::wstring& valueName, std::wstring& out) {
    // out is cleared first, so every failing path leaves it empty.
    out.clear();
    os::registry::Key key;
    long rc = key.Open(os::registry::Root::CurrentUser, subKey, os::registry::Access::Read);
    // A failed open is logged but does not return; the query below is then skipped because the key
    // is not open.
    if (rc != os::registry::kSuccess) {
        LOG_ERROR_AS(kQueryRegistryKey,
                     Util::FormatBuffer(256, L"QueryRegistryKey lret:%d error:%d", rc, os::LastErrorCode()));
    }
    std::wstring value;
    // At most 2048 characters of the value are read.
    rc = key.IsOpen() ? key.QueryString(valueName, value, 2048) : 6;
    if (rc != os::registry::kSuccess) {
        LOG_ERROR_AS(kQueryRegistryKey,
                     Util::FormatBuffer(256, L"QueryRegistryKey lret:%d error:%d", rc, os::LastErrorCode()));
        value.clear();  // a value too long for the buffer counts as empty
    }
    out = value;
}

void RemoveRegistries() {
    // Both deletions are attempted whatever the first one returned; the return codes are only
    // logged, and the function reports nothing to its caller.
    long rc = os::registry::DeleteKey(os::registry::Root::CurrentUser, UninstallKey());
    LOG_INFO_AS(kRemoveRegistries, Util::Format(L"lret:%d", rc));
    // The second key lives under the classes root and is named "<GameShortName>-<DitchName>".
    rc = os::registry::DeleteKey(os::registry::Root::ClassesRoot, Util::Format(L"%s-%s", GameShortName, DitchName));
    LOG_INFO_AS(kRemoveRegistries, Util::Format(L"lret:%d", rc));
}

}  // namespace Records
