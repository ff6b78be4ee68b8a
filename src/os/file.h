// C stdio streams on paths with non-ASCII names.
#pragma once

#include <cstdio>
#include <filesystem>

namespace os {

// fopen for a path; mode as for fopen ("w+", "rb", ...).
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// Creates one folder level. False with the platform's error code (5 for
// access denied on Windows, errno on Linux) when it was not created.
bool CreateFolder(const std::filesystem::path& path, long* error);

// Renames a file, replacing an existing file of the target name in one step
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING; rename(2)). False when it
// could not be moved; the target is then unchanged.
bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace os
