#include "support/zip_builder.h"

#include <minizip/zip.h>

#include "os/text.h"
#include "support/test_env.h"

namespace testenv {

bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    std::string narrow = os::ToAnsi(path.wstring());
    zipFile zip = zipOpen64(narrow.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        uLong madeBy = 20;
        if (e.unixMode != 0) {
            info.external_fa = static_cast<uLong>(e.unixMode) << 16;
            madeBy |= 3u << 8;
        }
        if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                    0, madeBy, 0, 0) != ZIP_OK) {
            ok = false;
            break;
        }
        if (!e.data.empty() &&
            zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK) {
            ok = false;
        }
        if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
        if (!ok) break;
    }
    if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
    return ok;
}

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
    TempDir dir;
    auto path = dir.path() / "archive.zip";
    if (!WriteZip(path, entries)) return {};
    return ReadFile(path);
}

}  // namespace testenv
