#include "install/config_source.h"

#include <curl/curl.h>

#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/http.h"
#include "os/clock.h"
#include "os/text.h"

namespace {
constexpr char kSequence[] = "CGameRemoteConfig::InitRemoteConfig";
}  // namespace

ConfigSource::ConfigSource() : map_(std::make_shared<RemoteConfigMap>()) {}

std::shared_ptr<const RemoteConfigMap> ConfigSource::Snapshot() const { return std::atomic_load(&map_); }

std::wstring ConfigSource::GetValue(RemoteConfigKey key) const { return Value(RemoteConfig::KeyText(key)); }

std::wstring ConfigSource::Value(const std::wstring& key) const {
    auto map = Snapshot();
    auto it = map->find(key);
    return it == map->end() ? std::wstring() : it->second;
}

bool ConfigSource::Fetch(const InstallSettings& settings, const std::atomic<bool>& stop, ProgressReporter& reporter) {
    std::wstring url = settings.configUrl.empty() ? Names::EffectiveRemoteConfigUrl()
                                                  : Names::ReplaceDitchName(settings.configUrl);
    const TransferLimits& limits = settings.limits;
    LOG_INFO_AS(kSequence, url);

    Http::EasyHandle curl = Http::NewEasyHandle();
    if (!curl) {
        reporter.Error(L"更新失败,请检查网络:101");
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
        const std::atomic<bool>* stop = nullptr;
        bool stopped = false;
        static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            auto* fetch = static_cast<Fetch*>(user);
            if (!fetch->stop->load()) return 0;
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
    fetch.stop = &stop;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Fetch::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &fetch);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A server that accepts the connection but never answers (or redirects
    // slowly without end) must not hold the window in its initialising state
    // for ever.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.configConnectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.configTotalSeconds);

    CURLcode res = stop.load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
    if (fetch.stopped || (res == CURLE_ABORTED_BY_CALLBACK && stop.load())) {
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
        reporter.Error(L"更新失败,请检查网络:102");
        return false;
    }

    // Filled privately, published in one step: readers on other threads see
    // either the empty map or the whole document.
    std::shared_ptr<const RemoteConfigMap> parsed = std::make_shared<RemoteConfigMap>(RemoteConfig::Parse(fetch.response.text));
    std::atomic_store(&map_, parsed);
    return true;
}
