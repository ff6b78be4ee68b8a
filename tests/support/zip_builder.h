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
};

// Writes the archive (deflated entries). False when it could not be written.
bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The same archive as bytes.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

}  // namespace testenv
