#include "telemetry/http_request_manager.h"

#include "install/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "os/machine_info.h"
#include "os/text.h"
#include "telemetry/proxy_settings.h"

// Everything the worker touches lives here, shared between the manager and
// the worker thread, so that a worker left behind at shutdown never reaches
// into a destroyed manager.
struct CHttpRequestManager::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queued;  // submitted, not yet handed to libcurl
    size_t inFlight = 0;             // handed to libcurl, not finished
    bool stopping = false;
    bool shutDown = false;           // Shutdown has run (its wait is not repeated)
    bool workerStarted = false;
    bool workerEnded = false;
    CURLM* multi = nullptr;          // set while the worker runs; woken under the mutex
    std::thread worker;
    std::string userAgent;   // fixed once agentKnown is true
    bool agentKnown = true;
    std::chrono::milliseconds agentWait{0};
    std::chrono::steady_clock::time_point agentDeadline;  // set by the first submission
    bool agentDeadlineSet = false;
    std::string proxyText;   // the system's proxy settings, read once
    std::string bypassText;
};

namespace {

size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

CURL* NewRequest(const std::string& url, const CHttpRequestManager::State& state) {
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    const std::string& userAgent = state.userAgent;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The system's proxy where it keeps one; elsewhere libcurl's own reading
    // of the proxy environment variables stands.
    proxy_settings::CurlProxy proxy = proxy_settings::ForUrl(url, state.proxyText, state.bypassText);
    if (proxy.configured) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DropBody);
    // The system's HTTP stack follows redirects on its own; so do we, between
    // http and https only.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
#if LIBCURL_VERSION_NUM >= 0x075700
    // Closing a request during a name lookup must not wait for the lookup.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    return easy;
}

void DriveRequests(const std::shared_ptr<CHttpRequestManager::State>& state) {
    CURLM* multi = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        multi = state->multi;
    }
    std::vector<CURL*> active;
    for (;;) {
        std::deque<std::string> fresh;
        int pollMs = 1000;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stopping) break;
            if (!state->agentKnown && std::chrono::steady_clock::now() >= state->agentDeadline) {
                // The agent did not come in time: the reports go without one.
                state->agentKnown = true;
            }
            if (state->agentKnown) {
                fresh.swap(state->queued);
                state->inFlight += fresh.size();
            } else {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    state->agentDeadline - std::chrono::steady_clock::now());
                pollMs = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(pollMs, left.count() + 1)));
            }
        }
        size_t failedToStart = 0;
        for (const std::string& url : fresh) {
            CURL* easy = NewRequest(url, *state);
            if (easy && curl_multi_add_handle(multi, easy) == CURLM_OK) {
                active.push_back(easy);
            } else {
                if (easy) curl_easy_cleanup(easy);
                ++failedToStart;
            }
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        size_t finished = failedToStart;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            active.erase(std::remove(active.begin(), active.end(), easy), active.end());
            ++finished;
        }
        if (finished) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->inFlight -= finished;
            state->changed.notify_all();
        }
        // Sleeps until a socket is ready, libcurl's own timers are due, or a
        // submission or shutdown wakes it.
        curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
    }

    for (CURL* easy : active) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->multi = nullptr;
    }
    curl_multi_cleanup(multi);
}

void RunWorker(std::shared_ptr<CHttpRequestManager::State> state) {
    try {
        DriveRequests(state);
    } catch (...) {
        // Out of memory in the middle of a transfer: the reports are lost,
        // which is all a report may cost.
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->queued.clear();
    state->inFlight = 0;
    state->stopping = true;
    state->workerEnded = true;
    state->changed.notify_all();
}

}  // namespace

CHttpRequestManager::CHttpRequestManager(const std::wstring& userAgent) : state_(std::make_shared<State>()) {
    // Start-up has done it already; this keeps the manager usable alone.
    Http::GlobalInit();
    state_->userAgent = os::ToAnsi(userAgent);
    std::wstring proxy, bypass;
    if (os::machine::SystemProxy(proxy, bypass)) {
        state_->proxyText = os::ToAnsi(proxy);
        state_->bypassText = os::ToAnsi(bypass);
    }
}

CHttpRequestManager::CHttpRequestManager(AgentLater later) : CHttpRequestManager(std::wstring()) {
    state_->agentKnown = false;
    state_->agentWait = later.agentWait;
}

CHttpRequestManager::~CHttpRequestManager() { Shutdown(); }

void CHttpRequestManager::SetUserAgent(const std::wstring& userAgent) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->agentKnown) return;
    state_->userAgent = os::ToAnsi(userAgent);
    state_->agentKnown = true;
    if (state_->multi) curl_multi_wakeup(state_->multi);
}

bool CHttpRequestManager::AwaitsUserAgent() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->agentKnown;
}

bool CHttpRequestManager::IsSendable(const std::string& url) {
    auto startsWith = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (url.size() < n) return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        }
        return true;
    };
    size_t hostStart = startsWith("http://") ? 7 : startsWith("https://") ? 8 : 0;
    if (hostStart == 0 || hostStart >= url.size()) return false;
    char first = url[hostStart];
    return first != '/' && first != '?' && first != '#' && first != ':' && first != '@';
}

bool CHttpRequestManager::Submit(const std::wstring& url) {
    std::string bytes = os::ToAnsi(url);
    if (!IsSendable(bytes)) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    if (!state_->workerStarted) {
        // The worker starts with the first request that can go anywhere, so a
        // run whose reports all lack an endpoint starts no thread at all.
        state_->multi = curl_multi_init();
        if (!state_->multi) return false;
        try {
            state_->worker = std::thread(RunWorker, state_);
        } catch (...) {
            curl_multi_cleanup(state_->multi);
            state_->multi = nullptr;
            return false;
        }
        state_->workerStarted = true;
    }
    if (!state_->agentDeadlineSet) {
        state_->agentDeadlineSet = true;
        state_->agentDeadline = std::chrono::steady_clock::now() + state_->agentWait;
    }
    state_->queued.push_back(std::move(bytes));
    if (state_->multi) curl_multi_wakeup(state_->multi);
    return true;
}

bool CHttpRequestManager::Shutdown(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    if (state_->shutDown) return !state_->workerStarted || state_->workerEnded;
    state_->shutDown = true;
    if (!state_->workerStarted) return true;
    if (state_->multi) curl_multi_wakeup(state_->multi);
    bool ended = state_->changed.wait_for(lock, bound, [&] { return state_->workerEnded; });
    std::thread worker = std::move(state_->worker);
    lock.unlock();
    if (worker.joinable()) {
        if (ended) {
            worker.join();
        } else {
            worker.detach();
        }
    }
    return ended;
}

bool CHttpRequestManager::WaitIdle(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] {
        return state_->workerEnded || (state_->queued.empty() && state_->inFlight == 0);
    });
}
