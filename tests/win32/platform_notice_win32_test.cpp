// The show-window notice as a platform window receives it: a window in a
// child run of this binary records the WM_COPYDATA it gets.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "os/paths.h"
#include "os/platform_notice.h"
#include "os/process.h"
#include "platform/window_message_handler.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The child role stores its output folder here because ReceiverProc is called by the system with
// no context of its own to carry it.
fs::path g_outDir;

// The record has a 12-byte header of three 32-bit values (dwData, wParam, cbData) followed by the
// cbData payload bytes. It is written under a temporary name and then renamed, so "received" only
// ever exists complete. PostQuitMessage then ends the child's message loop.
LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        std::ofstream out(g_outDir / "received.tmp", std::ios::binary);
        uint32_t header[3] = {static_cast<uint32_t>(data->dwData), static_cast<uint32_t>(wParam), data->cbData};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(static_cast<const char*>(data->lpData), data->cbData);
        out.close();
        fs::rename(g_outDir / "received.tmp", g_outDir / "received");
        PostQuitMessage(0);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// This runs only in the child that the parent test starts. In a normal run the variable is unset
// and the test is skipped.
TEST(NoticeChildRole, Receive) {
    std::string dir = testenv::Env("VMOX_TEST_NOTICE_DIR");
    if (dir.empty()) GTEST_SKIP() << "child role only";
    g_outDir = dir;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ReceiverProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VmoxTestPlatformWindow";
    ASSERT_TRUE(RegisterClassW(&wc));
    // A message-only window: it receives sent messages like any other and
    // needs no screen.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"platform", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    ASSERT_TRUE(window);
    SetTimer(window, 1, 30000, nullptr);  // give up after 30 s
    // The handle is written as a decimal number so the parent can pass it on as --winid.
    testenv::WriteFile(g_outDir / "hwnd", std::to_string(reinterpret_cast<uintptr_t>(window)));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The timer has no callback, so WM_TIMER arrives in the queue; breaking here ends the
        // child even if no notice ever comes.
        if (msg.message == WM_TIMER) break;
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
}

TEST(PlatformNotice, WindowReceivesTheCopyDataPayload) {
    testenv::TempDir dir;
    // The variable is set only around StartProcess so the child inherits it. Clearing it
    // afterwards means later runs of the child role in this process skip.
    _putenv_s("VMOX_TEST_NOTICE_DIR", dir.path().string().c_str());
    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_filter=NoticeChildRole.Receive"});
    _putenv_s("VMOX_TEST_NOTICE_DIR", "");
    ASSERT_TRUE(child);
    // The parent polls up to 300 times at 100 ms, about 30 seconds in all, for the child to
    // publish its window.
    for (int i = 0; i < 300 && !fs::exists(dir.path() / "hwnd"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string hwnd = testenv::ReadFile(dir.path() / "hwnd");
    ASSERT_FALSE(hwnd.empty());

    auto& handler = CWindowMessageHandler::GetInstance();
    // The receiving window comes from --winid; the token and source arguments around it check that
    // it is picked out of a longer command line.
    handler.SetCommandLine(L"--token=abc --winid=" + std::wstring(hwnd.begin(), hwnd.end()) + L" --source=x");
    handler.SendShowWindowMessage(0x1234);
    child->Wait();

    std::string got = testenv::ReadFile(dir.path() / "received");
    // 12 bytes are the header and 2056 bytes are the payload.
    ASSERT_EQ(got.size(), 12u + 2056u);
    uint32_t header[3];
    std::memcpy(header, got.data(), sizeof header);
    EXPECT_EQ(header[0], 1u);       // dwData: the message kind
    EXPECT_EQ(header[1], 0x1234u);  // wParam: the sender's window
    EXPECT_EQ(header[2], 2056u);    // cbData
    std::vector<uint8_t> payload(got.begin() + 12, got.end());
    EXPECT_EQ(payload, CWindowMessageHandler::BuildPayload(1));
}

// With window 0 there is no receiver, and the expected result is 0.
TEST(PlatformNotice, NoWindowGivesZero) {
    std::vector<uint8_t> payload = CWindowMessageHandler::BuildPayload(1);
    EXPECT_EQ(os::SendPlatformNotice(0, 0, 1, payload), 0);
}

}  // namespace
