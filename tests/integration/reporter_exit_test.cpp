// A launcher that ends while its last reports hang on a server that never
// answers still ends promptly: the reporter's shutdown at process exit stops
// them instead of waiting out its 3000 ms bound. The test re-runs this binary
// as the child; the child measures its own exit's shutdown, so that neither
// the start of a process nor its end (slow under Wine) counts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// Where the parent tells the child the silent server's address, and where
// the child leaves how long the reporter's shutdown took at its exit.
std::filesystem::path PortFile() { return testenv::ChannelDir() / "reporter-exit-port"; }
std::filesystem::path ShutdownFile() { return testenv::ChannelDir() / "reporter-exit-shutdown-ms"; }

TEST(ReporterExit, EndsPromptlyWithReportsStuckOnASilentServer) {
    ASSERT_FALSE(testenv::ChannelDir().empty());
    reporter_test::StuckServer server;
    ASSERT_NE(server.port(), 0);
    testenv::WriteFile(PortFile(), std::to_string(server.port()));
    std::filesystem::remove(ShutdownFile());

    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_also_run_disabled_tests",
                                                         L"--gtest_filter=ReporterExit.DISABLED_ChildSendsAndEnds"});
    ASSERT_TRUE(child);
    auto deadline = std::chrono::steady_clock::now() + 120s;  // a first Wine start is slow
    while (server.requestsSeen() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requestsSeen(), 2) << "the child's reports never arrived";

    // The child lingers 200 ms after sending, then returns from main; the
    // reports are still waiting for an answer then. A reporter that waited
    // for them would keep the child for good: the wait has a generous bound.
    struct Ending {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
        int code = -1;
    };
    auto ending = std::make_shared<Ending>();
    std::thread([ending, process = std::shared_ptr<os::Process>(std::move(child))] {
        const int code = process->Wait();
        std::lock_guard<std::mutex> lock(ending->mutex);
        ending->code = code;
        ending->ended = true;
        ending->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(ending->mutex);
    ASSERT_TRUE(ending->done.wait_for(lock, 120s, [&] { return ending->ended; })) << "the child never ended";
    EXPECT_EQ(ending->code, 0);
    // The shutdown stopped the requests rather than leaving them at its bound.
    const std::string took = testenv::ReadFile(ShutdownFile());
    ASSERT_FALSE(took.empty()) << "the child's exit left no measure";
    EXPECT_LT(std::atoll(took.c_str()), 3000) << took << " ms";
    std::filesystem::remove(PortFile());
    std::filesystem::remove(ShutdownFile());
}

// The exit's handlers run in the reverse order of their registration: the
// one registered before the reporter's runs after its shutdown, the one
// registered after it runs before.
std::chrono::steady_clock::time_point exitStarted;
void NoteExitStart() { exitStarted = std::chrono::steady_clock::now(); }
void NoteShutdownEnd() {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitStarted);
    testenv::WriteFile(ShutdownFile(), std::to_string(took.count()));
}

TEST(ReporterExit, DISABLED_ChildSendsAndEnds) {
    std::string port = testenv::ReadFile(PortFile());
    ASSERT_FALSE(port.empty());
    std::wstring base = L"http://127.0.0.1:" + os::FromUtf8(port);
    std::atexit(NoteShutdownEnd);
    WebLogger::SetBaseUrlSource([base](const std::wstring& key) {
        return base + (key == WebLogger::EventReportUrlKey ? L"/report/event" : L"/report/error");
    });
    WebLogger::GetInstance().LogEvent(9);
    WebLogger::GetInstance().Log(L"game start");
    std::atexit(NoteExitStart);
    std::this_thread::sleep_for(200ms);
    // No explicit shutdown: the reporter stops its requests as the process ends.
}

}  // namespace
