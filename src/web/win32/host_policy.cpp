/*
 * Turns the host's decisions into Win32 calls: the style of script message boxes, showing them,
 * handing web addresses to the shell, and reading keyboard and wheel state into the KeyDown and
 * WheelModifiers events that BlocksKeyDown and BlocksWheel judge.
 */
#include "web/win32/host_policy.h"

#include <shellapi.h>

#include <cstdlib>

#include "app/logger.h"
#include "os/message_box.h"
#include "web/key_filter.h"
#include "web/page_policy.h"

namespace web::win32 {

const wchar_t kMessageCaption[] = L"提示";

namespace {

bool DownNow(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

}  // namespace

UINT MessageStyleFor(DWORD browserType) {
    // Only the button bits count: a browser type of MB_OKCANCEL|MB_ICONQUESTION gives
    // MB_ICONERROR|MB_OKCANCEL, while MB_YESNO gives MB_ICONERROR|MB_OK.
    return MB_ICONERROR | ((browserType & MB_TYPEMASK) == MB_OKCANCEL ? MB_OKCANCEL : MB_OK);
}

int ShowHostMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    // With the override compiled in, a non-empty VMOX_TEST_MESSAGES sends the text to
    // os::ShowMessageBox and answers IDOK whatever buttons were asked for.
    if (const char* file = std::getenv("VMOX_TEST_MESSAGES"); file && *file) {
        os::ShowMessageBox(text, caption, os::MessageIcon::Warning);
        return IDOK;
    }
#endif
    return MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

bool OpenInSystemBrowser(const std::wstring& url) {
    if (!web::IsWebAddress(url)) {
        LOG_ERROR_AS("CBrowserDialog::OnNewWindow3", L"not a web address, not opened");
        return false;
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; 32 or below is an error code, logged as a
    // number.
    if (result <= 32) {
        LOG_ERROR_AS("CBrowserDialog::OnNewWindow3", L"open failed: " + std::to_wstring(result));
        return false;
    }
    return true;
}

bool ConsumesAccelerator(const MSG& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    KeyDown event;
    event.f5Held = DownNow(VK_F5);
    event.control = GetKeyState(VK_CONTROL) < 0;
    // Only one letter is taken, O before P before N; with none held, key keeps its default.
    if (DownNow('O')) {
        event.key = Key::O;
    } else if (DownNow('P')) {
        event.key = Key::P;
    } else if (DownNow('N')) {
        event.key = Key::N;
    }
    return BlocksKeyDown(event);
}

bool DropsWheel(WPARAM wParam) {
    const WORD keys = GET_KEYSTATE_WPARAM(wParam);
    WheelModifiers modifiers;
    modifiers.control = (keys & MK_CONTROL) != 0;
    modifiers.shift = (keys & MK_SHIFT) != 0;
    modifiers.other = (keys & ~(MK_CONTROL | MK_SHIFT)) != 0;  // mouse buttons
    return BlocksWheel(modifiers);
}

}  // namespace web::win32
