/*
 * Builds zip archives for the tests: WriteZip and ZipBytes go through minizip, while CraftZip and
 * WriteZip64 lay out every field with the little-endian Put helpers, so headers can declare
 * whatever sizes, CRCs and Zip64 markers a test wants. Hand-made archives hold local headers with
 * their data in order, then a central directory pointing back at them, then the end records.
 * Deflated, Crc, Text and Noise supply entry bytes and header values.
 */
#include "support/zip_builder.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "os/text.h"
#include "support/test_env.h"

namespace testenv {

bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    // minizip takes a narrow path, so the wide path is converted first.
    std::string narrow = os::ToAnsi(path.wstring());
    zipFile zip = zipOpen64(narrow.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // Without a mode, made-by stays version 2.0 and the attributes stay empty; with one, the
        // host byte becomes 3 (Unix) and the mode fills the top 16 bits of the external
        // attributes.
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
        // Empty data is skipped; a failed write still closes the entry before the loop stops.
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

// The archive is written into a scratch folder and read back; the folder goes away on return.
std::string ZipBytes(const std::vector<ZipEntry>& entries) {
    TempDir dir;
    auto path = dir.path() / "archive.zip";
    if (!WriteZip(path, entries)) return {};
    return ReadFile(path);
}

std::string Deflated(const std::string& plain) {
    z_stream z{};
    // Negative window bits give raw deflate without zlib header or trailer, and deflateBound sizes
    // the buffer so one Z_FINISH call takes all the input.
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

// Lines differ only by seed and line number, so the text compresses well; the last line overshoots
// and is cut, e.g. size 10 with seed 1 gives "entry 1 li".
std::string Text(size_t size, unsigned seed) {
    std::string out;
    out.reserve(size + 64);
    for (unsigned line = 0; out.size() < size; ++line) {
        out += "entry " + std::to_string(seed) + " line " + std::to_string(line) + " qorvane texture level\n";
    }
    out.resize(size);
    return out;
}

std::string Noise(size_t size, unsigned seed) {
    // Seeded, so one seed always gives the same bytes; each byte is the low byte of one draw.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

namespace {
// Little-endian, as zip fields are: 0x1234 becomes the bytes 0x34 then 0x12.
void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
}  // namespace

std::string CraftZip(const std::vector<CraftedEntry>& entries) {
    std::string zip, directory;
    for (const CraftedEntry& e : entries) {
        // Each local header begins where the archive ends so far, and the directory records that
        // offset: a first entry first.txt with 2 bytes takes 30 + 9 + 2 = 41 bytes, so the next
        // offset is 41.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        auto common = [&](std::string& out) {
            Put16(out, 20);        // version needed
            Put16(out, 0);         // flags
            Put16(out, e.method);
            Put32(out, 0x00210000);  // time and date: 1980-01-01 00:00
            Put32(out, e.crc);
            // The compressed-size field is the real length of the data, while the uncompressed
            // size is whatever the test declares.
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

bool WriteZip64(const std::filesystem::path& path, const std::vector<Zip64Entry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint64_t at = 0;
    std::string directory;
    // An extended-timestamp field first, so that the Zip64 field has to be looked for.
    auto timestamp = [](std::string& extra) {
        Put16(extra, 0x5455);
        Put16(extra, 5);
        extra.push_back(1);
        Put32(extra, 1600000000);
    };
    for (const Zip64Entry& e : entries) {
        // Seeking past the end leaves the gap as a hole; at always matches the position of the
        // next write.
        at += e.gapBefore;
        out.seekp(static_cast<std::streamoff>(at));
        const uint64_t offset = at;
        auto common = [&](std::string& header, const std::string& extra) {
            Put16(header, 45);  // version needed: Zip64
            Put16(header, 0);   // flags
            Put16(header, e.method);
            Put32(header, 0x00210000);  // 1980-01-01 00:00
            Put32(header, e.crc);
            Put32(header, 0xffffffffu);  // packed size
            Put32(header, 0xffffffffu);  // size
            Put16(header, static_cast<uint32_t>(e.name.size()));
            Put16(header, static_cast<uint32_t>(extra.size()));
        };
        // Local Zip64 extra: uncompressed size, then stored size, standing in for the 0xFFFFFFFF
        // fields; for name a, 10 data bytes and no gap, the header is 4 + 26 + 1 + 29 = 60 bytes,
        // so at becomes 70.
        std::string local, localExtra;
        timestamp(localExtra);
        Put16(localExtra, 0x0001);
        Put16(localExtra, 16);
        Put64(localExtra, e.size);
        Put64(localExtra, e.data.size());
        Put32(local, 0x04034b50);
        common(local, localExtra);
        local += e.name + localExtra;
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        out.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
        at += local.size() + e.data.size();

        // The central copy adds the local header's offset, making the field 24 bytes.
        std::string extra;
        timestamp(extra);
        Put16(extra, 0x0001);
        Put16(extra, 24);
        Put64(extra, e.size);
        Put64(extra, e.data.size());
        Put64(extra, offset);
        Put32(directory, 0x02014b50);
        Put16(directory, 45);  // made by
        common(directory, extra);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, 0xffffffffu);
        directory += e.name + extra;
    }
    const uint64_t directoryOffset = at;
    std::string end = directory;
    const uint64_t zip64End = at + directory.size();
    Put32(end, 0x06064b50);
    // 44 is the record's length after this field: two versions, two disk numbers, two entry
    // counts, size and offset.
    Put64(end, 44);
    Put16(end, 45);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, entries.size());
    Put64(end, entries.size());
    Put64(end, directory.size());
    Put64(end, directoryOffset);
    Put32(end, 0x07064b50);  // locator
    Put32(end, 0);
    Put64(end, zip64End);
    Put32(end, 1);
    Put32(end, 0x06054b50);
    Put16(end, 0);  // disks
    Put16(end, 0);
    // All-ones counts, size and offset send readers on to the Zip64 record.
    Put16(end, 0xffff);  // entries
    Put16(end, 0xffff);
    Put32(end, 0xffffffffu);
    Put32(end, 0xffffffffu);
    Put16(end, 0);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace testenv
