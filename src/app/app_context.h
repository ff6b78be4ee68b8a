// The install folder and its client folder: resolved once at start-up by the
// application object, read everywhere afterwards (from any thread).
#pragma once

#include <filesystem>

namespace App {

const std::filesystem::path& InstallPath();
const std::filesystem::path& ClientPath();

// Set once by start-up (and by tools and tests before they run a sequence).
void SetPaths(const std::filesystem::path& installPath, const std::filesystem::path& clientPath);

}  // namespace App
