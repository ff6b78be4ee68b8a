#include "app/delete_dir.h"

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
    std::vector<os::FolderEntry> entries;
    os::ListFolder(folder, entries);
    for (const auto& entry : entries) {
        if (entry.link || entry.folder) {
            DeleteNotNullDir(entry.path, linkKept);
        } else {
            os::RemoveFile(entry.path);
        }
    }
    return os::RemoveEmptyFolder(folder);
}

}  // namespace Util
