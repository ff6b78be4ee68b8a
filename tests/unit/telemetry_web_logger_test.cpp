#include <gtest/gtest.h>

#include "app/logger.h"
#include "os/text.h"
#include "support/test_env.h"
#include "telemetry/machine_info.h"
#include "telemetry/report_url.h"
#include "telemetry/web_logger.h"

namespace {

// A log line ending with `tail` (the file's line ends are the platform's).
bool HasLine(const std::string& log, const std::string& tail) {
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
        size_t end = at + tail.size();
        if (end < log.size() && (log[end] == '\n' || log[end] == '\r')) return true;
    }
    return false;
}

// The start-up pair goes out before any configuration exists: both reports
// are logged with a URL that begins with the query and reach no server.
TEST(WebLoggerStart, ReportsWithoutConfigurationAreLoggedOnly) {
    WebLogger::SetBaseUrlSource(nullptr);
    WebLogger::GetInstance().LogEvent(1);
    WebLogger::GetInstance().Log(L"launcher start");

    const CMachineInfo& info = CMachineInfo::GetInstance();
    report_url::MachineFields machine{info.client_uid, info.mac_address, info.os_version};
    std::string log = testenv::ReadFile(Logger::Instance().Path());
    EXPECT_TRUE(HasLine(log, "[INFO][WebLogger::LogEvent::49] " +
                                 os::ToLogBytes(report_url::EventReportUrl(L"", machine, 1))))
        << log;
    EXPECT_TRUE(HasLine(log, "[INFO][WebLogger::Log::71] " +
                                 os::ToLogBytes(report_url::MessageReportUrl(L"", machine, L"launcher start"))))
        << log;
    EXPECT_NE(log.find("] ?client_uid="), std::string::npos);
}

TEST(WebLoggerStart, ASourceThatAnswersNothingOrFailsSendsNothing) {
    WebLogger::SetBaseUrlSource([](const std::wstring&) -> std::wstring { throw 1; });
    WebLogger::GetInstance().LogEvent(2);
    WebLogger::SetBaseUrlSource([](const std::wstring&) { return std::wstring(); });
    WebLogger::GetInstance().Log(L"game download failed");
    std::string log = testenv::ReadFile(Logger::Instance().Path());
    EXPECT_NE(log.find("[WebLogger::LogEvent::49] ?client_uid="), std::string::npos);
    EXPECT_NE(log.find("[WebLogger::Log::71] ?client_uid="), std::string::npos);
    WebLogger::SetBaseUrlSource(nullptr);
}

}  // namespace
