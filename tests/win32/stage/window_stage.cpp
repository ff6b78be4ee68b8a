// A stage for the window tests: the real Win32 main window and its model,
// without an install worker, driven line by line from standard input the way
// the worker drives it (every change crosses to the UI thread through
// ui::Post). The test scripts on the X side take screenshots and synthesise
// input, and ask the stage what the window did.
//
// Commands:  progress <state> <percent> | ready | error <text> | where |
//            status | restore | tray <icon id> | quit
// Answers:   one line per command; "ended <result>" when the window's run ends.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "os/text.h"
#include "ui/main_dialog.h"
#include "ui/ui_post.h"
#include "ui/win32/instance_win32.h"
#include "ui/win32/main_window_win32.h"

namespace {

std::atomic<int> breakPoints{0};
std::atomic<int> notices{0};

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Rect(HWND hwnd) {
    RECT r{};
    if (hwnd) GetWindowRect(hwnd, &r);
    std::ostringstream out;
    out << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    return out.str();
}

void Serve(ui::win32::MainWindow* view, ui::CMainDialog* model) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "progress") {
            int state = 0, percent = 0;
            in >> state >> percent;
            model->UpdateProgress(static_cast<LauncherState>(state), percent);
        } else if (command == "ready") {
            model->ToReadyState();
        } else if (command == "error") {
            std::string text;
            std::getline(in >> std::ws, text);
            model->ToErrorState(os::FromUtf8(text));
        } else if (command == "tray") {
            // The notification-area callback as the shell sends it: a right
            // button release for icon `id`. With the launcher's icon id the
            // menu stays open until the test picks from it.
            int id = 0;
            in >> id;
            ui::Post([view, id] {
                const LRESULT r = SendMessageW(view->hwnd(), ui::win32::kNotifyCallbackMessage, id, WM_RBUTTONUP);
                Say("tray " + std::to_string(id) + " returned " + std::to_string(r));
            });
            continue;
        } else if (command == "restore") {
            ui::Post([view] { ShowWindow(view->hwnd(), SW_RESTORE); });
        } else if (command == "quit") {
            ui::Post([view] { view->EndDialog(ui::DialogResult::Cancel); });
            return;
        }
        // Every answer is given on the UI thread, after the command's own
        // task has run there.
        ui::Post([view, command] {
            if (command == "where") {
                Say("where " + Rect(view->hwnd()) + " page " + Rect(view->pageHwnd()));
            } else if (command == "status") {
                HWND h = view->hwnd();
                Say(std::string("status") + " visible=" + (h && IsWindowVisible(h) ? "1" : "0") +
                    " iconic=" + (h && IsIconic(h) ? "1" : "0") + " ended=" + (view->ended() ? "1" : "0") +
                    " breakpoints=" + std::to_string(breakPoints.load()) + " notices=" + std::to_string(notices.load()));
            } else {
                // The frame is presented by a task queued before this one.
                Say("ok " + command);
            }
        });
    }
}

}  // namespace

int main() {
    ui::win32::InitInstance();
    auto* view = new ui::win32::MainWindow(ui::win32::InstanceExternal());
    ui::MainDialogServices services;
    services.saveBreakPoint = [] { ++breakPoints; };
    services.notifyPlatform = [](uint64_t) { ++notices; };
    services.executablePath = [] { return std::wstring(L"C:\\vmox-kx\\vmox.exe"); };
    auto* model = new ui::CMainDialog(view, services);
    if (!view->Create(model)) {
        Say("no window");
        return 1;
    }
    std::thread(Serve, view, model).detach();
    Say("shown");
    const ui::DialogResult result = view->Run();
    Say("ended " + std::to_string(static_cast<int>(result)) + " breakpoints=" + std::to_string(breakPoints.load()) +
        " notices=" + std::to_string(notices.load()));
    ui::win32::ExitInstance();
    // The reader thread may still wait on standard input.
    std::fflush(stdout);
    ExitProcess(0);
}
