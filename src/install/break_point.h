// The resume data of the client download and its file, "tempdownload.dat" in
// the install folder: three lines "downloadVersion=%d.%d.%d.%d", "offset=%lld"
// and "totalSize=%lld", each ended by a bare line feed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "install/local_client_version.h"

// Written by the install worker, read by whichever thread saves the file at
// close. Each 64-bit field is read and written whole.
class DownloadResumeState {
public:
    std::atomic<int64_t> resumeOffset{0};
    std::atomic<int64_t> downloadedBytes{0};
    std::atomic<int64_t> totalSize{0};

    LocalClientVersion downloadVersion() const;
    void setDownloadVersion(const LocalClientVersion& v);

    void Reset();

private:
    mutable std::mutex versionMutex_;
    LocalClientVersion downloadVersion_;
};

namespace BreakPoint {

inline constexpr wchar_t FileName[] = L"tempdownload.dat";

// The three lines of the file.
std::string Format(const LocalClientVersion& version, int64_t offset, int64_t totalSize);

// The value of the first line whose key is exactly `key`. Lines are read in
// text mode (a carriage return before the line feed is dropped) and hold at
// most 99 characters: reading ends at the first longer line. A missing file
// or key gives "".
std::string ReadValue(const std::filesystem::path& file, const std::string& key);

// Writes the content through a temporary file renamed over the old one, so a
// crash mid-write never leaves a torn file. False when it could not be written.
bool WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

}  // namespace BreakPoint
