// The archive's directory read from the server (see install/remote_directory.h).
#include "install/remote_directory.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "app/format.h"

namespace {

// This is the fixed part of a local header, before its name and extra field. Take requires this
// much room before each entry's name and packed bytes.
constexpr uint64_t kLocalBytes = 30;
// A directory larger than this is not read through ranges: the whole archive is.
constexpr uint64_t kMostDirectoryBytes = 64u << 20;
// Reads outside the bytes at hand that the parser may ask for (a Zip64
// record far from the end record), each one range.
constexpr int kMostExtraReads = 4;
// This caps only the parser's own extra reads. The directory's missing front is fetched in one
// range, bounded by kMostDirectoryBytes instead.
constexpr size_t kMostExtraRead = 1u << 20;

// Failed and any value outside the listed cases both become Failed.
RemoteDirectory::Result FromFetch(RangeFetchResult r) {
    switch (r) {
        case RangeFetchResult::Done: return RemoteDirectory::Result::Read;
        case RangeFetchResult::Refused: return RemoteDirectory::Result::Refused;
        case RangeFetchResult::Stopped: return RemoteDirectory::Result::Stopped;
        case RangeFetchResult::Failed: break;
    }
    return RemoteDirectory::Result::Failed;
}

}  // namespace

ByteRange RemoteDirectory::Span(size_t i) const {
    // This relies on entries_ being sorted by offset, as Take leaves it. With entries at 0 and 500
    // and the directory at 900, Span(1) is {500, 400}.
    const uint64_t end = i + 1 < entries_.size() ? entries_[i + 1].headerOffset : directoryOffset_;
    return {entries_[i].headerOffset, end - entries_[i].headerOffset};
}

RemoteDirectory::Result RemoteDirectory::Read(RangeFetch& fetch, std::wstring& why) {
    entries_.clear();
    std::string tail;
    uint64_t total = 0;
    RangeFetchResult fetched = fetch.Tail(TailBytes, tail, total);
    if (fetched != RangeFetchResult::Done) {
        why = fetched == RangeFetchResult::Refused ? L"the server does not answer byte ranges"
                                                   : L"the archive's tail could not be read";
        if (fetched == RangeFetchResult::Failed && fetch.LastStatus() > 0) {
            why += Util::Format(L" (HTTP %ld)", fetch.LastStatus());
        }
        return FromFetch(fetched);
    }
    // The bytes at hand, by their offset in the file.
    std::vector<std::pair<uint64_t, std::string>> held;
    // The tail is the file's last bytes. With total 1,000,000 and 262,144 tail bytes, it is held
    // from 737,856.
    held.emplace_back(total - tail.size(), std::move(tail));
    const uint64_t tailStart = held.front().first;
    int extraReads = 0;
    RangeFetchResult extraFailure = RangeFetchResult::Done;
    // Each piece is added to held. The first failed fetch is kept so that the result reports the
    // transfer's failure rather than an unusable archive.
    const auto fetchInto = [&](uint64_t offset, uint64_t length) {
        std::string bytes;
        bytes.reserve(static_cast<size_t>(length));
        const RangeFetchResult r = fetch.Fetch({offset, length}, total, [&](uint64_t, const char* data, size_t size) {
            bytes.append(data, size);
            return true;
        });
        if (r != RangeFetchResult::Done) {
            if (extraFailure == RangeFetchResult::Done) extraFailure = r;
            return false;
        }
        held.emplace_back(offset, std::move(bytes));
        return true;
    };
    const Zip::ReadAt read = [&](uint64_t offset, void* buffer, size_t size) {
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [at, bytes] : held) {
                // The test avoids offset + size, which could overflow. A read is answered only
                // when it lies wholly inside one held piece.
                if (offset >= at && offset - at <= bytes.size() && size <= bytes.size() - (offset - at)) {
                    if (size) std::memcpy(buffer, bytes.data() + (offset - at), size);
                    return true;
                }
            }
            // The second pass only re-checks the piece just fetched. A zero-byte read found in no
            // piece fails without fetching.
            if (pass == 1 || extraReads >= kMostExtraReads || size > kMostExtraRead || size == 0) return false;
            ++extraReads;
            if (!fetchInto(offset, size)) return false;
        }
        return false;
    };

    Zip::Directory directory;
    if (!directory.Open(read, total, why)) {
        if (extraFailure != RangeFetchResult::Done) return FromFetch(extraFailure);
        return Result::Unusable;
    }
    const uint64_t start = directory.DirectoryOffset();
    // When the directory starts before the tail, its front, tailStart - start bytes, is fetched as
    // one more range.
    if (start < tailStart) {
        if (tailStart - start > kMostDirectoryBytes) {
            why = L"the central directory is too large to read by ranges";
            return Result::Unusable;
        }
        if (!fetchInto(start, tailStart - start)) {
            why = L"the central directory could not be read";
            return FromFetch(extraFailure);
        }
        // One run of bytes from the directory's start to the end, so that
        // no record straddles two pieces.
        std::string whole = std::move(held.back().second);
        held.pop_back();
        whole += held.front().second;
        held.front() = {start, std::move(whole)};
    }
    if (!Take(directory, total, why)) {
        if (extraFailure != RangeFetchResult::Done) return FromFetch(extraFailure);
        return Result::Unusable;
    }
    // This overrides the directoryOffset_ that Take set, so directoryBytes counts every byte from
    // the earlier of the two starts to the end.
    fetchedFrom_ = std::min(start, tailStart);
    return Result::Read;
}

bool RemoteDirectory::Take(Zip::Directory& directory, uint64_t archiveSize, std::wstring& why) {
    entries_.clear();
    archiveSize_ = archiveSize;
    directoryOffset_ = directory.DirectoryOffset();
    fetchedFrom_ = directoryOffset_;
    std::set<std::string> names;
    for (uint64_t i = 0; i < directory.Count(); ++i) {
        Zip::Entry entry;
        if (!directory.Next(entry, why)) {
            entries_.clear();
            return false;
        }
        // The local header (without its extra field) and the packed bytes
        // must lie before the directory.
        const uint64_t room = entry.headerOffset < directoryOffset_ ? directoryOffset_ - entry.headerOffset : 0;
        // The subtraction is done step by step to avoid overflow. With room 100, a 20-byte name
        // and 60 packed bytes: 100 - 30 = 70 ≥ 20, but 70 - 20 = 50 < 60, so the entry fails.
        if (room < kLocalBytes || room - kLocalBytes < entry.name.size() ||
            room - kLocalBytes - entry.name.size() < entry.packedSize) {
            why = Util::Format(L"entry %llu lies outside the archive's data", static_cast<unsigned long long>(i));
            entries_.clear();
            return false;
        }
        if (!names.insert(entry.name).second) {
            why = Util::Format(L"entry %llu repeats an earlier name", static_cast<unsigned long long>(i));
            entries_.clear();
            return false;
        }
        entries_.push_back(std::move(entry));
    }
    // Sorting by offset lets Span use the next entry's header as the end of the current one.
    std::sort(entries_.begin(), entries_.end(),
              [](const Zip::Entry& a, const Zip::Entry& b) { return a.headerOffset < b.headerOffset; });
    // The last entry is skipped because its fit before the directory was checked above. Two
    // entries at the same offset give a span of 0 and fail here.
    for (size_t i = 0; i + 1 < entries_.size(); ++i) {
        const ByteRange span = Span(i);
        if (span.length < kLocalBytes + entries_[i].name.size() + entries_[i].packedSize) {
            why = L"two entries of the directory overlap";
            entries_.clear();
            return false;
        }
    }
    return true;
}
