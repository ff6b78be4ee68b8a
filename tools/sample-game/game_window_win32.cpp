// The Windows window: a plain overlapped window, shown normally. It reports
// itself maximised when the system says so (IsZoomed, and the placement's
// show command SW_SHOWMAXIMIZED), whoever asked for it.
#include "game_window.h"

#include <windows.h>

#include <cstdio>

namespace {

void Report(const std::string& path, const char* line) {
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

// Both checks must agree; if GetWindowPlacement fails the window counts as not maximised.
bool Maximized(HWND hwnd) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    return IsZoomed(hwnd) && GetWindowPlacement(hwnd, &placement) && placement.showCmd == SW_SHOWMAXIMIZED;
}

}  // namespace

void ShowWindowUntilMaximized(const std::string& reportPath, int lingerMs) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"VmoxSampleGame";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"vmox sample game", WS_OVERLAPPEDWINDOW, 40, 40, 320, 200,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) {
        Report(reportPath, "no window");
        return;
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    Report(reportPath, "shown");

    // The deadline is fixed once; with lingerMs 0 the loop still drains queued messages and checks
    // once before leaving.
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(lingerMs);
    bool maximized = false;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The check follows the drain, so a maximise dispatched in this pass is seen at once.
        if ((maximized = Maximized(hwnd))) break;
        const ULONGLONG now = GetTickCount64();
        if (now >= until) break;
        // Wakes on any new input or at the deadline: with lingerMs 10000 and 3000 ms gone, it
        // waits at most 7000 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    }
    if (maximized) Report(reportPath, "maximized");
    DestroyWindow(hwnd);
}
