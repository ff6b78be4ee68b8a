// The break-point file, "tempdownload.dat": whatever a crash, a disk or a
// hand left in it is read back into the resume data at the next start.
#include <cstdio>
#include <limits>

#include "fuzz_support.h"
#include "install/break_point.h"
#include "install/local_client_version.h"

namespace {

const char* const kKeys[] = {"downloadVersion", "offset", "totalSize"};

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    FILE* f = std::fopen(file.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
}

// What the install sequence makes of the file's values.
void ReadAsTheSequenceDoes(const std::filesystem::path& file) {
    for (const char* key : kKeys) {
        const std::string value = BreakPoint::ReadValue(file, key);
        // A value is part of one line of at most 99 characters.
        FUZZ_CHECK(value.size() <= 99);
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        Versions::ParseInt64(os::FromLatin1(value));
        Versions::Parse(os::FromAnsi(value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = fuzz::ScratchDir() / "tempdownload.dat";
    FuzzedDataProvider fdp(data, size);

    // What the launcher writes, it reads back unchanged, whatever follows
    // the three lines.
    LocalClientVersion version;
    version.major = fdp.ConsumeIntegral<int32_t>();
    version.minor = fdp.ConsumeIntegral<int32_t>();
    version.build = fdp.ConsumeIntegral<int32_t>();
    version.revision = fdp.ConsumeIntegral<int32_t>();
    const int64_t offset = fdp.ConsumeIntegral<int64_t>();
    const int64_t total = fdp.ConsumeIntegral<int64_t>();
    const std::string saved = BreakPoint::Format(version, offset, total);
    const std::string trailer = fdp.ConsumeRandomLengthString(512);
    WriteBytes(file, saved + trailer);
    FUZZ_CHECK(Versions::Parse(os::FromAnsi(BreakPoint::ReadValue(file, "downloadVersion"))) == version);
    FUZZ_CHECK(Versions::ParseInt64(os::FromLatin1(BreakPoint::ReadValue(file, "offset"))) == offset);
    FUZZ_CHECK(Versions::ParseInt64(os::FromLatin1(BreakPoint::ReadValue(file, "totalSize"))) == total);

    // Saved through the temporary file, the same bytes arrive.
    FUZZ_CHECK(BreakPoint::WriteFileAtomically(file, saved));
    FUZZ_CHECK(BreakPoint::ReadValue(file, "offset") == std::to_string(offset));

    // Any other content: no crash, and the limits of a line hold.
    WriteBytes(file, fdp.ConsumeRemainingBytesAsString());
    ReadAsTheSequenceDoes(file);
    return 0;
}
