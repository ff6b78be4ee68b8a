#include "app/delete_dir.h"

#include <system_error>
#include <vector>

#include "app/logger.h"
#include "os/file.h"
#include "os/path_text.h"

namespace Util {

bool DeleteNotNullDir(const std::filesystem::path& folder) {
    LOG_INFO(PathText::ToText(folder));
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        std::error_code ignored;
        // A link is removed itself and never entered: what it points to may
        // lie outside the folder.
        if (os::IsLink(entry.path())) {
            os::RemoveLink(entry.path());
            continue;
        }
        auto status = entry.symlink_status(ignored);
        if (std::filesystem::is_directory(status)) {
            DeleteNotNullDir(entry.path());
        } else {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    ec.clear();
    return std::filesystem::remove(folder, ec) && !ec;
}

}  // namespace Util
