// Real zip archives for the install tests, written with minizip's zip API.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testenv {

struct ZipEntry {
    std::string name;       // bytes as stored in the archive; a trailing "/" makes a folder
    std::string data;
    uint32_t unixMode = 0;  // e.g. 0100755; 0 leaves the attributes empty
    bool stored = false;    // kept as it is instead of deflated
};

// Writes the archive (entries deflated unless stored). False when it could not be written.
bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The same archive as bytes.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

// One entry of a hand-made archive: the bytes as stored, and what the
// headers declare about them.
struct CraftedEntry {
    std::string name;
    uint16_t method;  // 0 stored, 8 deflated
    std::string data;
    uint32_t declaredSize;
    uint32_t crc;
};

// A zip archive written field by field, so that its headers can say what
// no zip writer would.
std::string CraftZip(const std::vector<CraftedEntry>& entries);

// One entry of a hand-made Zip64 archive.
struct Zip64Entry {
    std::string name;
    uint16_t method;   // 0 stored, 8 deflated
    std::string data;  // the bytes as stored
    uint64_t size;
    uint32_t crc;
    // Unused bytes before the entry's local header, left as a hole in the
    // file: an archive over 4 GiB that takes little disk.
    uint64_t gapBefore = 0;
};

// A Zip64 archive written field by field: every size and offset in the local
// headers and the central directory is the 0xFFFFFFFF marker, with its value
// in a Zip64 extra field (after an extended-timestamp field), and the end
// record points to a Zip64 end record through its locator. False when the
// file could not be written.
bool WriteZip64(const std::filesystem::path& path, const std::vector<Zip64Entry>& entries);

// Raw deflate of the bytes (no zlib header), as a zip entry holds them.
std::string Deflated(const std::string& plain);

uint32_t Crc(const std::string& bytes);

// Bytes that deflate well, different for every seed.
std::string Text(size_t size, unsigned seed);

// Bytes that do not deflate at all.
std::string Noise(size_t size, unsigned seed);

}  // namespace testenv
