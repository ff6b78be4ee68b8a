#include "install/archive_extraction.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/format.h"
#include "app/logger.h"
#include "install/archive_names.h"
#include "install/entry_writer.h"
#include "os/path_text.h"
#include "os/text.h"

namespace {
// The entries' lines belong to the extraction as a whole.
constexpr char kOnUnzip[] = "CGameRemoteConfig::OnUnzipFile";
// Target paths longer than this many UTF-16 characters are refused rather
// than cut short, which would write some other file.
constexpr size_t kMaxTargetChars = 519;
constexpr unsigned kMostWorkers = 4;

// The length of a path in UTF-16 characters, whatever the system's own
// encoding of paths (UTF-8 bytes on Linux would count a Chinese name thrice).
size_t Utf16Length(const std::filesystem::path& path) {
    size_t n = 0;
    for (wchar_t c : PathText::ToText(path)) n += (static_cast<uint32_t>(c) >> 16) != 0 ? 2 : 1;
    return n;
}

// A target as a file system that ignores case and takes both separators
// would see it.
std::wstring Folded(const std::filesystem::path& target) {
    std::wstring text = PathText::ToText(target);
    for (wchar_t& c : text) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

struct ZipCloser {
    void operator()(void* zip) const {
        if (zip) unzClose(zip);
    }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;
}  // namespace

ArchiveExtraction::ArchiveExtraction(std::filesystem::path archive, std::filesystem::path folder, unsigned workers,
                                     Progress progress)
    : archive_(std::move(archive)),
      zipPath_(os::ToAnsi(PathText::ToText(archive_))),
      folder_(std::move(folder)),
      workers_(std::max(1u, workers)),
      progress_(std::move(progress)) {}

unsigned ArchiveExtraction::DefaultWorkers() {
    return std::max(1u, std::min(kMostWorkers, std::thread::hardware_concurrency()));
}

bool ArchiveExtraction::Run(unzFile directory, uint64_t count) {
    directory_ = directory;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    failedAt_ = kNone;
    inFlight_.clear();
    aloneInFlight_ = false;
    if (count == 0) return true;

    const unsigned workers = static_cast<unsigned>(std::min<uint64_t>(workers_, count));
    std::vector<std::thread> threads;
    for (unsigned slot = 1; slot < workers; ++slot) {
        try {
            threads.emplace_back(&ArchiveExtraction::Work, this, slot);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones there are do the work
        }
    }
    // The calling thread is a worker too.
    Work(0);
    for (std::thread& t : threads) t.join();
    return !Failed();
}

void ArchiveExtraction::Work(unsigned slot) {
    // No exception leaves a worker: one (memory, a file system error) fails
    // the entry it came from.
    uint64_t current = 0;
    try {
        WorkOn(slot, current);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_.erase(current);
        aloneInFlight_ = false;
        Fail(current);
        try {
            LOG_ERROR_AS(kOnUnzip, Util::Format(L"extraction stopped by an exception at entry %llu",
                                                static_cast<unsigned long long>(current)));
        } catch (...) {
        }
    }
}

void ArchiveExtraction::WorkOn(unsigned slot, uint64_t& current) {
    EntryWriter writer(archive_, slot);
    ZipHandle zip;
    Job job;
    while (Claim(job, current)) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            WaitForTurn(lock, job);
        }
        bool ok = !Abandoned(job.index);
        if (ok && !zip) {
            zip.reset(unzOpen64(zipPath_.c_str()));
            ok = zip != nullptr;
        }
        ok = ok && unzGoToFilePos64(zip.get(), &job.position) == UNZ_OK &&
             writer.Write(zip.get(), job.info, job.target, [&] { return Abandoned(job.index); });

        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_.erase(job.index);
        if (job.alone) aloneInFlight_ = false;
        if (ok) {
            EntryDone();
        } else {
            Fail(job.index);
        }
        changed_.notify_all();
        if (!ok) return;
    }
}

bool ArchiveExtraction::Claim(Job& job, uint64_t& current) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An entry that is written alone holds back the ones after it.
        changed_.wait(lock, [&] { return !aloneInFlight_ || Failed(); });
        if (Failed() || next_ >= count_) return false;
        const uint64_t index = next_++;
        current = index;
        job = Job{};
        job.index = index;
        bool isFile = false;
        if (!ReadEntry(index, job, isFile)) {
            Fail(index);
            return false;
        }
        // The entry itself stands; the run fails after it.
        if (index + 1 < count_ && unzGoToNextFile(directory_) != UNZ_OK) Fail(index + 1);
        if (!isFile) {
            EntryDone();
            continue;
        }
        const std::wstring name = Folded(job.target);
        for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it) {
            if (it->second == name) {
                job.after = it->first;
                break;
            }
        }
        job.alone = EntryWriter::IsTemporaryName(PathText::ToText(job.target.filename()));
        if (job.alone) aloneInFlight_ = true;
        inFlight_.emplace(index, name);
        return true;
    }
}

bool ArchiveExtraction::ReadEntry(uint64_t index, Job& job, bool& isFile) {
    unz_file_info64 info{};
    char name[ArchiveNames::NameBufferBytes];
    if (unzGetCurrentFileInfo64(directory_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return false;
    }
    // A name that does not fit the buffer with its terminator is refused
    // rather than extracted under a shortened name.
    if (info.size_filename >= sizeof name) return false;
    std::string rawName(name, info.size_filename);
    std::wstring wideName = os::FromAnsi(rawName);
    LOG_INFO_AS(kOnUnzip, wideName);
    if (!ArchiveNames::IsSafe(wideName)) {
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"refused entry outside the client folder: %s", wideName));
        return false;
    }
    std::filesystem::path target = folder_ / PathText::FromText(wideName);
    if (Utf16Length(target) > kMaxTargetChars) return false;

    std::error_code ec;
    if (!rawName.empty() && rawName.back() == '/') {
        // One level only, as the archive lists its folders before their files.
        std::filesystem::create_directory(target, ec);
        isFile = false;
        return true;
    }
    // Only folder entries make folders, and only those listed before the
    // file count: the check is made here, in the archive's order, whichever
    // worker writes the file and whenever.
    if (!std::filesystem::is_directory(target.parent_path(), ec)) return false;
    if (unzGetFilePos64(directory_, &job.position) != UNZ_OK) return false;
    job.info = info;
    job.target = std::move(target);
    isFile = true;
    return true;
}

void ArchiveExtraction::WaitForTurn(std::unique_lock<std::mutex>& lock, const Job& job) {
    changed_.wait(lock, [&] {
        if (Abandoned(job.index)) return true;
        // A later entry of the same file replaces the earlier one, as it would
        // written one after the other.
        if (job.after != kNone && inFlight_.count(job.after) != 0) return false;
        // A name that a temporary file may take waits until every entry
        // before it is done (none after it has been handed out).
        if (job.alone && inFlight_.begin()->first != job.index) return false;
        return true;
    });
}

void ArchiveExtraction::EntryDone() {
    ++finished_;
    if (!Failed() && progress_) progress_(static_cast<int>(finished_ * 100 / count_));
}

void ArchiveExtraction::Fail(uint64_t index) {
    uint64_t seen = failedAt_.load();
    while (index < seen && !failedAt_.compare_exchange_weak(seen, index)) {
    }
    changed_.notify_all();
}
