// Chosen entries of a remote archive put in place (see install/entry_patch.h).
#include "install/entry_patch.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/format.h"
#include "install/client_manifest.h"
#include "install/entry_writer.h"
#include "os/file.h"
#include "os/path_text.h"
#include "os/text.h"

namespace {
// Deleter for the work file's unique_ptr: any early exit from a batch's block closes the stream; a
// null pointer is skipped.
struct FileClose {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
}  // namespace

// Groups are built in index order after sorting. An entry joins the previous group only when its
// span starts at or after that group's end, no more than MergeGap later, and the merged group
// stays within GroupBytes. Example: a group [0, 1000) and a span [1500, 2500) are 500 apart, so
// the group becomes [0, 2500). Otherwise the span opens a new group.
std::vector<PatchGroup> EntryPatch::Plan(const RemoteDirectory& directory, std::vector<size_t> wanted) {
    // A duplicate index would fetch and write the same entry twice.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<PatchGroup> plan;
    for (size_t i : wanted) {
        const ByteRange span = directory.Span(i);
        if (!plan.empty()) {
            PatchGroup& last = plan.back();
            const uint64_t lastEnd = last.range.offset + last.range.length;
            const uint64_t end = span.offset + span.length;
            // The gap is subtracted only after span.offset >= lastEnd has held, so the unsigned
            // difference cannot wrap.
            if (span.offset >= lastEnd && span.offset - lastEnd <= MergeGap && end - last.range.offset <= GroupBytes) {
                last.range.length = end - last.range.offset;
                last.entries.push_back(i);
                continue;
            }
        }
        // An entry larger than GroupBytes still gets a group, holding it alone.
        plan.push_back({span, {i}});
    }
    return plan;
}

// The sum includes the gaps merged into groups, so it is the bytes the plan fetches, not the
// entries' own sizes.
uint64_t EntryPatch::Bytes(const std::vector<PatchGroup>& plan) {
    uint64_t bytes = 0;
    for (const PatchGroup& g : plan) bytes += g.range.length;
    return bytes;
}

// The target folder is taken relative to the client folder and made one level at a time. When the
// two are equal, the relative path is "." and nothing is made.
bool EntryPatch::MakeFolders(const std::filesystem::path& folder, std::wstring& why) {
    // From the client folder down, each level made when missing and never a link.
    const std::filesystem::path relative = folder.lexically_relative(folder_);
    std::filesystem::path at = folder_;
    for (const auto& part : relative) {
        if (part == ".") continue;
        at /= part;
        // The link test comes before the folder test, so a link to a folder is refused rather than
        // passing as a folder.
        if (os::IsLink(at)) {
            why = L"its folder is a link";
            return false;
        }
        if (!os::IsFolder(at) && !os::CreateFolder(at, nullptr)) {
            why = L"its folder cannot be made";
            return false;
        }
    }
    return true;
}

EntryPatch::Result EntryPatch::Put(const RemoteDirectory& directory, const std::vector<PatchGroup>& plan,
                                   std::wstring& why) {
    const uint64_t total = Bytes(plan);
    uint64_t done = 0;
    if (progress_) progress_(0, total);
    // Handed to EntryWriter so a long write can poll the stop flag.
    const auto abandoned = [this] { return stop_.load(); };
    Result result = Result::Done;
    // Any result other than Done ends the loop. Each batch advances first to the group after it.
    for (size_t first = 0; first < plan.size() && result == Result::Done;) {
        // The batch: a few groups, fetched together, then put in place.
        size_t last = first;
        uint64_t batchBytes = 0;
        // A batch always takes its first group, then adds groups while it holds fewer than
        // BatchGroups and stays within BatchBytes. Example: groups of 10, 10 and 20 MiB give a
        // batch of two, because the third would make 40 MiB.
        while (last < plan.size() &&
               (last == first || (last - first < BatchGroups && batchBytes + plan[last].range.length <= BatchBytes))) {
            batchBytes += plan[last].range.length;
            ++last;
        }
        // Each group's bytes at its own place in the work file, one after the other.
        std::vector<ByteRange> ranges;
        std::vector<uint64_t> local;
        // Each group's place in the work file is the sum of the lengths before it. For lengths 100
        // and 300, local is 0 and 100.
        uint64_t at = 0;
        for (size_t k = first; k < last; ++k) {
            ranges.push_back(plan[k].range);
            local.push_back(at);
            at += plan[k].range.length;
        }
        {
            // "wb" empties the work file, so each batch starts from byte 0.
            std::unique_ptr<FILE, FileClose> file(os::OpenFile(work_, "wb"));
            if (!file) {
                why = L"the work file cannot be written";
                result = Result::Failed;
                break;
            }
            bool writeFailed = false;
            const RangeFetchResult fetched = fetch_.FetchSet(
                ranges, directory.archiveSize(), [&](uint64_t offset, const char* data, size_t size) {
                    // The group that holds the offset: the last one starting at or before it.
                    size_t k = static_cast<size_t>(
                        std::upper_bound(ranges.begin(), ranges.end(), offset,
                                         [](uint64_t o, const ByteRange& r) { return o < r.offset; }) -
                        ranges.begin());
                    // upper_bound gives the first range starting after offset, and the one before
                    // it holds the offset. Example: ranges at 0 and 5000 with offset 5200 give k =
                    // 2, so the write goes to local[1] + 200. With k = 0, no range holds the
                    // offset, and the block is treated as a failed write.
                    if (k == 0 || !os::WriteAt(file.get(), local[k - 1] + (offset - ranges[k - 1].offset), data, size)) {
                        writeFailed = true;
                        return false;
                    }
                    done += size;
                    if (progress_) progress_(std::min(done, total), total);
                    return true;
                });
            // The stream is released and closed here so the close result is checked, since
            // buffered writes can fail at close. Releasing stops the deleter from closing it a
            // second time.
            const bool closed = std::fclose(file.release()) == 0;
            // A stop is checked first, then a refusal; any other failure is reported as a write
            // error or a transfer error.
            if (fetched == RangeFetchResult::Stopped) {
                result = Result::Stopped;
                break;
            }
            if (fetched == RangeFetchResult::Refused) {
                why = L"the server no longer answers byte ranges";
                result = Result::Refused;
                break;
            }
            if (fetched != RangeFetchResult::Done || writeFailed || !closed) {
                why = writeFailed || !closed ? L"the work file cannot be written" : L"the transfer failed";
                result = Result::Failed;
                break;
            }
        }
        // The entries are read back from the work file the batch just filled.
        EntryWriter writer(work_, 0);
        for (size_t k = first; k < last && result == Result::Done; ++k) {
            const PatchGroup& group = plan[k];
            for (size_t i : group.entries) {
                Zip::Entry entry = directory.entries()[i];
                const std::wstring name = os::FromAnsi(entry.name);
                if (entry.IsFolder()) {
                    std::string folderName = entry.name;
                    // Drops the name's last character, the trailing slash of a zip folder entry.
                    folderName.pop_back();
                    const std::filesystem::path target = ClientManifest::Target(folder_, folderName);
                    // An empty target means the name was refused.
                    if (target.empty() || !MakeFolders(target, why)) {
                        why = Util::Format(L"entry %s failed: %s", name, target.empty() ? L"name refused" : why);
                        result = Result::BadEntry;
                        break;
                    }
                    continue;
                }
                const std::filesystem::path target = ClientManifest::Target(folder_, entry.name);
                if (target.empty() || !MakeFolders(target.parent_path(), why)) {
                    why = Util::Format(L"entry %s failed: %s", name, target.empty() ? L"name refused" : why);
                    result = Result::BadEntry;
                    break;
                }
                // The header offset is moved from the archive to the work file. Example: a group
                // at archive offset 1,000,000 stored at local 4096, with a header at 1,000,200,
                // gives 4296.
                entry.headerOffset = local[k - first] + (entry.headerOffset - group.range.offset);
                std::wstring failure;
                std::unique_ptr<EntryWriter::Part> part = writer.Write(entry, target, abandoned, failure);
                if (!part) {
                    // A null part during a stop counts as Stopped, not as a bad entry.
                    if (stop_.load()) {
                        result = Result::Stopped;
                    } else {
                        why = Util::Format(L"entry %s failed: %s", name, failure);
                        result = Result::BadEntry;
                    }
                    break;
                }
                if (!part->PlaceAt(target, failure)) {
                    why = Util::Format(L"entry %s failed: %s", name, failure);
                    // The bytes were already checked, so a failure to place the file is Failed,
                    // not BadEntry.
                    result = Result::Failed;
                    break;
                }
            }
        }
        first = last;
    }
    // The work file is removed on every exit, failures included.
    os::RemoveFile(work_);
    return result;
}
