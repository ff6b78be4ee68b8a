// Removing a folder with everything in it, entry by entry.
#pragma once

#include <filesystem>

namespace Util {

// Deletes every file and (recursively) every subfolder, then the folder
// itself. Single failures are passed over; the result is whether the folder
// itself is finally gone. Links are removed, never followed: a folder that is
// itself a link (a symbolic link, or a junction on Windows) is removed as a
// link, and what a link points to is never listed nor deleted. linkKept, when
// given, is set when a link could not be removed (Wine cannot remove a Unix
// link to a folder): a removal that follows links must then not be handed
// what is left.
bool DeleteNotNullDir(const std::filesystem::path& folder, bool* linkKept = nullptr);

}  // namespace Util
