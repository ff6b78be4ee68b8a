/*
 * Holds the download's resume values, with the version behind its own mutex and the three counters
 * as atomics, and reads and writes the break-point file. Format produces the text that ReadValue
 * parses one key at a time, and WriteFileAtomically stores it through a temporary file that is
 * then moved over the target.
 */
#include "install/break_point.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "os/file.h"
#include "os/text.h"

LocalClientVersion DownloadResumeState::downloadVersion() const {
    std::lock_guard<std::mutex> lock(versionMutex_);
    return downloadVersion_;
}

void DownloadResumeState::setDownloadVersion(const LocalClientVersion& v) {
    std::lock_guard<std::mutex> lock(versionMutex_);
    downloadVersion_ = v;
}

void DownloadResumeState::Reset() {
    // Each field is cleared by its own store, so a thread reading during Reset may see some fields
    // already zero and others not yet.
    resumeOffset = 0;
    downloadedBytes = 0;
    totalSize = 0;
    setDownloadVersion(LocalClientVersion{});
}

namespace BreakPoint {

namespace {
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

constexpr size_t MaxLineChars = 99;
}  // namespace

std::string Format(const LocalClientVersion& version, int64_t offset, int64_t totalSize) {
    std::string out = "downloadVersion=" + os::ToAnsi(Versions::ToText(version)) + "\n";
    out += "offset=" + std::to_string(static_cast<long long>(offset)) + "\n";
    out += "totalSize=" + std::to_string(static_cast<long long>(totalSize)) + "\n";
    return out;
}

std::string ReadValue(const std::filesystem::path& file, const std::string& key) {
    FilePtr f(os::OpenFile(file, "rb"));
    if (!f) return {};
    std::string line;
    bool eof = false;
    while (!eof) {
        line.clear();
        int c;
        bool tooLong = false;
        while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            // One character of slack for a carriage return that text mode drops.
            if (line.size() > MaxLineChars + 1) {
                tooLong = true;
                break;
            }
        }
        if (c == EOF) eof = true;
        if (!line.empty() && line.back() == '\r' && (c == '\n' || eof)) line.pop_back();
        // A 100-character line passes only when its last character is the dropped carriage return;
        // any other line over 99 characters also ends the read with "".
        if (tooLong || line.size() > MaxLineChars) return {};
        if (eof && line.empty()) break;
        size_t eq = line.find('=');
        // A line without "=" is all key: a line "offset" matches the key "offset" and gives "".
        std::string lineKey = eq == std::string::npos ? line : line.substr(0, eq);
        if (lineKey == key) return eq == std::string::npos ? std::string() : line.substr(eq + 1);
    }
    return {};
}

bool WriteFileAtomically(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::path temp = file;
    temp += L".tmp";
    {
        FilePtr f(os::OpenFile(temp, "wb"));
        if (!f) return false;
        bool ok = std::fwrite(content.data(), 1, content.size(), f.get()) == content.size();
        ok = std::fflush(f.get()) == 0 && ok;
        // release() hands the stream to fclose so the deleter does not close it a second time; a
        // failed close counts as a failed write.
        if (std::fclose(f.release()) != 0 || !ok) {
            os::RemoveFile(temp);
            return false;
        }
    }
    // A failed move leaves no temporary file behind.
    if (os::MoveFileOver(temp, file)) return true;
    os::RemoveFile(temp);
    return false;
}

}  // namespace BreakPoint
