#include "telemetry/web_logger.h"

#include <mutex>

#include "app/logger.h"
#include "os/machine_info.h"
#include "telemetry/http_request_manager.h"
#include "telemetry/machine_info.h"
#include "telemetry/report_url.h"

namespace {

std::mutex& SourceMutex() {
    static std::mutex mutex;
    return mutex;
}

WebLogger::BaseUrlSource& Source() {
    static WebLogger::BaseUrlSource source;
    return source;
}

report_url::MachineFields MachineFields() {
    const CMachineInfo& info = CMachineInfo::GetInstance();
    return report_url::MachineFields{info.client_uid, info.mac_address, info.os_version};
}

}  // namespace

WebLogger& WebLogger::GetInstance() {
    static WebLogger instance;
    return instance;
}

WebLogger::WebLogger() : requests_(new CHttpRequestManager(os::machine::BrowserUserAgent())) {}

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

void WebLogger::LogEvent(int eventType) {
    std::wstring url = report_url::EventReportUrl(BaseUrl(EventReportUrlKey), MachineFields(), eventType);
    Logger::Instance().Write(L"INFO", url, "WebLogger::LogEvent", 49, false);
    requests_->Submit(url);
}

void WebLogger::Log(const std::wstring& message) {
    std::wstring url = report_url::MessageReportUrl(BaseUrl(MessageReportUrlKey), MachineFields(), message);
    Logger::Instance().Write(L"INFO", url, "WebLogger::Log", 71, false);
    requests_->Submit(url);
}

void WebLogger::Shutdown() { requests_->Shutdown(); }
