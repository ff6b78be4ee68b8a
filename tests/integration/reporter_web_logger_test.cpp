// The web reporter against the demo channel: every report request lands in
// nginx's access log, which is what these tests read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "os/machine_info.h"
#include "os/text.h"
#include "support/test_env.h"
#include "telemetry/http_request_manager.h"
#include "telemetry/machine_info.h"
#include "telemetry/report_url.h"
#include "telemetry/web_logger.h"

#include "reporter_stuck_server.h"

namespace {
// The reporter takes the browser's user agent when it is built, so the
// desktop side is installed before any test runs, as the launcher's entry does.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override { testenv::InstallDesktopHooks(); }
};
::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
}  // namespace

namespace {

using namespace std::chrono_literals;

std::filesystem::path AccessLog() { return testenv::ChannelDir() / "logs" / "access.log"; }

size_t AccessLogSize() { return testenv::ReadFile(AccessLog()).size(); }

struct Request {
    std::string target;  // path and query, as the client sent them
    int status = 0;
    std::string userAgent;
};

// The requests logged after `from` (nginx's combined format).
std::vector<Request> RequestsSince(size_t from) {
    std::string log = testenv::ReadFile(AccessLog());
    if (from > log.size()) from = 0;
    std::vector<Request> requests;
    static const std::regex line(R"re("GET ([^ ]*) HTTP/1\.[01]" (\d+) \d+ "[^"]*" "([^"]*)")re");
    std::istringstream lines(log.substr(from));
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line)) requests.push_back({m[1], std::stoi(m[2]), m[3]});
    }
    return requests;
}

// Waits until a request with exactly this target has been logged after `from`.
bool WaitForTarget(size_t from, const std::string& target, Request* found = nullptr,
                   std::chrono::milliseconds bound = 15000ms) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        for (const Request& r : RequestsSince(from)) {
            if (r.target == target) {
                if (found) *found = r;
                return true;
            }
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The query's parameters in order, split at '&' and at each one's first '='.
std::vector<std::pair<std::string, std::string>> QueryParameters(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t q = target.find('?');
    if (q == std::string::npos) return parameters;
    std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string part = query.substr(start, end - start);
        size_t eq = part.find('=');
        parameters.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
        start = end + 1;
    }
    return parameters;
}

std::wstring Nonce() {
    std::random_device rd;
    return std::to_wstring(rd()) + L"-" + std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count());
}

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = testenv::ChannelBaseUrl();
        ASSERT_FALSE(base_.empty()) << "no demo channel";
        std::wstring base = os::FromUtf8(base_);
        WebLogger::SetBaseUrlSource([base](const std::wstring& key) -> std::wstring {
            if (key == L"LostRateReportUrl") return base + L"/report/event";
            if (key == L"ErrorReportUrl") return base + L"/report/error";
            return L"";
        });
        const CMachineInfo& info = CMachineInfo::GetInstance();
        common_ = "?client_uid=" + os::ToUtf8(info.client_uid) + "&ditch_name=kx&mac=" + os::ToUtf8(info.mac_address) +
                  "&os_version=" + os::ToUtf8(report_url::EscapeSegment(info.os_version));
        from_ = AccessLogSize();
    }
    void TearDown() override { WebLogger::SetBaseUrlSource(nullptr); }

    std::string base_;
    std::string common_;
    size_t from_ = 0;
};

TEST_F(ReporterTest, EventReportArrivesWithItsExactQuery) {
    WebLogger::GetInstance().LogEvent(1);
    Request r;
    ASSERT_TRUE(WaitForTarget(from_, "/report/event" + common_ + "&ac=create", &r));
    EXPECT_EQ(r.status, 204);
    // The system browser's user agent.
    std::string agent = os::ToUtf8(os::machine::BrowserUserAgent());
    EXPECT_EQ(r.userAgent, agent.empty() ? "-" : agent);

    // The OS text arrives whole, and with no blank in the request line.
    auto parameters = QueryParameters(r.target);
    ASSERT_EQ(parameters.size(), 5u);
    EXPECT_EQ(parameters[3].first, "os_version");
    EXPECT_EQ(PercentDecode(parameters[3].second), os::ToUtf8(CMachineInfo::GetInstance().os_version));
}

TEST_F(ReporterTest, MessageReportArrivesWithItsExactQuery) {
    WebLogger::GetInstance().Log(L"launcher start");
    Request r;
    ASSERT_TRUE(WaitForTarget(from_, "/report/error" + common_ + "&error_msg=launcher%20start", &r));
    EXPECT_EQ(r.status, 204);
}

TEST_F(ReporterTest, EveryEventTypeCarriesItsParameter) {
    const std::map<int, std::string> parameters = {
        {2, "&ac=download_start"}, {3, "&ac=unzip_start"}, {6, ""}, {9, "&ac=game_start"}, {7, ""}};
    for (const auto& p : parameters) WebLogger::GetInstance().LogEvent(p.first);
    // Types 6 and 7 share their target: two requests must carry it.
    std::map<std::string, size_t> expected;
    for (const auto& p : parameters) ++expected["/report/event" + common_ + p.second];
    std::map<std::string, size_t> arrived;
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
        arrived.clear();
        for (const Request& r : RequestsSince(from_)) {
            if (expected.count(r.target)) ++arrived[r.target];
        }
        if (arrived == expected) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(arrived, expected);
    // Type 6 ends with the OS text: no "&ac=" at all.
    for (const Request& r : RequestsSince(from_)) {
        if (r.target.rfind("/report/event", 0) == 0) {
            auto params = QueryParameters(r.target);
            EXPECT_TRUE(params.size() == 4 || (params.size() == 5 && params[4].first == "ac")) << r.target;
        }
    }
}

TEST_F(ReporterTest, AMessageWithSeparatorsAndChineseArrivesAsOneValue) {
    std::wstring message = L"game download start, download url:http://h/a b.zip?x=1&y=2#frag /path %41 + ;"
                           L" \u6e38\u620f\u4e0b\u8f7d\u5931\u8d25 " +
                           Nonce();
    WebLogger::GetInstance().Log(message);
    std::string escaped = os::ToUtf8(report_url::EscapeSegment(message));
    Request r;
    ASSERT_TRUE(WaitForTarget(from_, "/report/error" + common_ + "&error_msg=" + escaped, &r));
    auto parameters = QueryParameters(r.target);
    ASSERT_EQ(parameters.size(), 5u) << r.target;
    const char* names[] = {"client_uid", "ditch_name", "mac", "os_version", "error_msg"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(parameters[i].first, names[i]);
    EXPECT_EQ(PercentDecode(parameters[4].second), os::ToUtf8(message));
}

// A report whose own endpoint is empty is not sent, not even to the other
// report's endpoint.
TEST_F(ReporterTest, AnEmptyBaseSendsNothing) {
    std::wstring base = os::FromUtf8(base_);
    WebLogger::SetBaseUrlSource([base](const std::wstring& key) -> std::wstring {
        return key == L"ErrorReportUrl" ? base + L"/report/error" : L"";
    });
    WebLogger::GetInstance().LogEvent(3);
    // A report with an endpoint, sent after it, marks the point by which it
    // would have arrived.
    std::wstring after = L"sent " + Nonce();
    WebLogger::GetInstance().Log(after);
    ASSERT_TRUE(WaitForTarget(from_, "/report/error" + common_ + "&error_msg=" +
                                         os::ToUtf8(report_url::EscapeSegment(after))));
    std::this_thread::sleep_for(300ms);
    for (const Request& r : RequestsSince(from_)) EXPECT_EQ(r.target.find("unzip_start"), std::string::npos) << r.target;
}

TEST_F(ReporterTest, SubmissionsFromSeveralThreadsAllArrive) {
    std::wstring run = Nonce();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, run] {
            for (int i = 0; i < 5; ++i) WebLogger::GetInstance().Log(L"thread " + std::to_wstring(t) + L" report " +
                                                                     std::to_wstring(i) + L" " + run);
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 5; ++i) {
            std::wstring message = L"thread " + std::to_wstring(t) + L" report " + std::to_wstring(i) + L" " + run;
            EXPECT_TRUE(WaitForTarget(from_, "/report/error" + common_ + "&error_msg=" +
                                                 os::ToUtf8(report_url::EscapeSegment(message))))
                << os::ToUtf8(message);
        }
    }
}

// A manager whose user agent comes later (the GTK launcher's, whose page
// engine starts after the first frame) holds its requests until the agent is
// given and sends them with it; when none comes in time they go without one.
TEST(RequestManagerAgent, RequestsWaitForTheAgentOrItsTime) {
    const std::wstring base = os::FromUtf8(testenv::ChannelBaseUrl());
    ASSERT_FALSE(base.empty()) << "no demo channel";
    {
        const size_t from = AccessLogSize();
        const std::wstring nonce = Nonce();
        CHttpRequestManager manager(CHttpRequestManager::AgentLater{30s});
        EXPECT_TRUE(manager.AwaitsUserAgent());
        ASSERT_TRUE(manager.Submit(base + L"/report/agent?with=" + nonce));
        EXPECT_FALSE(WaitForTarget(from, "/report/agent?with=" + os::ToUtf8(nonce), nullptr, 500ms));
        manager.SetUserAgent(L"vmox-agent/" + nonce);
        manager.SetUserAgent(L"a later agent");  // the first one given counts
        EXPECT_FALSE(manager.AwaitsUserAgent());
        Request r;
        ASSERT_TRUE(WaitForTarget(from, "/report/agent?with=" + os::ToUtf8(nonce), &r));
        EXPECT_EQ(r.userAgent, "vmox-agent/" + os::ToUtf8(nonce));
    }
    {
        const size_t from = AccessLogSize();
        const std::wstring nonce = Nonce();
        CHttpRequestManager manager(CHttpRequestManager::AgentLater{300ms});
        ASSERT_TRUE(manager.Submit(base + L"/report/agent?without=" + nonce));
        Request r;
        ASSERT_TRUE(WaitForTarget(from, "/report/agent?without=" + os::ToUtf8(nonce), &r));
        EXPECT_EQ(r.userAgent, "-");
        manager.SetUserAgent(L"too late");
        ASSERT_TRUE(manager.Submit(base + L"/report/agent?still-without=" + nonce));
        ASSERT_TRUE(WaitForTarget(from, "/report/agent?still-without=" + os::ToUtf8(nonce), &r));
        EXPECT_EQ(r.userAgent, "-");
    }
}

// Requests stuck on a server that never answers are closed at shutdown, well
// within the bound.
TEST(RequestManagerShutdown, StopsRequestsStuckOnASilentServer) {
    reporter_test::StuckServer server;
    ASSERT_NE(server.port(), 0);
    CHttpRequestManager manager(L"vmox-test");
    std::wstring url = os::FromUtf8(server.BaseUrl()) + L"/report/event?client_uid=x";
    ASSERT_TRUE(manager.Submit(url));
    ASSERT_TRUE(manager.Submit(url + L"&second"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.requestsSeen() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(server.requestsSeen(), 2);
    EXPECT_FALSE(manager.WaitIdle(200ms));  // still waiting for an answer

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager.Shutdown());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(CHttpRequestManager::DefaultShutdownBound));

    // The connections were closed, not left hanging.
    deadline = std::chrono::steady_clock::now() + 5s;
    while (server.openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.openConnections(), 0);
    EXPECT_FALSE(manager.Submit(url));
}

}  // namespace
