// The extraction of an archive's entries into a folder, on several workers.
//
// One directory walk hands out the entries in the archive's order: for each
// it logs the name, checks it, makes folder entries' folders (one level, as
// the archive lists its folders before their files) and makes sure that a
// file's folder is there. The workers, each with a handle of its own on the
// archive, write the files under temporary names (EntryWriter).
//
// The result is the one a single worker gives:
// - A written file is put in place (renamed to its real name) only once
//   every entry before it is in place, so files come out in the archive's
//   order whichever worker finishes first.
// - The first failure, at entry k, ends the run: no entry is handed out any
//   more, the workers on entries after k drop them, the files written ahead
//   of k are removed and the folders made for entries after k are removed
//   again (when empty); those on entries before k finish theirs and put them
//   in place. So the entries before k are extracted, nothing after k is, and
//   no file is left cut under its real name.
// - An entry waits for an earlier entry of the same path that is still in
//   flight (written or waiting for its turn), a folder entry as a file one:
//   a later version of a file replaces the earlier one, and the folder "d/x/"
//   after the file "d/x" fails as it does when written one after the other.
// Each failing entry has one ERROR line in the log that names it and says why.
//
// The progress percent counts finished entries (a file once in place); it
// rises monotonically and is not reported any more once the run has failed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "install/entry_writer.h"
#include "install/zip_directory.h"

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

    // Extracts the entries that directory lists (opened on the archive, none
    // of its entries read yet). True when every entry was extracted.
    bool Run(Zip::Directory& directory);

private:
    struct Job {
        uint64_t index = 0;
        Zip::Entry entry;
        // The name as logged.
        std::wstring name;
        std::filesystem::path target;
        // An earlier entry of the same file, to be in place before this one.
        uint64_t after = kNone;
        // The name is one a worker's temporary file may take: written alone.
        bool alone = false;
    };
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

    // Targets folded (case and separators), with the entries in flight for each.
    using Paths = std::multimap<std::wstring, uint64_t>;
    // An entry handed out and not yet in place (nor dropped).
    struct Flight {
        Paths::iterator path;
        bool alone = false;
    };
    // A file written under its temporary name (or a folder entry, with no
    // part), waiting for the entries before it.
    struct Written {
        std::unique_ptr<EntryWriter::Part> part;
        std::filesystem::path target;
        std::wstring name;
    };

    void Work(unsigned slot);
    // current: the entry the worker is at, for a failure that comes as an exception.
    void WorkOn(unsigned slot, uint64_t& current);
    // Hands out the next file entry; false when there is none or the run failed.
    bool Claim(Job& job, uint64_t& current);
    // The directory walk's part of one entry (under the lock): false when the
    // entry fails; isFile tells whether a worker has to write it.
    bool ReadEntry(std::unique_lock<std::mutex>& lock, uint64_t index, Job& job, bool& isFile);
    // True when the path from the client folder to target crosses a link.
    bool PassesThroughLink(const std::filesystem::path& target) const;
    // Waits (under the lock) until the entries this one has to follow are done.
    void WaitForTurn(std::unique_lock<std::mutex>& lock, const Job& job);
    // Puts the written files in place, in the archive's order, as far as the
    // entries before them are (under the lock).
    void PlaceInOrder();
    // An entry is handed out (under the lock).
    void TakeOff(uint64_t index, const std::wstring& path, bool alone);
    // An entry leaves the flight: in place, dropped or failed (under the lock).
    void Land(uint64_t index);
    // True when an entry before this one failed: the worker drops it.
    bool Abandoned(uint64_t index) const { return failedAt_.load() < index; }
    // A finished entry's progress (under the lock).
    void EntryDone();
    // Records a failure at this entry (under the lock, so that no waiter
    // misses it) and drops the files written for entries after it.
    void Fail(uint64_t index);
    // The same with the entry's ERROR line, unless an earlier entry failed already.
    void Fail(uint64_t index, const std::wstring& name, const std::wstring& why);
    bool Failed() const { return failedAt_.load() != kNone; }

    const std::filesystem::path archive_;
    const std::filesystem::path folder_;
    const unsigned workers_;
    Progress progress_;

    std::mutex mutex_;
    std::condition_variable changed_;
    Zip::Directory* directory_ = nullptr;
    uint64_t count_ = 0;
    uint64_t next_ = 0;
    uint64_t finished_ = 0;
    // The first entry that failed; kNone while none has.
    std::atomic<uint64_t> failedAt_{kNone};
    // File entries handed out and not yet in place, by index: two entries of
    // one path must keep their order.
    std::map<uint64_t, Flight> inFlight_;
    Paths paths_;
    // How many of them are written alone (one at most).
    unsigned aloneInFlight_ = 0;
    // Files written and waiting for the entries before them, by index.
    std::map<uint64_t, Written> written_;
    // A folder entry waits for an earlier entry of its path: the walk stops.
    bool walkHeld_ = false;
    // The folders the walk made, with the entry that made each.
    std::vector<std::pair<uint64_t, std::filesystem::path>> madeFolders_;
};
