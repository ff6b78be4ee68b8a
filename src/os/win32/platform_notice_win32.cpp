#include <windows.h>

#include "os/platform_notice.h"

namespace os {

namespace {
// A platform window that does not answer would hold the launcher forever;
// after this long the notice is given up (result 0).
constexpr UINT kAnswerTimeoutMs = 10000;
}  // namespace

long SendPlatformNotice(uint64_t window, uint64_t wParam, uint32_t kind, const std::vector<uint8_t>& payload) {
    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    COPYDATASTRUCT data;
    data.dwData = kind;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<uint8_t*>(payload.data());
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, WM_COPYDATA, static_cast<WPARAM>(wParam), reinterpret_cast<LPARAM>(&data),
                             SMTO_NORMAL | SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &result)) {
        return 0;
    }
    return static_cast<long>(result);
}

}  // namespace os
