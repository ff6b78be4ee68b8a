// Writes one archive entry to its file in the client folder.
//
// An entry counts only when all the bytes it declares arrive and their CRC
// matches. It is written under a temporary name in its target's folder and
// renamed into place only then, so that a damaged entry, a full disk or a
// closed launcher never leaves a cut file under the real name (nor destroys
// the earlier client's file of that name).
//
// Deflated entries up to WholeEntryBytes are read whole and inflated in one
// call (libdeflate, which is several times quicker than zlib's inflate); the
// CRC is checked here. minizip opens such an entry raw (checking its local
// header) and says where its packed bytes are; they are read from there in
// one go, as minizip's raw reader would copy them byte by byte and run a CRC
// over the packed bytes that nobody needs. Larger entries and stored ones stream through
// minizip's own reader, whose CRC check runs at the entry's close, so memory
// stays bounded whatever the archive holds.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

struct libdeflate_decompressor;

class EntryWriter {
public:
    // Entries whose packed and unpacked sizes are both at most this are
    // inflated whole. Two buffers of this size per worker: with four workers
    // the extraction holds 16 MiB at most.
    static constexpr uint64_t WholeEntryBytes = 2u << 20;

    // archive: the archive's file, which whole entries are read from.
    // slot: the worker's number, which names its temporary file ("~vmox<slot>.tmp"),
    // so that workers writing into one folder never share one.
    EntryWriter(const std::filesystem::path& archive, unsigned slot, uint64_t wholeEntryBytes = WholeEntryBytes);
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    // True when the name (its last component, in any case) is one that some
    // worker's temporary file may take.
    static bool IsTemporaryName(const std::wstring& leafName);

    // Writes the file entry that zip is positioned on to target; true once it
    // is in place. abandoned() is asked between blocks and before the rename:
    // when it says yes, the entry stops and leaves nothing behind.
    bool Write(unzFile zip, const unz_file_info64& info, const std::filesystem::path& target,
               const std::function<bool()>& abandoned);

private:
    bool WholeFits(const unz_file_info64& info) const;
    bool WriteWhole(unzFile zip, const unz_file_info64& info, const std::filesystem::path& part,
                    const std::function<bool()>& abandoned);
    bool WriteStreamed(unzFile zip, const unz_file_info64& info, const std::filesystem::path& part,
                       const std::function<bool()>& abandoned);

    struct DecompressorFree {
        void operator()(libdeflate_decompressor* d) const;
    };

    struct FileClose {
        void operator()(FILE* f) const;
    };

    std::filesystem::path archive_;
    unsigned slot_;
    uint64_t wholeEntryBytes_;
    std::unique_ptr<FILE, FileClose> packedFile_;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor_;
    // Allocated at the first whole entry, at the bound's size, and kept:
    // only the pages an entry touches count against the process.
    std::unique_ptr<unsigned char[]> packed_;
    std::unique_ptr<unsigned char[]> unpacked_;
    std::unique_ptr<char[]> block_;
};
