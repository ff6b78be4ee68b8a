// RangeFetch: byte ranges of one file at one URL, for the entry-level update
// and the repair. The interface is what they need of a range transport; the
// implementation here, CurlRangeFetch, asks for one range at a time over one
// connection (kept alive between requests).
//
// Contract.
// - A range is used only when the answer is a 206 whose Content-Range names
//   exactly the bytes asked for (and the file's total, once it is known) and
//   whose body is exactly that long. A 200 that ignores the range, a 416 or
//   a 206 of other bytes is Refused; any other status (404, 500, ...) Failed.
//   Either way the transfer is broken off at its headers, so a server that
//   ignores ranges never sends the whole file here.
// - Tail asks for the file's last bytes with a suffix range ("bytes=-N").
//   When the server refuses a suffix range but tells the file's length (the
//   Content-Length of its 200, the total of its 416), it asks once more with
//   the explicit range at that length.
// - Redirects, https, the certificate trust, the connect limit and the stall
//   limit are those of the client download (install/http.h, TransferLimits).
// - FetchSet asks for several ranges at once; their bytes may come in any
//   order between ranges (in order within one). CurlRangeFetch fetches them
//   one after the other; EngineRangeFetch hands them to the range engine
//   (install/range_engine.h), several connections at once, when the tail's
//   answer named the file with a validator (ETag or Last-Modified) that can
//   guard the ranges, and else does as CurlRangeFetch does.
// - A stop (the flag set from any thread) ends a transfer at its next
//   progress report: Stopped.
// - Calls come from one thread (the run's worker); `write` runs on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/http.h"
#include "install/install_settings.h"

struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

enum class RangeFetchResult {
    Done,     // every byte asked for arrived
    Refused,  // the server does not answer this range with exactly its bytes
    Failed,   // no answer, a cut or stalled transfer, or the writer failed
    Stopped,  // the stop flag was set
};

class RangeFetch {
public:
    // Gets each byte of a range in order: offset in the file, data, size.
    // False stops the transfer (Failed).
    using Write = std::function<bool(uint64_t offset, const char* data, size_t size)>;

    virtual ~RangeFetch() = default;
    // The file's last `count` bytes (all of it when it is smaller), and its size.
    virtual RangeFetchResult Tail(uint64_t count, std::string& bytes, uint64_t& total) = 0;
    // One range of the file whose size is `total`.
    virtual RangeFetchResult Fetch(const ByteRange& range, uint64_t total, const Write& write) = 0;
    // Several ranges, sorted and apart; by default one after the other.
    virtual RangeFetchResult FetchSet(const std::vector<ByteRange>& ranges, uint64_t total, const Write& write);
    // Body bytes received from the server so far, used or not.
    virtual uint64_t BytesReceived() const = 0;
    // Requests made so far.
    virtual uint64_t Requests() const = 0;
    // The HTTP status of the last answer (0: none, or not known).
    virtual long LastStatus() const { return 0; }
};

class CurlRangeFetch : public RangeFetch {
public:
    CurlRangeFetch(std::string url, const TransferLimits& limits, const std::atomic<bool>& stop)
        : url_(std::move(url)), limits_(limits), stop_(stop) {}

    RangeFetchResult Tail(uint64_t count, std::string& bytes, uint64_t& total) override;
    RangeFetchResult Fetch(const ByteRange& range, uint64_t total, const Write& write) override;
    uint64_t BytesReceived() const override { return received_; }
    uint64_t Requests() const override { return requests_; }
    long LastStatus() const override { return lastStatus_; }
    // The tail's answer's validator: a strong ETag, else Last-Modified ("" for none).
    const std::string& validator() const { return validator_; }
    const std::string& url() const { return url_; }

private:
    struct Exchange;
    // One request for `range` ("first-last" or "-count"); see the contract.
    RangeFetchResult Get(Exchange& exchange);
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);

    std::string url_;
    const TransferLimits& limits_;
    const std::atomic<bool>& stop_;
    Http::EasyHandle curl_;
    uint64_t received_ = 0;
    uint64_t requests_ = 0;
    long lastStatus_ = 0;
    std::string validator_;
};

// The range engine behind the same interface: the tail through
// CurlRangeFetch, sets of ranges over `connections` connections.
class EngineRangeFetch : public RangeFetch {
public:
    EngineRangeFetch(std::string url, const TransferLimits& limits, const std::atomic<bool>& stop, int connections)
        : curl_(url, limits, stop), limits_(limits), stop_(stop), connections_(connections) {}

    RangeFetchResult Tail(uint64_t count, std::string& bytes, uint64_t& total) override {
        return curl_.Tail(count, bytes, total);
    }
    RangeFetchResult Fetch(const ByteRange& range, uint64_t total, const Write& write) override {
        return FetchSet({range}, total, write);
    }
    RangeFetchResult FetchSet(const std::vector<ByteRange>& ranges, uint64_t total, const Write& write) override;
    uint64_t BytesReceived() const override { return curl_.BytesReceived() + received_; }
    uint64_t Requests() const override { return curl_.Requests() + requests_; }
    long LastStatus() const override { return curl_.LastStatus(); }

private:
    CurlRangeFetch curl_;
    const TransferLimits& limits_;
    const std::atomic<bool>& stop_;
    int connections_;
    uint64_t received_ = 0;
    uint64_t requests_ = 0;
};
