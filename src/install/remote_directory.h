// RemoteDirectory: the central directory of a zip archive on a web server,
// read through byte ranges (install/range_fetch.h) and parsed by the same
// reader as the archives on disk (install/zip_directory.h, Zip64 included).
//
// Contract.
// - Read asks for the archive's tail (end record, Zip64 locator and record,
//   and as much of the directory as fits TailBytes) in one range, and for the
//   rest of the directory, when it is larger, in one more. Only answers that
//   are a 206 with exactly the bytes asked for are used.
// - The directory is usable only when it holds together inside the file:
//   the declared count is there record by record, every entry's local header
//   and packed bytes lie before the directory, no two entries start at the
//   same offset and no name appears twice. Anything else makes it unusable,
//   with the reason: the caller then downloads the whole archive.
// - Each entry's bytes in the file run from its local header to the next
//   entry's (or to the directory, for the last one): Span.
// - One thread (the run's worker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/range_fetch.h"
#include "install/zip_directory.h"

class RemoteDirectory {
public:
    // The tail asked for first: the end record with the longest comment,
    // and room for a directory of a few thousand entries.
    static constexpr uint64_t TailBytes = 256 * 1024;

    enum class Result { Read, Refused, Unusable, Failed, Stopped };

    // Reads and checks the directory; on anything but Read, why says what went wrong.
    Result Read(RangeFetch& fetch, std::wstring& why);

    // The entries in the order of their offsets in the file.
    const std::vector<Zip::Entry>& entries() const { return entries_; }
    // The archive's size and where its central directory starts.
    uint64_t archiveSize() const { return archiveSize_; }
    uint64_t directoryOffset() const { return directoryOffset_; }
    // The bytes of the file that the directory's reading took.
    uint64_t directoryBytes() const { return archiveSize_ - fetchedFrom_; }
    // Entry i's bytes in the file: its local header up to the next entry.
    ByteRange Span(size_t i) const;

    // Checks a directory read from any source (the tests give it bytes):
    // the rules of the contract. False, with the reason, when it does not hold.
    bool Take(Zip::Directory& directory, uint64_t archiveSize, std::wstring& why);

private:
    std::vector<Zip::Entry> entries_;
    uint64_t archiveSize_ = 0;
    uint64_t directoryOffset_ = 0;
    uint64_t fetchedFrom_ = 0;
};
