// A RangeFetch over bytes in memory, as a server that does ranges right
// answers them; it can also refuse suffix ranges, or every range.
#pragma once

#include <algorithm>
#include <string>

#include "install/range_fetch.h"

namespace testenv {

class MemoryRangeFetch : public RangeFetch {
public:
    explicit MemoryRangeFetch(std::string file) : file_(std::move(file)) {}

    bool refuseSuffix = false;
    bool refuseAll = false;
    // Requests answered so far, as "first-last" or "-count".
    std::vector<std::string> asked;

    RangeFetchResult Tail(uint64_t count, std::string& bytes, uint64_t& total) override {
        asked.push_back("-" + std::to_string(count));
        ++requests_;
        if (refuseAll) return RangeFetchResult::Refused;
        if (refuseSuffix) {
            // As CurlRangeFetch does: the length from the refusal, then the explicit range.
            const uint64_t first = file_.size() - std::min<uint64_t>(count, file_.size());
            bytes.clear();
            const RangeFetchResult r = Fetch({first, file_.size() - first}, file_.size(),
                                              [&](uint64_t, const char* d, size_t n) {
                                                  bytes.append(d, n);
                                                  return true;
                                              });
            total = file_.size();
            return r;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, file_.size()));
        bytes = file_.substr(file_.size() - n);
        received_ += n;
        total = file_.size();
        return RangeFetchResult::Done;
    }
    RangeFetchResult Fetch(const ByteRange& range, uint64_t total, const Write& write) override {
        asked.push_back(std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1));
        ++requests_;
        if (refuseAll || total != file_.size() || range.offset + range.length > file_.size() || range.length == 0) {
            return RangeFetchResult::Refused;
        }
        received_ += range.length;
        // In pieces, as a transfer hands them over.
        for (uint64_t at = range.offset; at < range.offset + range.length; at += 1000) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(1000, range.offset + range.length - at));
            if (!write(at, file_.data() + at, n)) return RangeFetchResult::Failed;
        }
        return RangeFetchResult::Done;
    }
    uint64_t BytesReceived() const override { return received_; }
    uint64_t Requests() const override { return requests_; }

private:
    std::string file_;
    uint64_t received_ = 0;
    uint64_t requests_ = 0;
};

}  // namespace testenv
