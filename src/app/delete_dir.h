// Removing a folder with everything in it, entry by entry.
#pragma once

#include <filesystem>

namespace Util {

// Deletes every file and (recursively) every subfolder, then the folder
// itself. Single failures are passed over; the result is whether the folder
// itself is finally gone. Links are removed, never followed.
bool DeleteNotNullDir(const std::filesystem::path& folder);

}  // namespace Util
