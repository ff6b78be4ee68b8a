// EntryPatch: puts chosen entries of an archive on a web server into the
// client folder, fetching only their bytes.
//
// Contract.
// - Plan: each entry's bytes run from its local header to the next entry
//   (RemoteDirectory::Span). Entries whose spans are at most MergeGap apart
//   are fetched in one request, up to GroupBytes a request (an entry larger
//   than that is one request of its own).
// - Put fetches a batch of groups at a time (at most BatchGroups requests,
//   BatchBytes bytes, unless one group is larger) into the work file (the
//   install folder's "vmox-update.part", emptied for each batch), then
//   writes each of their entries through EntryWriter (inflated, size and
//   CRC-32 checked, under a temporary name) and renames it into place, before
//   the next batch is fetched. A kill therefore leaves every file old or new,
//   and costs at most the batch in flight. Folders the entries need are made
//   (never through a link).
// - Progress: bytes of the plan fetched over the plan's bytes.
// - One thread (the run's worker); the stop flag may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/range_fetch.h"
#include "install/remote_directory.h"

struct PatchGroup {
    ByteRange range;
    std::vector<size_t> entries;  // indexes into RemoteDirectory::entries()
};

class EntryPatch {
public:
    static constexpr uint64_t MergeGap = 64 * 1024;
    static constexpr uint64_t GroupBytes = 8u << 20;
    // One request per connection of the range engine.
    static constexpr size_t BatchGroups = 4;
    static constexpr uint64_t BatchBytes = 32u << 20;

    enum class Result {
        Done,
        Refused,   // the server stopped answering ranges as asked
        Failed,    // the network failed, or a file could not be put in place
        Stopped,
        BadEntry,  // an entry's bytes are not what the directory says
    };
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    EntryPatch(std::filesystem::path clientFolder, std::filesystem::path workFile, RangeFetch& fetch,
               const std::atomic<bool>& stop, Progress progress)
        : folder_(std::move(clientFolder)), work_(std::move(workFile)), fetch_(fetch), stop_(stop),
          progress_(std::move(progress)) {}

    // wanted: indexes into directory.entries(), any order.
    static std::vector<PatchGroup> Plan(const RemoteDirectory& directory, std::vector<size_t> wanted);
    static uint64_t Bytes(const std::vector<PatchGroup>& plan);

    // Puts every planned entry in place; on anything but Done, why says which and why.
    Result Put(const RemoteDirectory& directory, const std::vector<PatchGroup>& plan, std::wstring& why);

private:
    bool MakeFolders(const std::filesystem::path& folder, std::wstring& why);

    std::filesystem::path folder_;
    std::filesystem::path work_;
    RangeFetch& fetch_;
    const std::atomic<bool>& stop_;
    Progress progress_;
};
