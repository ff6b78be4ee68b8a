#include "install/game_remote_config.h"

#include <curl/curl.h>

#include <cstdio>
#include <system_error>

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/http.h"
#include "os/path_text.h"
#include "install/records.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/paths.h"
#include "os/text.h"
#include "platform/window_message_handler.h"

namespace {
constexpr char kSequence[] = "CGameRemoteConfig::InitRemoteConfig";
constexpr char kParseVersion[] = "CGameRemoteConfig::CStringToLocalClientVersion";
}  // namespace

CGameRemoteConfig& CGameRemoteConfig::GetInstance() {
    // Built once, thread-safely; lives until the process ends so that a late
    // break-point save at exit still finds it.
    static CGameRemoteConfig* instance = new CGameRemoteConfig();
    return *instance;
}

// ---------------------------------------------------------------------------
// Paths

std::filesystem::path CGameRemoteConfig::ArchivePath() { return App::InstallPath() / Names::ArchiveFileName(); }

std::filesystem::path CGameRemoteConfig::BreakPointPath() { return App::InstallPath() / BreakPoint::FileName; }

std::filesystem::path CGameRemoteConfig::VersionFilePath() {
    return App::ClientPath() / L"game_client_version.txt";
}

std::filesystem::path CGameRemoteConfig::LauncherCopyPath() const {
    return App::InstallPath() / PathText::FromText(LauncherExeName() + L".exe");
}

// ---------------------------------------------------------------------------
// Settings and shared values

void CGameRemoteConfig::SetRemoteConfigUrl(const std::wstring& url) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    configUrlOverride_ = url;
}

void CGameRemoteConfig::SetTransferLimits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    limits_ = limits;
}

void CGameRemoteConfig::ResetForNewRun() {
    std::atomic_store(&remoteConfig_, std::shared_ptr<const RemoteConfigMap>(std::make_shared<RemoteConfigMap>()));
    resume_.Reset();
    {
        std::lock_guard<std::mutex> lock(versionsMutex_);
        localClientVersion_ = remoteClientVersion_ = miniUpdateVersion_ = LocalClientVersion{};
        launcherExeName_.clear();
    }
    noLocalClient_ = false;
    shownState_ = LauncherState::Initializing;
    shownPercent_ = -1;
}

std::shared_ptr<const RemoteConfigMap> CGameRemoteConfig::RemoteConfigSnapshot() const {
    return std::atomic_load(&remoteConfig_);
}

std::wstring CGameRemoteConfig::GetValue(RemoteConfigKey key) const {
    auto map = RemoteConfigSnapshot();
    auto it = map->find(RemoteConfig::KeyText(key));
    return it == map->end() ? std::wstring() : it->second;
}

LocalClientVersion CGameRemoteConfig::localClientVersion() const {
    std::lock_guard<std::mutex> lock(versionsMutex_);
    return localClientVersion_;
}

std::wstring CGameRemoteConfig::LauncherExeName() const {
    std::lock_guard<std::mutex> lock(versionsMutex_);
    return launcherExeName_.empty() ? std::wstring(GameShortName) : launcherExeName_;
}

// ---------------------------------------------------------------------------
// The window, told only what changed

void CGameRemoteConfig::ShowProgress(IMainWindow* window, LauncherState state, int percent) {
    if (!window || (shownState_ == state && shownPercent_ == percent)) return;
    shownState_ = state;
    shownPercent_ = percent;
    window->UpdateProgress(state, percent);
}

void CGameRemoteConfig::ShowError(IMainWindow* window, const std::wstring& message) {
    shownState_ = LauncherState::Error;
    shownPercent_ = -1;
    if (window) window->ToErrorState(message);
}

void CGameRemoteConfig::ShowReady(IMainWindow* window) {
    shownState_ = LauncherState::Ready;
    shownPercent_ = -1;
    if (window) window->ToReadyState();
}

// ---------------------------------------------------------------------------
// Configuration fetch

bool CGameRemoteConfig::FetchRemoteConfig(IMainWindow* window) {
    std::wstring url;
    TransferLimits limits;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        url = configUrlOverride_.empty() ? Names::EffectiveRemoteConfigUrl()
                                         : Names::ReplaceDitchName(configUrlOverride_);
        limits = limits_;
    }
    LOG_INFO_AS(kSequence, url);

    Http::EasyHandle curl = Http::NewEasyHandle();
    if (!curl) {
        ShowError(window, L"更新失败,请检查网络:101");
        LOG_ERROR_AS(kSequence, L"curl is NULL!");
        return false;
    }

    // The time parameter keeps caches between us and the server from
    // answering with an old document.
    std::wstring stamp = Util::Format(L"%lld", static_cast<long long>(os::UnixSeconds()));
    url += (url.find(L'?') != std::wstring::npos ? L"&_t=" : L"?_t=") + stamp;
    std::string requestUrl = os::ToAnsi(url);

    // The body, the redirect guard that the header callback feeds, and the
    // stop: a launcher closing during the fetch ends it at once.
    struct Fetch {
        RemoteConfig::ConfigResponse response;
        Http::RedirectGuard guard;
        CURL* curl = nullptr;
        const CGameRemoteConfig* owner = nullptr;
        bool stopped = false;
        static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            auto* fetch = static_cast<Fetch*>(user);
            if (!fetch->owner->StopRequested()) return 0;
            fetch->stopped = true;
            return 1;  // aborts the transfer
        }
        static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
            auto* fetch = static_cast<Fetch*>(user);
            try {
                return fetch->guard.OnHeaderLine(fetch->curl, data, size * count) ? size * count : 0;
            } catch (...) {
                return 0;  // nothing may unwind through libcurl
            }
        }
    } fetch;
    CURL* h = curl.get();
    fetch.curl = h;
    curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str());
    Http::FollowRedirectsSafely(h);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RemoteConfig::OnConfigData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &fetch.response);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Fetch::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &fetch);
    // A document that announces more than the limit is refused before its body.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(RemoteConfig::MaxDocumentBytes));
    // The progress callback only watches for the stop (libcurl calls it about
    // once a second even while nothing arrives); libcurl's own meter stays off.
    fetch.owner = this;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Fetch::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &fetch);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A server that accepts the connection but never answers (or redirects
    // slowly without end) must not hold the window in its initialising state
    // for ever.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.configConnectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.configTotalSeconds);

    CURLcode res = StopRequested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
    if (fetch.stopped || (res == CURLE_ABORTED_BY_CALLBACK && StopRequested())) {
        // Closed during the fetch: nothing to show, nothing to report.
        LOG_INFO_AS(kSequence, L"the configuration fetch stopped: the launcher is closing");
        return false;
    }
    long status = Http::ResponseCode(h);
    if (fetch.response.tooLarge || res == CURLE_FILESIZE_EXCEEDED) {
        LOG_ERROR_AS(kSequence, Util::Format(L"configuration document over %d bytes refused",
                                             static_cast<int>(RemoteConfig::MaxDocumentBytes)));
    }
    if (fetch.guard.refused()) LOG_ERROR_AS(kSequence, L"redirect from https to http refused");
    if (res != CURLE_OK || status != 200) {
        LOG_ERROR_AS(kSequence, Util::FormatBuffer(256, L"res:%d, httpStatusCode:%d", static_cast<int>(res),
                                                   static_cast<int>(status)));
        ShowError(window, L"更新失败,请检查网络:102");
        return false;
    }

    // Filled privately, published in one step: readers on other threads see
    // either the empty map or the whole document.
    std::shared_ptr<const RemoteConfigMap> parsed = std::make_shared<RemoteConfigMap>(RemoteConfig::Parse(fetch.response.text));
    std::atomic_store(&remoteConfig_, parsed);
    return true;
}

// ---------------------------------------------------------------------------
// Versions

void CGameRemoteConfig::CStringToLocalClientVersion(const std::wstring& text, LocalClientVersion& version) {
    LOG_INFO_AS(kParseVersion, Util::FormatBuffer(256, L"local_client_version:%s", text));
    version = Versions::Parse(text);
}

void CGameRemoteConfig::ReadLocalClientVersion() {
    std::filesystem::path file = VersionFilePath();
    LOG_INFO_AS(kSequence, PathText::ToText(file));
    std::unique_ptr<FILE, int (*)(FILE*)> f(os::OpenFile(file, "rb"), &std::fclose);
    if (!f) {
        noLocalClient_ = true;
        return;
    }
    // The first line, at most 63 characters, its line feed kept; a carriage
    // return before the line feed is dropped as text mode would.
    std::string line;
    int c;
    while (line.size() < 63 && (c = std::fgetc(f.get())) != EOF) {
        if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    LocalClientVersion v;
    CStringToLocalClientVersion(os::FromLatin1(line), v);
    std::lock_guard<std::mutex> lock(versionsMutex_);
    localClientVersion_ = v;
}

// ---------------------------------------------------------------------------
// The break-point file

std::string CGameRemoteConfig::ReadBreakPointValue(const std::string& key) const {
    return BreakPoint::ReadValue(BreakPointPath(), key);
}

void CGameRemoteConfig::RestoreResumeData() {
    int64_t offset = Versions::ParseInt64(os::FromLatin1(ReadBreakPointValue("offset")));
    int64_t total = Versions::ParseInt64(os::FromLatin1(ReadBreakPointValue("totalSize")));
    // The file may claim more than the archive holds (an older launcher saved
    // without flushing, or the archive was changed by hand): resume from what
    // is really there.
    std::error_code ec;
    auto size = std::filesystem::file_size(ArchivePath(), ec);
    int64_t onDisk = ec ? 0 : static_cast<int64_t>(size);
    if (offset > onDisk) offset = onDisk;
    resume_.resumeOffset = offset;
    resume_.downloadedBytes = offset;
    resume_.totalSize = total;
    // The version is taken over now as well (it is read and logged again
    // after the fetch): a launcher closed during the fetch, or after a failed
    // one, saves the file from memory and must not turn a partial download
    // into one of version 0.0.0.0, which the next start would throw away.
    resume_.setDownloadVersion(Versions::Parse(os::FromAnsi(ReadBreakPointValue("downloadVersion"))));
}

void CGameRemoteConfig::DiscardArchive() {
    std::error_code ec;
    std::filesystem::remove(ArchivePath(), ec);
    resume_.resumeOffset = 0;
    resume_.downloadedBytes = 0;
    resume_.totalSize = 0;
    SaveBreakPoint();
}

// ---------------------------------------------------------------------------
// The sequence

bool CGameRemoteConfig::CopyLauncher() {
    std::filesystem::path source = os::ExecutablePath();
    std::filesystem::path dest = LauncherCopyPath();
    std::error_code ec;
    // Fails when the launcher runs from its own copy (source and target are
    // the same file); the caller then creates no shortcuts.
    const bool copied = os::CopyFileOver(source, dest, ec);
    lastCopyError_ = ec.value();
    return copied;
}

int CGameRemoteConfig::InitRemoteConfig(IMainWindow* window) {
    if (!window) {
        LOG_ERROR_AS(kSequence, L"lpParameter is NULL!");
        return 0;
    }

    RestoreResumeData();

    CWindowMessageHandler& handler = CWindowMessageHandler::GetInstance();
    std::wstring fileparam = handler.fileparam();
    if (fileparam.empty()) {
        handler.GetVeskUriFromCommandLine();
        fileparam = handler.fileparam();
    }
    {
        std::lock_guard<std::mutex> lock(versionsMutex_);
        launcherExeName_ = Names::LauncherExeName(fileparam);
    }

    if (!FetchRemoteConfig(window)) return 0;

    window->InitWebBrowser();

    ReadLocalClientVersion();

    LocalClientVersion downloadVersion;
    CStringToLocalClientVersion(os::FromAnsi(ReadBreakPointValue("downloadVersion")), downloadVersion);
    resume_.setDownloadVersion(downloadVersion);

    auto config = RemoteConfigSnapshot();
    // Here, as with GetValue, an empty value counts as no value.
    if (auto it = config->find(L"ClientVersion"); it != config->end() && !it->second.empty()) {
        LocalClientVersion v;
        CStringToLocalClientVersion(it->second, v);
        std::lock_guard<std::mutex> lock(versionsMutex_);
        remoteClientVersion_ = v;
    }

    if (auto it = config->find(L"ClientMiniUpdateVersion"); it != config->end() && !it->second.empty()) {
        LocalClientVersion mini;
        CStringToLocalClientVersion(it->second, mini);
        bool keep;
        {
            std::lock_guard<std::mutex> lock(versionsMutex_);
            miniUpdateVersion_ = mini;
            keep = !(localClientVersion_ < miniUpdateVersion_);
        }
        if (keep) {
            Records::SetRegistries(App::InstallPath(), LauncherExeName());
            std::wstring source = PathText::ToText(os::ExecutablePath());
            std::wstring dest = Util::FormatBuffer(520, L"%s", PathText::ToText(LauncherCopyPath()));
            LOG_INFO_AS(kSequence, Util::FormatBuffer(2048, L"work_path:%s", source));
            LOG_INFO_AS(kSequence, Util::FormatBuffer(2048, L"dest_path:%s", dest));
            if (CopyLauncher()) Records::CreateShortcuts(App::InstallPath(), LauncherExeName());
            ShowReady(window);
            LOG_INFO_AS(kSequence, L"update finish!");
            return 0;
        }
    }

    if (StopRequested()) return 0;  // closed before the download began
    if (!DownLoadClient(window)) {
        if (StopRequested()) return 0;  // closed during it: no error to show
        ShowError(window, L"更新失败,请检查网络:103");
        LOG_ERROR_AS(kSequence, L"download error");
    }
    return 0;
}
