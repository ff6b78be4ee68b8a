#include "web/win32/host_policy.h"

#include <shellapi.h>

#include <cstdlib>
#include <cwctype>

#include "app/logger.h"
#include "os/message_box.h"
#include "web/key_filter.h"

namespace web::win32 {

const wchar_t kMessageCaption[] = L"提示";

namespace {

bool DownNow(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || std::towlower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

void ShowHostMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    if (const char* file = std::getenv("VMOX_TEST_MESSAGES"); file && *file) {
        os::ShowMessageBox(text, caption, os::MessageIcon::Warning);
        return;
    }
#endif
    MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

bool IsWebAddress(const std::wstring& url) {
    return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://");
}

bool OpenInSystemBrowser(const std::wstring& url) {
    if (!IsWebAddress(url)) {
        LOG_ERROR_AS("CBrowserDialog::OnNewWindow3", L"not a web address, not opened");
        return false;
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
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
