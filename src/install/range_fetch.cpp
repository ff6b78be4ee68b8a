// Byte ranges over one libcurl connection (see install/range_fetch.h).
#include "install/range_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "install/range_engine.h"

namespace {

// These are the codes libcurl follows as redirects; OnHeader uses this only to skip the header
// block of each hop and wait for the final answer's headers.
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "bytes first-last/total" or "bytes */total"; -1 for what is not given.
void ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
    first = last = total = -1;
    if (value.compare(0, 6, "bytes ") != 0) return;
    const char* p = value.c_str() + 6;
    char* end = nullptr;
    if (*p == '*') {
        ++p;
    } else {
        // A digit is checked before each strtoll, so a sign or a blank, which strtoll would
        // accept, makes the header unreadable instead.
        if (*p < '0' || *p > '9') return;
        const long long a = std::strtoll(p, &end, 10);
        if (*end != '-' || end[1] < '0' || end[1] > '9') return;
        const long long b = std::strtoll(end + 1, &end, 10);
        if (b < a) return;
        first = a;
        last = b;
        p = end;
    }
    if (*p != '/' || p[1] < '0' || p[1] > '9') return;
    total = std::strtoll(p + 1, &end, 10);
    if (*end != '\0') total = -1;
}

// The stop question at every progress report of a transfer.
struct StopWatch {
    // Get points this at the fetch's stop flag before each transfer; `stopped` records that this
    // callback aborted the transfer, so Get reports Stopped rather than Failed.
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
};

// A nonzero return from a libcurl progress callback aborts the transfer, so a stop takes effect at
// the next progress report.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StopWatch*>(user);
    if (watch->stop->load()) {
        watch->stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

// The state of one request: what was asked, what the current answer's headers said, and where the
// next body byte goes. OnHeader and OnBody both receive it as their user pointer.
struct CurlRangeFetch::Exchange {
    CurlRangeFetch* self = nullptr;
    CURL* curl = nullptr;
    // A suffix range of `want` bytes, or the bytes first..last.
    bool suffix = false;
    uint64_t want = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    // Once an answer is accepted, Decide overwrites this with the answer's total, which is how
    // Tail learns the file's size.
    uint64_t total = 0;  // the file's size the answer must name (0: any)
    Write write;

    Http::RedirectGuard guard;
    long status = 0;
    int64_t rangeFirst = -1, rangeLast = -1, rangeTotal = -1;
    int64_t contentLength = -1;
    std::string etag, lastModified;
    // accepted: Decide approved the final headers, the only case in which OnBody writes. refused:
    // that answer was a 200, 206 or 416 that did not match.
    bool accepted = false;
    bool refused = false;
    StopWatch watch;
    bool writeFailed = false;
    // The file's length as a refusing answer told it (0: not told).
    uint64_t lengthHint = 0;
    uint64_t at = 0;   // the offset of the next byte
    uint64_t end = 0;  // one past the last byte asked for

    bool Decide() {
        if (status != 206 || rangeFirst < 0 || rangeTotal <= 0) {
            if (status == 200 && contentLength > 0) lengthHint = static_cast<uint64_t>(contentLength);
            if (status == 416 && rangeTotal > 0) lengthHint = static_cast<uint64_t>(rangeTotal);
            return false;
        }
        const uint64_t a = static_cast<uint64_t>(rangeFirst), b = static_cast<uint64_t>(rangeLast);
        const uint64_t t = static_cast<uint64_t>(rangeTotal);
        // A last byte at or past the total cannot belong to the file.
        if (b >= t) return false;
        // A suffix of `want` bytes must end at the file's last byte and hold min(want, total)
        // bytes: asking for 64 bytes of a 40-byte file expects 0-39/40.
        if (suffix) {
            if (b != t - 1 || b - a + 1 != std::min(want, t)) return false;
        } else if (a != first || b != last || (total != 0 && t != total)) {
            return false;
        }
        // Content-Length may be absent, but when sent it must equal the range's size, so the body
        // the server sends is exactly what OnBody allows.
        if (contentLength >= 0 && static_cast<uint64_t>(contentLength) != b - a + 1) return false;
        // at and end frame exactly the accepted bytes; OnBody refuses anything past end, and Get
        // counts the range done only when at reaches end.
        at = a;
        end = b + 1;
        total = t;
        return true;
    }
};

size_t CurlRangeFetch::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    // The shared redirect guard sees every line first; returning 0 makes libcurl abort the
    // transfer.
    if (!x->guard.OnHeaderLine(x->curl, data, n)) return 0;
    const std::string line(data, n);
    std::string value;
    if (line.compare(0, 5, "HTTP/") == 0) {
        const size_t space = line.find(' ');
        // The status is the number after the first space, 206 from "HTTP/1.1 206 Partial Content";
        // a line without a space gives 0.
        x->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        // Every header block starts with a status line, so clearing here keeps a redirect's or a
        // provisional answer's headers out of the final answer's decision.
        x->rangeFirst = x->rangeLast = x->rangeTotal = x->contentLength = -1;
        x->etag.clear();
        x->lastModified.clear();
    } else if (Http::HeaderValue(line, "etag", value)) {
        x->etag = value;
    } else if (Http::HeaderValue(line, "last-modified", value)) {
        x->lastModified = value;
    } else if (Http::HeaderValue(line, "content-range", value)) {
        ParseContentRange(value, x->rangeFirst, x->rangeLast, x->rangeTotal);
    } else if (Http::HeaderValue(line, "content-length", value)) {
        char* end = nullptr;
        const long long v = std::strtoll(value.c_str(), &end, 10);
        // Only a whole non-negative number counts; "12x" or "-1" leaves the length unknown.
        x->contentLength = (end && *end == '\0' && v >= 0) ? v : -1;
    } else if (line == "\r\n" || line == "\n") {
        // A provisional answer, or a redirect that libcurl follows: the next
        // answer decides.
        if (x->status < 200 || IsRedirect(x->status)) return n;
        if (!x->Decide()) {
            // A 200, a 416 or a 206 of other bytes: this server does not give
            // these bytes as asked. Any other status is an error of its own.
            x->refused = x->status == 200 || x->status == 206 || x->status == 416;
            // Returning less than was given makes libcurl end the transfer with an error before
            // any body arrives; Get checks `refused` before libcurl's code, so the cause is not
            // lost.
            return 0;  // broken off before any body byte
        }
        x->accepted = true;
    }
    return n;
}

size_t CurlRangeFetch::OnBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    // Counted before any check, so BytesReceived includes bytes rejected here.
    x->self->received_ += n;
    // A body without accepted headers, more bytes than remain of the range, or a failing writer
    // each abort the transfer; end - at cannot wrap, since at never passes end.
    if (!x->accepted || n > x->end - x->at || !x->write(x->at, data, n)) {
        x->writeFailed = true;
        return 0;
    }
    x->at += n;
    return n;
}

RangeFetchResult CurlRangeFetch::Get(Exchange& x) {
    // A stop set before the request sends nothing and counts no request.
    if (stop_.load()) return RangeFetchResult::Stopped;
    // The handle is made on first use and again after a failure dropped it; otherwise it is kept.
    if (!curl_) curl_ = Http::NewEasyHandle();
    if (!curl_) return RangeFetchResult::Failed;
    CURL* h = curl_.get();
    // A reset keeps the connection: the next range goes over the same one.
    Http::ResetEasyHandle(h);
    x.self = this;
    x.curl = h;
    // libcurl's CURLOPT_RANGE takes the range without the "bytes=" unit: "-64" for the last 64
    // bytes, "100-199" for a hundred bytes from offset 100.
    const std::string range = x.suffix ? "-" + std::to_string(x.want)
                                       : std::to_string(x.first) + "-" + std::to_string(x.last);
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    Http::FollowRedirectsSafely(h);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlRangeFetch::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlRangeFetch::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    x.watch.stop = &stop_;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x.watch);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits_.downloadConnectSeconds);
    // With one byte a second as the limit, a transfer ends as stalled after downloadStallSeconds
    // below that rate.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits_.downloadStallSeconds);
    ++requests_;
    const CURLcode res = curl_easy_perform(h);
    lastStatus_ = x.status;
    // The order matters: a stop wins over everything, a refusal over libcurl's error code that the
    // header callback's abort caused, and Done needs the whole accepted range written, with at
    // reaching end.
    if (x.watch.stopped) return RangeFetchResult::Stopped;
    if (x.refused) return RangeFetchResult::Refused;
    if (res == CURLE_OK && x.accepted && !x.writeFailed && x.at == x.end) return RangeFetchResult::Done;
    // A connection that failed must not carry the next range.
    curl_.reset();
    return RangeFetchResult::Failed;
}

RangeFetchResult CurlRangeFetch::Tail(uint64_t count, std::string& bytes, uint64_t& total) {
    // Both outputs are cleared first, so a failure leaves no stale bytes or size; a count of zero
    // is Refused without any request.
    bytes.clear();
    total = 0;
    if (count == 0) return RangeFetchResult::Refused;
    const auto collect = [&bytes](uint64_t, const char* data, size_t size) {
        bytes.append(data, size);
        return true;
    };
    Exchange suffix;
    suffix.suffix = true;
    suffix.want = count;
    suffix.write = collect;
    RangeFetchResult result = Get(suffix);
    // A weak ETag cannot guard a range (If-Range needs a strong one).
    const auto keepValidator = [this](const Exchange& x) {
        validator_ = !x.etag.empty() && x.etag.compare(0, 2, "W/") != 0 ? x.etag : x.lastModified;
    };
    if (result == RangeFetchResult::Done) {
        // On Done, total comes from Decide, and the validator is taken from this answer only.
        total = suffix.total;
        keepValidator(suffix);
        return result;
    }
    // Only a refusal that revealed the length earns a second request; Failed and Stopped return at
    // once.
    if (result != RangeFetchResult::Refused || suffix.lengthHint == 0) return result;
    // No suffix ranges here, but the length is known: the same bytes by their offsets.
    bytes.clear();
    Exchange known;
    // The explicit range covers the last min(count, length) bytes: count 64 of a 40-byte file asks
    // for 0-39, count 16 asks for 24-39.
    known.first = suffix.lengthHint - std::min(count, suffix.lengthHint);
    known.last = suffix.lengthHint - 1;
    // Setting total makes Decide also require the answer to name this same file size.
    known.total = suffix.lengthHint;
    known.write = collect;
    result = Get(known);
    if (result == RangeFetchResult::Done) {
        total = known.total;
        keepValidator(known);
    }
    return result;
}

RangeFetchResult CurlRangeFetch::Fetch(const ByteRange& range, uint64_t total, const Write& write) {
    // Rejected before any request: an empty range, one starting at or past the total, or one
    // running past it. The subtraction avoids overflowing offset + length; offset 900 with length
    // 200 in a 1000-byte file is refused, since 200 > 100.
    if (range.length == 0 || range.offset >= total || range.length > total - range.offset) {
        return RangeFetchResult::Refused;
    }
    Exchange x;
    x.first = range.offset;
    // last is inclusive: offset 100 with length 50 asks for 100-149.
    x.last = range.offset + range.length - 1;
    x.total = total;
    x.write = write;
    return Get(x);
}

RangeFetchResult RangeFetch::FetchSet(const std::vector<ByteRange>& ranges, uint64_t total, const Write& write) {
    // Stops at the first range that is not Done; bytes of the earlier ranges have already gone to
    // `write`.
    for (const ByteRange& range : ranges) {
        const RangeFetchResult r = Fetch(range, total, write);
        if (r != RangeFetchResult::Done) return r;
    }
    return RangeFetchResult::Done;
}

namespace {

// The engine's file is the set of ranges: writes inside them go to `write`,
// anything else (a server that sends the whole file after all) fails.
class RangeSetSink : public RangeSink {
public:
    // It holds references to the ranges and the writer, so it must not outlive the FetchSet call
    // that builds it.
    RangeSetSink(const std::vector<ByteRange>& ranges, uint64_t total, const RangeFetch::Write& write)
        : ranges_(ranges), total_(total), write_(write) {}
    // Reports the full total as its length, so the engine finds the sink already sized; SetLength
    // agrees only to that same length, so any cut or other total fails as a sink failure.
    int64_t Length() override { return static_cast<int64_t>(total_); }
    bool SetLength(int64_t length) override { return length == static_cast<int64_t>(total_); }
    bool WriteAt(int64_t offset, const char* data, size_t size) override {
        const uint64_t at = static_cast<uint64_t>(offset);
        for (const ByteRange& r : ranges_) {
            // A write must fit wholly inside one range: in range 100+50, 30 bytes at 120 fit (20
            // in, 30 left), 20 bytes at 140 do not; a write fitting no range sets outside_ and
            // fails.
            if (at >= r.offset && at - r.offset <= r.length && size <= r.length - (at - r.offset)) {
                // written_ counts bytes passed on, whether or not write_ then succeeds.
                written_ += size;
                return write_(at, data, size);
            }
        }
        outside_ = true;
        return false;
    }
    bool outside() const { return outside_; }
    uint64_t written() const { return written_; }

private:
    const std::vector<ByteRange>& ranges_;
    uint64_t total_;
    const RangeFetch::Write& write_;
    bool outside_ = false;
    uint64_t written_ = 0;
};

// Only the stop flag reaches the engine; progress, saves and notes are dropped, since each
// FetchSet call builds its resume state anew.
class StopObserver : public RangeEngineObserver {
public:
    explicit StopObserver(const std::atomic<bool>& stop) : stop_(stop) {}
    bool StopRequested() override { return stop_.load(); }
    void OnProgress(int64_t, int64_t) override {}
    void OnSave(const PieceResume&) override {}
    void OnNote(const std::string&) override {}

private:
    const std::atomic<bool>& stop_;
};

}  // namespace

RangeFetchResult EngineRangeFetch::FetchSet(const std::vector<ByteRange>& ranges, uint64_t total,
                                            const Write& write) {
    // An empty set succeeds without any request.
    if (ranges.empty()) return RangeFetchResult::Done;
    // Without a validator the engine resumes only from the start of the
    // file: one range at a time, as plain requests.
    if (curl_.validator().empty() || connections_ <= 1 || total == 0) return curl_.FetchSet(ranges, total, write);
    PieceResume resume;
    resume.total = static_cast<int64_t>(total);
    resume.validator = curl_.validator();
    uint64_t at = 0;
    // Every byte outside the ranges is marked complete, so the engine fetches only the ranges:
    // total 1000 with ranges 100+50 and 400+100 marks [0,100), [150,400) and [500,1000). Ranges
    // that are unsorted, overlapping, empty or past the total are Refused with no request.
    for (const ByteRange& r : ranges) {
        if (r.offset < at || r.length == 0 || r.offset + r.length > total) return RangeFetchResult::Refused;
        if (r.offset > at) resume.map.Add(static_cast<int64_t>(at), static_cast<int64_t>(r.offset));
        at = r.offset + r.length;
    }
    if (at < total) resume.map.Add(static_cast<int64_t>(at), static_cast<int64_t>(total));

    RangeSetSink sink(ranges, total, write);
    StopObserver observer(stop_);
    RangeEngineSettings settings;
    settings.url = curl_.url();
    settings.connections = connections_;
    settings.connectSeconds = limits_.downloadConnectSeconds;
    settings.stallSeconds = limits_.downloadStallSeconds;
    RangeEngine engine(settings, sink, observer);
    const RangeResult result = engine.Run(resume);
    // Only bytes the sink passed on are added, not every body byte the engine's connections
    // received.
    received_ += sink.written();
    requests_ += static_cast<uint64_t>(std::max(result.requests, 0));
    switch (result.outcome) {
        case RangeOutcome::Complete: return RangeFetchResult::Done;
        case RangeOutcome::Stopped: return RangeFetchResult::Stopped;
        // Discard means what is asked can never be completed from this server, reported as
        // Refused.
        case RangeOutcome::Discard: return RangeFetchResult::Refused;
        // A write outside the ranges means the server sent bytes other than those asked for,
        // reported as Refused; otherwise the writer or a connection failed.
        case RangeOutcome::SinkFailed: return sink.outside() ? RangeFetchResult::Refused : RangeFetchResult::Failed;
        case RangeOutcome::Resumable: break;
    }
    return sink.outside() ? RangeFetchResult::Refused : RangeFetchResult::Failed;
}
