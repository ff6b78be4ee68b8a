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
#include "os/file.h"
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
// would see it; a folder entry's without its trailing separator.
std::wstring Folded(const std::filesystem::path& target) {
    std::wstring text = PathText::ToText(target);
    for (wchar_t& c : text) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    while (!text.empty() && text.back() == L'/') text.pop_back();
    return text;
}
}  // namespace

ArchiveExtraction::ArchiveExtraction(std::filesystem::path archive, std::filesystem::path folder, unsigned workers,
                                     Progress progress)
    : archive_(std::move(archive)),
      folder_(std::move(folder)),
      workers_(std::max(1u, workers)),
      progress_(std::move(progress)) {}

unsigned ArchiveExtraction::DefaultWorkers() {
    return std::max(1u, std::min(kMostWorkers, std::thread::hardware_concurrency()));
}

bool ArchiveExtraction::Run(Zip::Directory& directory) {
    directory_ = &directory;
    count_ = directory.Count();
    next_ = 0;
    finished_ = 0;
    failedAt_ = kNone;
    inFlight_.clear();
    paths_.clear();
    aloneInFlight_ = 0;
    written_.clear();
    walkHeld_ = false;
    madeFolders_.clear();
    if (count_ == 0) return true;

    const unsigned workers = static_cast<unsigned>(std::min<uint64_t>(workers_, count_));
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

    // Whatever is still written ahead goes; so do the folders made for
    // entries after the failing one, the latest first (a folder entry's
    // folder goes only when empty: one of an earlier client stays).
    written_.clear();
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        if (Abandoned(it->first)) os::RemoveEmptyFolder(it->second);
    }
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
        written_.erase(current);
        Land(current);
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
    Job job;
    while (Claim(job, current)) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            WaitForTurn(lock, job);
        }
        const auto abandoned = [&] { return Abandoned(job.index); };
        std::wstring why;
        std::unique_ptr<EntryWriter::Part> part;
        if (!abandoned()) part = writer.Write(job.entry, job.target, abandoned, why);

        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned()) {
            Land(job.index);  // part, if any, goes with its file
        } else if (part) {
            written_.emplace(job.index, Written{std::move(part), job.target, job.name});
            PlaceInOrder();
        } else {
            Land(job.index);
            Fail(job.index, job.name, why.empty() ? std::wstring(L"stopped") : why);
        }
        changed_.notify_all();
    }
}

bool ArchiveExtraction::Claim(Job& job, uint64_t& current) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An entry that is written alone holds back the ones after it; so
        // does a folder entry that waits for its path.
        changed_.wait(lock, [&] { return (aloneInFlight_ == 0 && !walkHeld_) || Failed(); });
        if (Failed() || next_ >= count_) return false;
        const uint64_t index = next_++;
        current = index;
        job = Job{};
        job.index = index;
        bool isFile = false;
        if (!ReadEntry(lock, index, job, isFile)) {
            Fail(index);
            return false;
        }
        const std::wstring path = Folded(job.target);
        if (!isFile) {
            // Made already; it counts as done in its turn, as a file does.
            TakeOff(index, path, false);
            written_.emplace(index, Written{});
            PlaceInOrder();
            continue;
        }
        // The latest earlier entry of the same path.
        const auto same = paths_.equal_range(path);
        for (auto it = same.first; it != same.second; ++it) job.after = it->second;
        job.alone = EntryWriter::IsTemporaryName(PathText::ToText(job.target.filename()));
        TakeOff(index, path, job.alone);
        return true;
    }
}

bool ArchiveExtraction::PassesThroughLink(const std::filesystem::path& target) const {
    // Every step below the client folder, the target itself included.
    std::filesystem::path at = folder_;
    for (const auto& part : target.lexically_relative(folder_)) {
        at /= part;
        if (os::IsLink(at)) return true;
    }
    return false;
}


bool ArchiveExtraction::ReadEntry(std::unique_lock<std::mutex>& lock, uint64_t index, Job& job, bool& isFile) {
    std::wstring why;
    if (!directory_->Next(job.entry, why)) {
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"entry %llu failed: %s", static_cast<unsigned long long>(index), why));
        return false;
    }
    const std::string& rawName = job.entry.name;
    std::wstring wideName = os::FromAnsi(rawName);
    LOG_INFO_AS(kOnUnzip, wideName);
    const auto refuse = [&](const wchar_t* reason) {
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"entry %s failed: %s", wideName, reason));
        return false;
    };
    // A name as long as the buffer it was read into has always been refused
    // rather than extracted under a shortened name.
    if (rawName.size() >= ArchiveNames::NameBufferBytes) return refuse(L"name refused: too long");
    if (!ArchiveNames::IsSafe(wideName)) {
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"refused entry outside the client folder: %s", wideName));
        return false;
    }
    std::filesystem::path target = folder_ / PathText::FromText(wideName);
    if (Utf16Length(target) > kMaxTargetChars) return refuse(L"name refused: the path is too long");
    if (PassesThroughLink(target)) {
        // A link in the client folder would have the entry written wherever
        // it points, outside the client folder.
        LOG_ERROR_AS(kOnUnzip, Util::Format(L"refused entry through a link: %s", wideName));
        return false;
    }

    if (job.entry.IsFolder()) {
        // A file of this path still in flight comes first, as it would
        // written one after the other (the folder then fails to be made,
        // and so does any file in it).
        const std::wstring path = Folded(target);
        walkHeld_ = true;
        changed_.wait(lock, [&] { return Abandoned(index) || paths_.count(path) == 0; });
        walkHeld_ = false;
        changed_.notify_all();
        if (Abandoned(index)) return false;
        // One level only, as the archive lists its folders before their files.
        if (os::CreateFolder(target, nullptr)) madeFolders_.emplace_back(index, target);
        job.target = std::move(target);
        isFile = false;
        return true;
    }
    // Only folder entries make folders, and only those listed before the
    // file count: the check is made here, in the archive's order, whichever
    // worker writes the file and whenever.
    if (!os::IsFolder(target.parent_path())) return refuse(L"its folder is not there");
    job.name = std::move(wideName);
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
        // before it is in place (none after it has been handed out).
        if (job.alone && inFlight_.begin()->first != job.index) return false;
        return true;
    });
}

void ArchiveExtraction::PlaceInOrder() {
    while (!inFlight_.empty()) {
        const uint64_t first = inFlight_.begin()->first;
        auto it = written_.find(first);
        if (it == written_.end()) return;
        Written written = std::move(it->second);
        written_.erase(it);
        Land(first);
        std::wstring why;
        if (written.part && !written.part->PlaceAt(written.target, why)) {
            Fail(first, written.name, why);
            return;
        }
        EntryDone();
    }
}

void ArchiveExtraction::TakeOff(uint64_t index, const std::wstring& path, bool alone) {
    auto at = paths_.emplace(path, index);
    inFlight_.emplace(index, Flight{at, alone});
    if (alone) ++aloneInFlight_;
}

void ArchiveExtraction::Land(uint64_t index) {
    auto it = inFlight_.find(index);
    if (it == inFlight_.end()) return;
    if (it->second.alone) --aloneInFlight_;
    paths_.erase(it->second.path);
    inFlight_.erase(it);
}

void ArchiveExtraction::EntryDone() {
    ++finished_;
    if (!Failed() && progress_) progress_(static_cast<int>(finished_ * 100 / count_));
}

void ArchiveExtraction::Fail(uint64_t index) {
    uint64_t seen = failedAt_.load();
    while (index < seen && !failedAt_.compare_exchange_weak(seen, index)) {
    }
    // Files written ahead of the failing entry are removed with their parts.
    for (auto it = written_.upper_bound(failedAt_.load()); it != written_.end();) {
        Land(it->first);
        it = written_.erase(it);
    }
    changed_.notify_all();
}

void ArchiveExtraction::Fail(uint64_t index, const std::wstring& name, const std::wstring& why) {
    if (!Abandoned(index)) LOG_ERROR_AS(kOnUnzip, Util::Format(L"entry %s failed: %s", name, why));
    Fail(index);
}
