// Message boxes through the desktop's dialogs when the launcher installed
// them and a display is there; otherwise the text goes to stderr and the
// question is read from the terminal (no terminal: No).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "os/desktop_hooks.h"
#include "os/message_box_native.h"
#include "os/text.h"

namespace os {
namespace native {

void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon, uint64_t) {
    const DesktopHooks& hooks = GetDesktopHooks();
    if (hooks.showMessageBox && hooks.showMessageBox(text, caption, icon)) return;
    std::string line = ToUtf8(caption) + ": " + ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool AskYesNo(const std::wstring& text, const std::wstring& caption) {
    const DesktopHooks& hooks = GetDesktopHooks();
    bool yes = false;
    if (hooks.askYesNo && hooks.askYesNo(text, caption, &yes)) return yes;
    std::string prompt = ToUtf8(caption) + ": " + ToUtf8(text) + " [y/N] ";
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    if (!::isatty(STDIN_FILENO)) {
        std::fputs("\n", stderr);
        return false;
    }
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace native
}  // namespace os
