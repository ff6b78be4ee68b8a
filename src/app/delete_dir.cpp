#include "app/delete_dir.h"

#include <system_error>
#include <vector>

#include "app/logger.h"
#include "os/file.h"
#include "os/path_text.h"

namespace Util {

bool DeleteNotNullDir(const std::filesystem::path& folder, bool* linkKept) {
    LOG_INFO(PathText::ToText(folder));
    // A link, this folder included, is removed itself and never entered: what
    // it points to may lie outside the folder.
    if (os::IsLink(folder)) {
        if (os::RemoveLink(folder)) return true;
        if (linkKept) *linkKept = true;
        return false;
    }
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        std::error_code ignored;
        // std::filesystem on mingw does not see links: the link test comes first.
        if (os::IsLink(entry.path()) || std::filesystem::is_directory(entry.symlink_status(ignored))) {
            DeleteNotNullDir(entry.path(), linkKept);
        } else {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    ec.clear();
    return std::filesystem::remove(folder, ec) && !ec;
}

}  // namespace Util
