#include "os/file.h"

#include <string>

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wmode.c_str());
}

}  // namespace os
