// Paths as launcher text and back. std::filesystem's own wide conversions
// depend on the C locale on Linux and throw on non-ASCII names; these go
// through UTF-8 and work for every name on both systems.
#pragma once

#include <filesystem>
#include <string>

#include "os/text.h"

namespace PathText {

inline std::wstring ToText(const std::filesystem::path& path) { return os::FromUtf8(path.u8string()); }

inline std::filesystem::path FromText(const std::wstring& text) { return std::filesystem::u8path(os::ToUtf8(text)); }

}  // namespace PathText
