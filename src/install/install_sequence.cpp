/*
 * Drives one run of the install sequence. Every public entry first binds the given window to the
 * reporter, then hands the work to one component. InitRemoteConfig is the full path: restore
 * resume data, settle the launcher name from the command line, fetch the configuration, start the
 * login page, read the installed and partly downloaded versions, then either finish at once when
 * the installed client meets ClientMiniUpdateVersion, or try an entry update and fall back to the
 * whole archive. Failures are reported to the window, not returned, and a stop request seen at any
 * check ends the run without an error.
 */
#include "install/install_sequence.h"

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/records.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"
#include "platform/window_message_handler.h"

namespace {
constexpr char kSequence[] = "CGameRemoteConfig::InitRemoteConfig";
}  // namespace

// The components are given references to this object's members, so all see the same configuration,
// client records, resume data, reporter and stop flag.
InstallSequence::InstallSequence(InstallSettings settings)
    : settings_(std::move(settings)),
      installer_(config_, client_, reporter_),
      download_(config_, client_, resume_, installer_, reporter_, settings_.limits, stop_),
      update_(config_, client_, installer_, reporter_, settings_.limits, stop_) {}

// Success needs a fetched configuration, a successful repair and a verification that finds the
// installation whole; a failed Verify returns false without setting `why` here.
bool InstallSequence::Repair(IMainWindow* window, std::wstring& why) {
    reporter_.Bind(window);
    if (!config_.Fetch(settings_, stop_, reporter_)) {
        why = L"the configuration could not be fetched";
        return false;
    }
    if (!update_.Repair(why)) return false;
    return update_.Verify().Whole();
}

bool InstallSequence::FetchRemoteConfig(IMainWindow* window) {
    reporter_.Bind(window);
    return config_.Fetch(settings_, stop_, reporter_);
}

bool InstallSequence::DownLoadClient(IMainWindow* window) {
    reporter_.Bind(window);
    return download_.Run();
}

bool InstallSequence::UnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    reporter_.Bind(window);
    return installer_.UnzipFile(archive);
}

bool InstallSequence::OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    reporter_.Bind(window);
    return installer_.OnUnzipFile(archive);
}

int InstallSequence::InitRemoteConfig(IMainWindow* window) {
    // Without a window nothing can be reported, so the run ends before binding anything.
    if (!window) {
        LOG_ERROR_AS(kSequence, L"lpParameter is NULL!");
        return 0;
    }
    reporter_.Bind(window);

    // Restored first because ReadValue below reads the resume data.
    resume_.Restore();

    CWindowMessageHandler& handler = CWindowMessageHandler::GetInstance();
    // The command line is parsed only when the handler holds no parameter yet; the name must be
    // set before LauncherExeName is used in the finishing branch.
    std::wstring fileparam = handler.fileparam();
    if (fileparam.empty()) {
        handler.GetVeskUriFromCommandLine();
        fileparam = handler.fileparam();
    }
    client_.SetLauncherExeName(Names::LauncherExeName(fileparam));

    // A failed fetch ends the run here with no error shown by this method.
    if (!config_.Fetch(settings_, stop_, reporter_)) return 0;

    reporter_.InitWebBrowser();

    client_.ReadLocalClientVersion();

    LocalClientVersion downloadVersion;
    // The partly downloaded archive's version, parsed the same way as the installed one.
    InstalledClient::CStringToLocalClientVersion(os::FromAnsi(resume_.ReadValue("downloadVersion")), downloadVersion);
    resume_.state().setDownloadVersion(downloadVersion);

    auto config = config_.Snapshot();
    // Here, as with GetValue, an empty value counts as no value.
    if (auto it = config->find(L"ClientVersion"); it != config->end() && !it->second.empty()) {
        LocalClientVersion v;
        InstalledClient::CStringToLocalClientVersion(it->second, v);
        client_.SetRemote(v);
    }

    if (auto it = config->find(L"ClientMiniUpdateVersion"); it != config->end() && !it->second.empty()) {
        LocalClientVersion mini;
        InstalledClient::CStringToLocalClientVersion(it->second, mini);
        client_.SetMini(mini);
        if (!(client_.local() < mini)) {
            Records::SetRegistries(App::InstallPath(), client_.LauncherExeName());
            std::wstring source = PathText::ToText(os::ExecutablePath());
            // dest is only formatted for the log line below.
            std::wstring dest = Util::FormatBuffer(520, L"%s", PathText::ToText(client_.LauncherCopyPath()));
            LOG_INFO_AS(kSequence, Util::FormatBuffer(2048, L"work_path:%s", source));
            LOG_INFO_AS(kSequence, Util::FormatBuffer(2048, L"dest_path:%s", dest));
            // Shortcuts are created only after a successful copy; the copy fails when the launcher
            // runs from its own copy.
            if (client_.CopyLauncher()) Records::CreateShortcuts(App::InstallPath(), client_.LauncherExeName());
            // Files lost or cut since the installation come back first.
            update_.CheckKept();
            reporter_.Ready();
            LOG_INFO_AS(kSequence, L"update finish!");
            return 0;
        }
    }

    if (StopRequested()) return 0;  // closed before the download began
    // Only the changed entries when that can be done; else the whole archive.
    switch (settings_.entryUpdates ? update_.Run() : EntryUpdate::Outcome::FullDownload) {
        case EntryUpdate::Outcome::Updated:
        case EntryUpdate::Outcome::Stopped: return 0;
        case EntryUpdate::Outcome::Failed:
            // A failure that follows a stop request is not shown as an error.
            if (StopRequested()) return 0;
            reporter_.Error(L"更新失败,请检查网络:103");
            LOG_ERROR_AS(kSequence, L"download error");
            return 0;
        case EntryUpdate::Outcome::FullDownload: break;
    }
    // Checked again because an entry update may have run for a long time before deciding on the
    // whole archive.
    if (StopRequested()) return 0;
    if (!download_.Run()) {
        if (StopRequested()) return 0;  // closed during it: no error to show
        reporter_.Error(L"更新失败,请检查网络:103");
        LOG_ERROR_AS(kSequence, L"download error");
    }
    return 0;
}
