// The box that tells the player a login was rejected belongs to the
// launcher's window: a real MessageBoxW owned by the main window, so it stays
// over it and the window waits for it. The rejection comes as the page sends
// it, through the window's model.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "browser_fixture.h"
#include "os/paths.h"
#include "support/test_env.h"
#include "ui/main_dialog.h"
#include "ui/win32/main_window_win32.h"

namespace {

struct FoundBox {
    DWORD process = GetCurrentProcessId();
    std::wstring caption;
    HWND box = nullptr;
};

// A dialog-class window of this process with the caption asked for.
BOOL CALLBACK FindBox(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<FoundBox*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {}, caption[128] = {};
    GetClassNameW(window, name, 64);
    GetWindowTextW(window, caption, 128);
    if (process != search->process || std::wstring(name) != L"#32770" || search->caption != caption) return TRUE;
    search->box = window;
    return FALSE;
}

TEST(LoginBoxWin32, TheRejectedLoginBoxIsOwnedByTheMainWindow) {
    testenv::SetEnv("VMOX_TEST_MESSAGES", "");  // the real box, not the test record
    auto view = std::make_unique<ui::win32::MainWindow>(nullptr);
    ui::MainDialogServices services;
    services.executablePath = [] { return std::wstring(L"C:\\vmox-kx\\vmox.exe"); };
    auto model = std::make_unique<ui::CMainDialog>(view.get(), services);
    ASSERT_TRUE(view->Create(model.get())) << "no window could be made: Wine needs an X display (DISPLAY)";
    ShowWindow(view->hwnd(), SW_SHOW);

    // Another thread finds the box while the window's thread waits in it,
    // notes its owner and answers it.
    std::atomic<bool> done{false};
    std::atomic<HWND> owner{nullptr};
    std::wstring text;
    std::thread player([&] {
        for (int i = 0; i < 800 && !done; ++i) {
            FoundBox search;
            search.caption = os::ApplicationName();
            EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
            if (search.box && IsWindowVisible(search.box)) {
                owner = GetWindow(search.box, GW_OWNER);
                wchar_t shown[128] = {};
                GetDlgItemTextW(search.box, 0xFFFF, shown, 128);  // the box's static text
                text = shown;
                PostMessageW(search.box, WM_COMMAND, IDOK, 0);
                done = true;
                return;
            }
            Sleep(25);
        }
    });
    model->JavascriptToCPLUSPLUS(L"LoginResult", L"false|");
    browsertest::Pump(20000, [&] { return done.load(); });
    player.join();
    ASSERT_TRUE(done) << "no box appeared";
    EXPECT_EQ(owner.load(), view->hwnd());
    EXPECT_EQ(text, L"登录验证未通过");
    view.reset();
    model.reset();
}

}  // namespace
