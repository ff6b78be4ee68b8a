// Message boxes and the yes/no question. Windows: MessageBoxW. Linux: a GTK
// message dialog when a display is available, otherwise the text goes to
// stderr (and the question is read from a terminal, or answered No).
//
// Development builds let tests answer without a person: with
// VMOX_TEST_MESSAGES naming a file, every message and question is appended to
// it ("caption|text" per line) instead of being shown, and VMOX_TEST_ANSWER
// (yes|no, default no) answers the question.
#pragma once

#include <string>

namespace os {

enum class MessageIcon { Information, Warning };

// Shows text with an OK button and no owner window; returns when dismissed.
void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon);

// Asks a Yes/No question; true only for Yes.
bool AskYesNo(const std::wstring& text, const std::wstring& caption);

}  // namespace os
