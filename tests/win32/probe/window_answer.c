/* Asks the launcher's main window whether its thread answers.

       window-answer.exe PROGRAM.exe

   Finds the top-level dialog windows (class "#32770") of the running
   processes whose executable file is named PROGRAM.exe, sends each a WM_NULL
   with SendMessageTimeoutW (3 s, abort if hung), and prints one line per
   window: "window <visible 0|1> <width>x<height> answered <0|1>". Exits 0
   when at least one window was found. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static const wchar_t* wanted;
static int found;

static const wchar_t* BaseName(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

static BOOL CALLBACK OnWindow(HWND hwnd, LPARAM unused) {
    (void)unused;
    wchar_t cls[64];
    if (!GetClassNameW(hwnd, cls, 64) || wcscmp(cls, L"#32770") != 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return TRUE;
    wchar_t image[MAX_PATH];
    DWORD size = MAX_PATH;
    BOOL named = QueryFullProcessImageNameW(process, 0, image, &size);
    CloseHandle(process);
    if (!named || _wcsicmp(BaseName(image), wanted) != 0) return TRUE;
    RECT r;
    GetWindowRect(hwnd, &r);
    DWORD_PTR result = 0;
    LRESULT answered = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 3000, &result);
    printf("window %d %ldx%ld answered %d\n", IsWindowVisible(hwnd) ? 1 : 0, r.right - r.left, r.bottom - r.top,
           answered ? 1 : 0);
    ++found;
    return TRUE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    wanted = argv[1];
    EnumWindows(OnWindow, 0);
    fflush(stdout);
    return found ? 0 : 1;
}
