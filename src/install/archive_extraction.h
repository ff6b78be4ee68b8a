// The extraction of an archive's entries into a folder, on several workers.
//
// One directory walk hands out the entries in the archive's order: for each
// it logs the name, checks it, makes folder entries' folders (one level, as
// the archive lists its folders before their files) and makes sure that a
// file's folder is there. The workers, each with a handle of its own on the
// archive, write the files (EntryWriter).
//
// The first failure, at entry k, ends the run: no entry is handed out any
// more, workers on entries after k drop them and leave nothing behind, and
// those on entries before k finish theirs (they were all handed out before
// k). So, as with one worker, the entries before a failing one are extracted
// and the run fails; no file is left cut under its real name.
//
// The progress percent counts finished entries; it rises monotonically and
// is not reported any more once the run has failed.
#pragma once

#include <minizip/unzip.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>

class ArchiveExtraction {
public:
    using Progress = std::function<void(int percent)>;

    // archive: the archive's file (each worker opens handles of its own).
    // progress is called under the run's lock, one call at a time, from any
    // of the workers.
    ArchiveExtraction(std::filesystem::path archive, std::filesystem::path folder, unsigned workers,
                      Progress progress);

    // One worker per core, at most four.
    static unsigned DefaultWorkers();

    // Extracts the count entries that directory lists; directory is the
    // archive opened on zipPath and positioned on its first entry. True when
    // every entry was extracted.
    bool Run(unzFile directory, uint64_t count);

private:
    struct Job {
        uint64_t index = 0;
        unz64_file_pos position{};
        unz_file_info64 info{};
        std::filesystem::path target;
        // An earlier entry of the same file, to be in place before this one.
        uint64_t after = kNone;
        // The name is one a worker's temporary file may take: written alone.
        bool alone = false;
    };
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

    void Work(unsigned slot);
    // current: the entry the worker is at, for a failure that comes as an exception.
    void WorkOn(unsigned slot, uint64_t& current);
    // Hands out the next file entry; false when there is none or the run failed.
    bool Claim(Job& job, uint64_t& current);
    // The directory walk's part of one entry (under the lock): false when the
    // entry fails; isFile tells whether a worker has to write it.
    bool ReadEntry(uint64_t index, Job& job, bool& isFile);
    // Waits (under the lock) until the entries this one has to follow are done.
    void WaitForTurn(std::unique_lock<std::mutex>& lock, const Job& job);
    // True when an entry before this one failed: the worker drops it.
    bool Abandoned(uint64_t index) const { return failedAt_.load() < index; }
    // A finished entry's progress (under the lock).
    void EntryDone();
    // Records a failure at this entry (under the lock, so that no waiter misses it).
    void Fail(uint64_t index);
    bool Failed() const { return failedAt_.load() != kNone; }

    const std::filesystem::path archive_;
    // The path in the system's multibyte code page, as unzOpen64 takes it.
    const std::string zipPath_;
    const std::filesystem::path folder_;
    const unsigned workers_;
    Progress progress_;

    std::mutex mutex_;
    std::condition_variable changed_;
    unzFile directory_ = nullptr;
    uint64_t count_ = 0;
    uint64_t next_ = 0;
    uint64_t finished_ = 0;
    // The first entry that failed; kNone while none has.
    std::atomic<uint64_t> failedAt_{kNone};
    // File entries handed out and not yet done, with their targets folded
    // (case and separators), as two entries of one name must keep their order.
    std::map<uint64_t, std::wstring> inFlight_;
    bool aloneInFlight_ = false;
};
