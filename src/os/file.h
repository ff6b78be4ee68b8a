// C stdio streams on paths with non-ASCII names.
#pragma once

#include <cstdio>
#include <filesystem>

namespace os {

// fopen for a path; mode as for fopen ("w+", "rb", ...).
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace os
