#include "telemetry/web_logger.h"

#include <cstdlib>
#include <mutex>

#include "app/logger.h"
#include "os/machine_info.h"
#include "telemetry/http_request_manager.h"
#include "telemetry/machine_info.h"
#include "telemetry/report_url.h"

namespace {

// The reporter and its settings live until the process is gone: the install
// worker is never stopped and may still report while the process ends.
std::mutex& SourceMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

WebLogger::BaseUrlSource& Source() {
    static WebLogger::BaseUrlSource* source = new WebLogger::BaseUrlSource;
    return *source;
}

void ShutdownAtExit() { WebLogger::GetInstance().Shutdown(); }

report_url::MachineFields MachineFields() {
    const CMachineInfo& info = CMachineInfo::GetInstance();
    return report_url::MachineFields{info.client_uid, info.mac_address, info.os_version};
}

}  // namespace

WebLogger& WebLogger::GetInstance() {
    // Never destroyed; at exit the requests in flight are stopped instead.
    static WebLogger* instance = [] {
        WebLogger* logger = new WebLogger;
        std::atexit(ShutdownAtExit);
        return logger;
    }();
    return *instance;
}

WebLogger::WebLogger()
    : requests_(os::machine::BrowserUserAgentFromWindow()
                    ? new CHttpRequestManager(CHttpRequestManager::AgentLater{})
                    : new CHttpRequestManager(os::machine::BrowserUserAgent())) {}

void WebLogger::ResolveUserAgent() {
    if (requests_->AwaitsUserAgent()) requests_->SetUserAgent(os::machine::BrowserUserAgent());
}

WebLogger::~WebLogger() { Shutdown(); }

void WebLogger::SetBaseUrlSource(BaseUrlSource source) {
    std::lock_guard<std::mutex> lock(SourceMutex());
    Source() = std::move(source);
}

std::wstring WebLogger::BaseUrl(const std::wstring& key) {
    BaseUrlSource source;
    {
        std::lock_guard<std::mutex> lock(SourceMutex());
        source = Source();
    }
    if (!source) return L"";
    try {
        return source(key);
    } catch (...) {
        return L"";
    }
}

// A report never fails towards its caller; running out of memory loses it.
void WebLogger::LogEvent(int eventType) {
    try {
        std::wstring url = report_url::EventReportUrl(BaseUrl(EventReportUrlKey), MachineFields(), eventType);
        Logger::Instance().Write(L"INFO", url, "WebLogger::LogEvent", 49, false);
        requests_->Submit(url);
    } catch (...) {
    }
}

void WebLogger::Log(const std::wstring& message) {
    try {
        std::wstring url = report_url::MessageReportUrl(BaseUrl(MessageReportUrlKey), MachineFields(), message);
        Logger::Instance().Write(L"INFO", url, "WebLogger::Log", 71, false);
        requests_->Submit(url);
    } catch (...) {
    }
}

void WebLogger::Shutdown() { requests_->Shutdown(); }
