// Zip archives as the extraction reads their layout: the end records (Zip64
// ones included), the central directory's entries with their Zip64 extra
// fields, and each entry's local header. Whatever the bytes, every read
// stays inside the archive, the walk ends after the declared entries, and an
// entry whose data is located lies wholly inside the archive.
#include <cstring>

#include "fuzz_support.h"
#include "install/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Zip::ReadAt read = [&](uint64_t offset, void* buffer, size_t n) {
        FUZZ_CHECK(offset <= size && n <= size - offset);
        std::memcpy(buffer, data + offset, n);
        return true;
    };
    Zip::Directory directory;
    std::wstring why;
    if (!directory.Open(read, size, why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    // Every central record takes 46 bytes at least.
    FUZZ_CHECK(directory.Count() <= size / 46);
    Zip::Entry entry;
    for (uint64_t i = 0; i < directory.Count(); ++i) {
        if (!directory.Next(entry, why)) {
            FUZZ_CHECK(!why.empty());
            return 0;
        }
        uint64_t at = 0;
        if (Zip::LocateData(read, size, entry, at, why)) {
            FUZZ_CHECK(at >= entry.headerOffset + 30 + entry.name.size());
            FUZZ_CHECK(at <= size && entry.packedSize <= size - at);
        }
    }
    // No entry beyond those declared.
    FUZZ_CHECK(!directory.Next(entry, why));
    return 0;
}
