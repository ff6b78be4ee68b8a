// Conversions between the launcher's wide text and the byte encodings that
// outside files, URLs and libraries use. On Windows "ANSI" is the system code
// page (CP_ACP); on Linux it is UTF-8.
#pragma once

#include <string>

namespace os {

std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& bytes);

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& bytes);

// Each byte becomes the character of the same value (U+0000..U+00FF).
std::wstring FromLatin1(const std::string& bytes);

// The log's byte form: U+0000..U+00FF as the byte of the same value, every
// other character as its UTF-8 sequence, so no line is ever cut short.
std::string ToLogBytes(const std::wstring& text);

// Whole-text comparison with ASCII letters folded ("/UNINSTALL" equals
// "/uninstall"); every other character must match exactly.
bool EqualsIgnoreCaseAscii(const std::wstring& a, const std::wstring& b);

}  // namespace os
