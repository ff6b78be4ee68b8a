// The layout of a zip archive as the extraction reads it: the end record,
// the central directory's entries and each entry's local header, Zip64
// included.
//
// Wherever a classic field holds its marker (0xFFFFFFFF for a size or an
// offset, 0xFFFF for a count or a disk), the value comes from the Zip64
// record or extra field, as APPNOTE 4.3.9 and 4.5.3 say; in the central
// directory as in the local header. minizip is not asked: the Debian build
// of it that the Linux launcher links compares those fields with an
// "unsigned long" -1, which is 64 bits there, and so never reads a Zip64
// extra field.
//
// Bytes before the archive (a self-extractor's stub) are allowed, as
// minizip allows them: every offset the archive records is shifted by the
// distance between where its central directory is said to be and where it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Zip {

// Reads exactly size bytes at offset; false when fewer are there.
using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// One entry of the central directory, with the Zip64 values in place.
struct Entry {
    std::string name;  // the bytes as stored
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t externalAttributes = 0;
    uint64_t packedSize = 0;
    uint64_t size = 0;
    // Where the local header is in the file (the shift for leading bytes added).
    uint64_t headerOffset = 0;

    bool IsFolder() const { return !name.empty() && name.back() == '/'; }
    bool IsEncrypted() const { return (flags & 1u) != 0; }
};

class Directory {
public:
    // Finds the end record (and the Zip64 one when the archive has it).
    // False, with the reason, when there is none that holds together.
    bool Open(ReadAt read, uint64_t archiveSize, std::wstring& why);
    // The same on a file, which the directory keeps open.
    bool OpenFile(const std::filesystem::path& archive, std::wstring& why);

    // How many entries the archive declares.
    uint64_t Count() const { return count_; }
    // Where the central directory starts in the file (the shift for leading
    // bytes added): every entry's bytes lie before it. Known once Open succeeded.
    uint64_t DirectoryOffset() const { return directoryAt_; }

    // The next entry, in the central directory's order. False, with the
    // reason, when the record is not there or does not hold together.
    bool Next(Entry& entry, std::wstring& why);

private:
    struct FileClose {
        void operator()(FILE* f) const;
    };

    std::unique_ptr<FILE, FileClose> file_;
    ReadAt read_;
    uint64_t archiveSize_ = 0;
    uint64_t count_ = 0;
    // Added to every offset the archive records.
    uint64_t shift_ = 0;
    // Where the central directory starts, and where the next record is, in the file.
    uint64_t directoryAt_ = 0;
    uint64_t at_ = 0;
    // Entries handed out so far.
    uint64_t given_ = 0;
};

// Reads the entry's local header and tells where its packed bytes begin.
// The header must agree with the central directory (signature, method, name
// length, and the CRC and sizes unless a data descriptor follows the data),
// and the packed bytes must lie inside the archive.
bool LocateData(const ReadAt& read, uint64_t archiveSize, const Entry& entry, uint64_t& dataOffset,
                std::wstring& why);

// Reads a file through one stream (os::ReadAt: positioned, 64-bit offsets).
ReadAt FileReader(FILE* file);

}  // namespace Zip
