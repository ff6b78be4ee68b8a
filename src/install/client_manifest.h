// ClientManifest: what the installed client is made of, as the archive it
// came from says, so that an update can tell the files it need not fetch and
// a repair the files that were lost, without reading the whole client.
//
// The file, "client-manifest.txt" in the install folder, is UTF-8 text, one
// record a line, fields separated by one space:
//
//   vmox-client-manifest 1
//   version <the installed version, as the version file has it>
//   file <size> <crc-32, 8 hex digits> <modification time> <name>
//   ...
//
// one "file" line per file entry of the archive (folders are not listed),
// in the archive's order. <size> is the entry's unpacked size in bytes.
// <modification time> is the installed file's, in the file system's own
// ticks as this platform's std::filesystem gives them (only ever compared
// with the same file's time on the same machine). <name> is the entry's
// name as stored, bytes below 0x21, 0x7F and '%' written as %XX. A line that
// does not parse makes the whole file unreadable: the update then reads
// every file, as with no manifest at all.
//
// Written after every installation, update and repair, before the version
// file, under a temporary name then renamed over the old one, so that a
// reader finds the old manifest or the new one, never a cut one. The
// uninstall removes it.
//
// Threads: a value; Load and Save on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ManifestFile {
    std::string name;  // the entry's name as stored in the archive
    uint64_t size = 0;
    uint32_t crc = 0;
    int64_t modified = 0;  // the installed file's modification time
};

class ClientManifest {
public:
    // "client-manifest.txt" in the install folder.
    static std::filesystem::path Path();
    // The same in a given install folder.
    static std::filesystem::path PathIn(const std::filesystem::path& installFolder);

    std::string version;
    std::vector<ManifestFile> files;

    // False, with the reason, when the file is missing or does not parse.
    bool Load(const std::filesystem::path& path, std::wstring& why);
    // Atomic: the temporary file, then the rename. False when not written.
    bool Save(const std::filesystem::path& path) const;

    // The text of the file.
    std::string Format() const;
    bool Parse(const std::string& text, std::wstring& why);

    // The file an entry name gives in the client folder; empty when the
    // name is not one the installation would write.
    static std::filesystem::path Target(const std::filesystem::path& clientFolder, const std::string& name);
    // A file's modification time in the manifest's units; false when it cannot be read.
    static bool ModifiedTime(const std::filesystem::path& file, int64_t& modified);
};
