#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/logger.h"
#include "os/text.h"
#include "support/loopback_listener.h"
#include "support/test_env.h"
#include "telemetry/machine_info.h"
#include "telemetry/web_logger.h"

namespace {

using namespace std::chrono_literals;

std::string LogText() { return testenv::ReadFile(Logger::Instance().Path()); }

// The report lines written since `from`, with their function but without the
// source line, which is no part of the contract.
std::vector<std::string> ReportLinesSince(size_t from) {
    std::vector<std::string> out;
    static const std::regex line(R"re(\[INFO\]\[(WebLogger::\w+)::\d+\] (.*?)\r?$)re");
    std::istringstream lines(LogText().substr(from));
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line)) out.push_back(m.str(1) + " " + m.str(2));
    }
    return out;
}

// Whether a report line is `function` with the machine's query, an OS text
// escaped into one parameter, and then `tail`.
::testing::AssertionResult IsReport(const std::string& line, const std::string& function, const std::string& tail) {
    const CMachineInfo& info = CMachineInfo::GetInstance();
    const std::string head = function + " ?client_uid=" + os::ToUtf8(info.client_uid) +
                             "&ditch_name=kx&mac=" + os::ToUtf8(info.mac_address) + "&os_version=";
    if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << line;
    const std::string os = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (os.find_first_of("& ") != std::string::npos) return ::testing::AssertionFailure() << "OS text: " << os;
    return ::testing::AssertionSuccess();
}

// True when a connection to the listener arrives within `bound`; it is
// closed at once, so the request behind it ends.
bool ConnectionWithin(const testnet::LoopbackListener& listener, std::chrono::milliseconds bound) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener.socket(), &ready);
    timeval wait{static_cast<long>(bound.count() / 1000), static_cast<long>((bound.count() % 1000) * 1000)};
    if (select(static_cast<int>(listener.socket()) + 1, &ready, nullptr, nullptr, &wait) <= 0) return false;
    testnet::Socket peer = accept(listener.socket(), nullptr, nullptr);
    if (peer != testnet::kNoSocket) testnet::CloseSocket(peer);
    return true;
}

// The start-up pair goes out before any configuration exists: both reports
// are logged with a URL that begins with the query and reach no server.
TEST(WebLoggerStart, ReportsWithoutConfigurationAreLoggedOnly) {
    const size_t from = LogText().size();
    WebLogger::SetBaseUrlSource(nullptr);
    WebLogger::GetInstance().LogEvent(1);
    WebLogger::GetInstance().Log(L"launcher start");
    auto lines = ReportLinesSince(from);
    ASSERT_EQ(lines.size(), 2u) << LogText().substr(from);
    EXPECT_TRUE(IsReport(lines[0], "WebLogger::LogEvent", "&ac=create"));
    EXPECT_TRUE(IsReport(lines[1], "WebLogger::Log", "&error_msg=launcher%20start"));
}

TEST(WebLoggerStart, ASourceThatAnswersNothingOrFailsSendsNothing) {
    testnet::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    const std::wstring base = os::FromUtf8(listener.BaseUrl()) + L"/report";
    // The control: with an endpoint, a report does leave.
    WebLogger::SetBaseUrlSource([base](const std::wstring&) { return base; });
    WebLogger::GetInstance().LogEvent(2);
    ASSERT_TRUE(ConnectionWithin(listener, 15000ms));

    const size_t from = LogText().size();
    WebLogger::SetBaseUrlSource([](const std::wstring&) -> std::wstring { throw 1; });
    WebLogger::GetInstance().LogEvent(2);
    WebLogger::SetBaseUrlSource([](const std::wstring&) { return std::wstring(); });
    WebLogger::GetInstance().Log(L"game download failed");
    auto lines = ReportLinesSince(from);
    ASSERT_EQ(lines.size(), 2u) << LogText().substr(from);
    EXPECT_TRUE(IsReport(lines[0], "WebLogger::LogEvent", "&ac=download_start"));
    EXPECT_TRUE(IsReport(lines[1], "WebLogger::Log", "&error_msg=game%20download%20failed"));
    // Neither goes to the endpoint that answered before.
    EXPECT_FALSE(ConnectionWithin(listener, 1500ms));
    WebLogger::SetBaseUrlSource(nullptr);
}

}  // namespace
