#include "support/zip_builder.h"

#include <minizip/zip.h>
#include <zlib.h>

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
        if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.stored ? 0 : Z_DEFLATED,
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

std::string Deflated(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

namespace {
void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}
}  // namespace

std::string CraftZip(const std::vector<CraftedEntry>& entries) {
    std::string zip, directory;
    for (const CraftedEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        auto common = [&](std::string& out) {
            Put16(out, 20);        // version needed
            Put16(out, 0);         // flags
            Put16(out, e.method);
            Put32(out, 0x00210000);  // time and date: 1980-01-01 00:00
            Put32(out, e.crc);
            Put32(out, static_cast<uint32_t>(e.data.size()));
            Put32(out, e.declaredSize);
            Put16(out, static_cast<uint32_t>(e.name.size()));
            Put16(out, 0);  // extra field
        };
        Put32(zip, 0x04034b50);
        common(zip);
        zip += e.name + e.data;

        Put32(directory, 0x02014b50);
        Put16(directory, 20);  // made by
        common(directory);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        directory += e.name;
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
    zip += directory;
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(directory.size()));
    Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

}  // namespace testenv
