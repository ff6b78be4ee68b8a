// A launcher that ends while its last reports hang on a server that never
// answers still ends promptly: the reporter's shutdown at process exit closes
// them within its 3000 ms bound. The test re-runs this binary as the child.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/paths.h"
#include "os/process.h"
#include "os/text.h"
#include "support/test_env.h"
#include "telemetry/web_logger.h"

#include "reporter_stuck_server.h"

namespace {

using namespace std::chrono_literals;

// Where the parent tells the child the silent server's address.
std::filesystem::path PortFile() { return testenv::ChannelDir() / "reporter-exit-port"; }

TEST(ReporterExit, EndsPromptlyWithReportsStuckOnASilentServer) {
    ASSERT_FALSE(testenv::ChannelDir().empty());
    reporter_test::StuckServer server;
    ASSERT_NE(server.port(), 0);
    testenv::WriteFile(PortFile(), std::to_string(server.port()));

    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_also_run_disabled_tests",
                                                         L"--gtest_filter=ReporterExit.DISABLED_ChildSendsAndEnds"});
    ASSERT_TRUE(child);
    auto deadline = std::chrono::steady_clock::now() + 60s;  // a first Wine start is slow
    while (server.requestsSeen() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    auto arrived = std::chrono::steady_clock::now();
    ASSERT_EQ(server.requestsSeen(), 2) << "the child's reports never arrived";

    // The child lingers 200 ms after sending, then returns from main; the
    // reports are still waiting for an answer then.
    int code = child->Wait();
    auto elapsed = std::chrono::steady_clock::now() - arrived;
    EXPECT_EQ(code, 0);
    EXPECT_LT(elapsed, 3000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    std::filesystem::remove(PortFile());
}

TEST(ReporterExit, DISABLED_ChildSendsAndEnds) {
    std::string port = testenv::ReadFile(PortFile());
    ASSERT_FALSE(port.empty());
    std::wstring base = L"http://127.0.0.1:" + os::FromUtf8(port);
    WebLogger::SetBaseUrlSource([base](const std::wstring& key) {
        return base + (key == WebLogger::EventReportUrlKey ? L"/report/event" : L"/report/error");
    });
    WebLogger::GetInstance().LogEvent(9);
    WebLogger::GetInstance().Log(L"game start");
    std::this_thread::sleep_for(200ms);
    // No explicit shutdown: the reporter stops its requests as the process ends.
}

}  // namespace
