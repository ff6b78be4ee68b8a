// The platform's own message box and question (message_box_<os>.cpp); the
// portable front in message_box.cpp adds the test answers.
#pragma once

#include <string>

#include "os/message_box.h"

namespace os {
namespace native {

void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon, uint64_t owner);
bool AskYesNo(const std::wstring& text, const std::wstring& caption);

}  // namespace native
}  // namespace os
