/*
 * Shows Win32 message boxes: an OK box with a warning or information icon, and an ownerless yes/no
 * question.
 */
#include <windows.h>

#include "os/message_box_native.h"

namespace os {
namespace native {

void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon, uint64_t owner) {
    UINT type = MB_OK | (icon == MessageIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION);
    // owner is a window handle carried in a 64-bit integer; zero gives a box with no owner.
    MessageBoxW(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)), text.c_str(), caption.c_str(), type);
}

bool AskYesNo(const std::wstring& text, const std::wstring& caption) {
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace native
}  // namespace os
