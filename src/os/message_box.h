// Message boxes and the yes/no question. Windows: MessageBoxW. Linux: a GTK
// message dialog when a display is available, otherwise the text goes to
// stderr (and the question is read from a terminal, or answered No).
//
// Development builds let tests answer without a person: with
// VMOX_TEST_MESSAGES naming a file, every message and question is appended to
// it ("caption|text" per line) instead of being shown, and VMOX_TEST_ANSWER
// (yes|no, default no) answers the question.
#pragma once

#include <cstdint>
#include <string>

namespace os {

enum class MessageIcon { Information, Warning };

// Shows text with an OK button; returns when dismissed. owner is the native
// window the box belongs to and is modal to (an HWND on Windows), 0 for none.
// The Linux desktop's box takes no owner.
void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon, uint64_t owner = 0);

// Asks a Yes/No question; true only for Yes.
bool AskYesNo(const std::wstring& text, const std::wstring& caption);

}  // namespace os
