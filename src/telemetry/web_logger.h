// Fire-and-forget reports of milestones (events) and messages to the
// channel's two report endpoints. Every report is one GET whose query carries
// the client id, the sub-channel, the MAC address and the OS text, then the
// event's parameter or the message. Neither the answer nor a failure is
// looked at.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CHttpRequestManager;

class WebLogger {
public:
    // The process-wide reporter, built on first use. The launcher's first call
    // is the start-up event on the UI thread; the browser engine's user agent
    // is read there, unless the platform's window gives it later (its page's
    // engine starts after the window's first frame): then reports wait for
    // ResolveUserAgent, three seconds at most.
    static WebLogger& GetInstance();

    // Reads the browser engine's user agent now if the reports still wait for
    // it. UI thread; called once the page's engine runs, and on every path
    // that shows no page.
    void ResolveUserAgent();

    // Event types: 1 create, 2 download_start, 3 unzip_start, 6 unzip done,
    // 9 game_start; any other type reports without an "&ac=" parameter.
    void LogEvent(int eventType);
    void Log(const std::wstring& message);

    // Stops requests still in flight, waiting at most 3000 ms; later reports
    // are logged but not sent. Also runs by itself at process exit. The
    // instance itself is never destroyed, so threads that still report while
    // the process ends are safe.
    void Shutdown();

    // Configuration keys of the two report endpoints' base URLs.
    static constexpr const wchar_t* EventReportUrlKey = L"LostRateReportUrl";
    static constexpr const wchar_t* MessageReportUrlKey = L"ErrorReportUrl";

    // Where the base URLs come from: called with one of the keys above, it
    // returns the configured value, "" when there is none (yet). The start-up
    // installs the configuration lookup here; until something is installed
    // every base is "" and nothing is sent anywhere. Safe to call at any time.
    using BaseUrlSource = std::function<std::wstring(const std::wstring& key)>;
    static void SetBaseUrlSource(BaseUrlSource source);

private:
    WebLogger();
    ~WebLogger();
    WebLogger(const WebLogger&) = delete;
    WebLogger& operator=(const WebLogger&) = delete;

    static std::wstring BaseUrl(const std::wstring& key);

    std::unique_ptr<CHttpRequestManager> requests_;
};
