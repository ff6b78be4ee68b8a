// Writes one archive entry to a file beside its target in the client folder.
//
// An entry counts only when all the bytes it declares arrive and their CRC
// matches. It is written under a temporary name in its target's folder and
// renamed into place only later (Part::PlaceAt), by the extraction in the
// archive's order, so that a damaged entry, a full disk or a closed launcher
// never leaves a cut file under the real name (nor destroys the earlier
// client's file of that name).
//
// The entry's packed bytes are found through its local header (Zip::LocateData,
// Zip64 fields included) and read with positioned reads on the worker's own
// handle on the archive. Deflated entries up to WholeEntryBytes are read whole
// and inflated in one call (libdeflate, several times quicker than zlib's
// inflate); larger ones stream through zlib's inflate, and stored ones are
// copied, block by block, so memory stays bounded whatever the archive holds.
// Every path checks the size and the CRC itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "install/zip_directory.h"

struct libdeflate_decompressor;

class EntryWriter {
public:
    // Entries whose packed and unpacked sizes are both at most this are
    // inflated whole. Two buffers of this size per worker: with four workers
    // the extraction holds 16 MiB at most.
    static constexpr uint64_t WholeEntryBytes = 2u << 20;

    // archive: the archive's file, which the entries' bytes are read from.
    // slot: the worker's number, which names its temporary files
    // ("~vmox<slot>.tmp", "~vmox<slot>-<n>.tmp"), so that workers writing into
    // one folder never share one.
    EntryWriter(const std::filesystem::path& archive, unsigned slot, uint64_t wholeEntryBytes = WholeEntryBytes);
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    // True when the name (its last component, in any case) is one that some
    // worker's temporary file may take.
    static bool IsTemporaryName(const std::wstring& leafName);

    // A written entry under its temporary name; removed when the object goes,
    // unless it was put in place.
    class Part {
    public:
        Part(const std::filesystem::path& target, unsigned slot, unsigned& next);
        ~Part();
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;
        const std::filesystem::path& path() const { return path_; }
        // Renames the file over target; false, with the reason, when it could not.
        bool PlaceAt(const std::filesystem::path& target, std::wstring& why);

    private:
        std::filesystem::path path_;
        bool placed_ = false;
    };

    // Writes the file entry to a temporary file in target's folder. Null when
    // it did not come out whole, with the reason in why (the CRC, the size,
    // a read or write error with the platform's code); why stays empty when
    // abandoned() said yes. abandoned() is asked between blocks.
    std::unique_ptr<Part> Write(const Zip::Entry& entry, const std::filesystem::path& target,
                                const std::function<bool()>& abandoned, std::wstring& why);

private:
    class Output;

    bool WholeFits(const Zip::Entry& entry) const;
    bool WriteWhole(const Zip::Entry& entry, uint64_t at, Output& out, const std::function<bool()>& abandoned,
                    std::wstring& why);
    bool WriteInflated(const Zip::Entry& entry, uint64_t at, Output& out, const std::function<bool()>& abandoned,
                       std::wstring& why);
    bool WriteStored(const Zip::Entry& entry, uint64_t at, Output& out, const std::function<bool()>& abandoned,
                     std::wstring& why);
    // Reads packed bytes; false, with the reason, when they cannot be read.
    bool ReadPacked(uint64_t at, void* buffer, size_t size, std::wstring& why);

    struct DecompressorFree {
        void operator()(libdeflate_decompressor* d) const;
    };

    struct FileClose {
        void operator()(FILE* f) const;
    };

    std::filesystem::path archive_;
    unsigned slot_;
    uint64_t wholeEntryBytes_;
    // The number the next temporary file's name starts looking from.
    unsigned nextPart_ = 0;
    std::unique_ptr<FILE, FileClose> packedFile_;
    uint64_t archiveSize_ = 0;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor_;
    // Allocated at the first whole entry, at the bound's size, and kept:
    // only the pages an entry touches count against the process.
    std::unique_ptr<unsigned char[]> packed_;
    std::unique_ptr<unsigned char[]> unpacked_;
    // The blocks of streamed and stored entries.
    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<unsigned char[]> out_;
};
