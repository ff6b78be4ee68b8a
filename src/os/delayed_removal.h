// Removing the install folder after the launcher has ended (the launcher's own
// file lives in it). Windows: a hidden "cmd.exe" that waits, then removes the
// folder. Linux: a detached /bin/sh that waits for this process to end, then
// removes the folder, which it receives as an argument (never as script text).
// The caller decides which folders may be removed at all.
#pragma once

#include <filesystem>
#include <string>

namespace os {

// Starts the removal and returns at once; false when it could not be started.
bool StartDelayedFolderRemoval(const std::filesystem::path& folder);

// The parameters handed to "cmd.exe" for a folder: wait a few seconds, then
// remove the folder quietly with everything in it. The folder is quoted.
std::wstring RemovalCommandParameters(const std::wstring& folder);

}  // namespace os
