#include "os/text.h"

// On Linux the "ANSI" code page is UTF-8.
namespace os {

std::string ToAnsi(const std::wstring& text) { return ToUtf8(text); }
std::wstring FromAnsi(const std::string& bytes) { return FromUtf8(bytes); }

}  // namespace os
