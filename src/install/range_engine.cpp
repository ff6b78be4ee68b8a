/*
 * Downloads one file over HTTP with libcurl's multi interface, either as one stream or as several
 * byte ranges written into a RangeSink at their offsets. Run loads the saved PieceMap, total and
 * validator, then loops: Schedule launches transfers, curl_multi_perform drives them, and the
 * callbacks judge each answer (DecideAnswer), write its body and mark the map (Write), or stop it.
 * Ended transfers go through Finish, marked ones leave through Sweep, and OnSave gets a Snapshot
 * about once a second. The map, total and validator are read under stateMutex_; End records the
 * first outcome and marks every transfer to stop.
 */
#include "install/range_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "install/http.h"
#include "os/file.h"

// --- the file sink ---

bool FileRangeSink::Open() {
    // Close first, so a second Open does not leave the earlier handle open.
    Close();
    // An existing file keeps its bytes: they may be pieces of this download.
    file_ = os::OpenFile(path_, "r+b");
    // "r+b" fails when the file is absent; "w+b" then creates it empty.
    if (!file_) file_ = os::OpenFile(path_, "w+b");
    return file_ != nullptr;
}

void FileRangeSink::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

// -1 with no open file, so it never equals a real size in the callers' comparisons.
int64_t FileRangeSink::Length() { return file_ ? os::FileLength(file_) : -1; }

bool FileRangeSink::SetLength(int64_t length) {
    return file_ && length >= 0 && os::SetFileLength(file_, static_cast<uint64_t>(length));
}

bool FileRangeSink::WriteAt(int64_t offset, const char* data, size_t size) {
    return file_ && offset >= 0 && os::WriteAt(file_, static_cast<uint64_t>(offset), data, size);
}

// --- one transfer ---

namespace {

// What a connection does with its body: DecideAnswer sets it once the final headers are in, and
// OnWrite follows it for every block.
enum class Use {
    Undecided,   // no final answer yet (or a redirect being followed)
    Writing,     // the body is this connection's piece of the file
    Discarding,  // an error answer: the body never reaches the sink
    Refused,     // an answer the engine will not use; the transfer stops
};

// ASCII lowercase only, for case-insensitive header tests.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a decimal number at `at`; strtoll stops at the first non-digit, so at 0 of "100-199" it
// gives 100. No digit at `at` gives -1.
int64_t Number(const std::string& text, size_t at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
    return std::strtoll(text.c_str() + at, nullptr, 10);
}

}  // namespace

// One libcurl transfer and what its answer announced. The callbacks get its address as user data,
// so it is held through a unique_ptr and stays put while connections_ grows.
struct RangeEngine::Connection {
    RangeEngine* engine = nullptr;
    Http::EasyHandle easy;
    // Freed here with the connection: libcurl keeps pointing at an HTTPHEADER list while the
    // transfer runs.
    curl_slist* headers = nullptr;
    Http::RedirectGuard guard;
    std::string rangeText;

    int64_t start = 0;      // the first byte asked for
    int64_t askedEnd = -1;  // the end asked for (exclusive); -1: to the end of the file
    bool ranged = false;    // a Range header went out
    bool probe = false;     // this answer decides how the download goes on
    int64_t pos = 0;        // where the next body byte goes
    // Unlike askedEnd, which stays what the Range header asked and is checked against the answer,
    // end is cut by Schedule's splits; Write stops the connection there.
    int64_t end = -1;       // where this piece ends (exclusive; shrinks on a split); -1: unknown

    // The current answer.
    long status = 0;
    // -1: that header was absent or did not parse.
    int64_t rangeFirst = -1, rangeLast = -1, rangeTotal = -1, contentLength = -1;
    bool acceptRanges = false, chunked = false;
    std::string etag, lastModified;
    Use use = Use::Undecided;

    bool added = false;       // in the multi handle
    bool cancelled = false;   // the engine dropped it (or it has ended)
    bool shortAnswer = false; // the answer covers less than an open-ended request asked
    bool pieceDone = false;   // stopped on purpose at the end of its (shrunk) piece
    bool stopped = false;
    bool timedOut = false;
    bool overrun = false;
    bool sinkFailed = false;
    bool callbackFailed = false;
    bool gotBody = false;
    // Start of the stall clock that OnXfer checks until the first body byte.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    ~Connection() {
        if (headers) curl_slist_free_all(headers);
    }

    // Empty when the answer gave neither a strong ETag nor Last-Modified; an empty validator never
    // counts as a change.
    std::string Validator() const {
        // A weak ETag cannot guard a range (If-Range needs a strong one).
        if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
        return lastModified;
    }

    // Called at every status line, so headers of an interim or redirect answer do not carry into
    // the final one.
    void ResetAnswer() {
        status = 0;
        rangeFirst = rangeLast = rangeTotal = contentLength = -1;
        acceptRanges = chunked = false;
        etag.clear();
        lastModified.clear();
        use = Use::Undecided;
    }
};

// Connections are clamped to [1, kMaxRangeConnections] and minimumPiece raised to 64 KiB, so a
// split always leaves both halves at least one 64 KiB block.
RangeEngine::RangeEngine(RangeEngineSettings settings, RangeSink& sink, RangeEngineObserver& observer)
    : settings_(std::move(settings)), sink_(sink), observer_(observer) {
    settings_.connections = std::clamp(settings_.connections, 1, kMaxRangeConnections);
    if (settings_.minimumPiece < 64 * 1024) settings_.minimumPiece = 64 * 1024;
}

// Handles leave the multi handle before it is cleaned up; Run normally leaves multi_ null, so this
// matters only when Run did not finish.
RangeEngine::~RangeEngine() {
    CancelAllBut(nullptr);
    if (multi_) Sweep();
    connections_.clear();
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// A copy taken under the lock: OnSave and the result get a consistent map, total and validator.
PieceResume RangeEngine::Snapshot() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    PieceResume r;
    r.total = total_;
    r.validator = validator_;
    r.map = map_;
    return r;
}

int64_t RangeEngine::TotalLocked() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return total_;
}

// unknownLengthDone_ is set by Finish for a chunked answer with no length that ended cleanly.
bool RangeEngine::CompleteNow() const {
    if (unknownLengthDone_) return true;
    std::lock_guard<std::mutex> lock(stateMutex_);
    return map_.Covers(total_);
}

// Reports only on change. The count never falls: after StartAnew empties the map, a shown 5 MB
// stays until new bytes pass it.
void RangeEngine::ReportProgress() {
    int64_t complete, total;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        complete = map_.CompleteBytes();
        total = total_;
    }
    // After a start anew the count restarts from 0; the share shown only rises.
    complete = std::max(complete, reported_);
    if (complete == reported_ && total == reportedTotal_) return;
    reported_ = complete;
    reportedTotal_ = total;
    observer_.OnProgress(complete, total);
}

// The first outcome wins; later calls change nothing.
void RangeEngine::End(RangeOutcome outcome) {
    if (ended_) return;
    ended_ = true;
    result_.outcome = outcome;
    CancelAllBut(nullptr);
}

// Only marks them: libcurl's handles may not be removed from inside its
// callbacks, where most decisions are taken. A marked transfer refuses its
// next callback, and the loop removes it.
void RangeEngine::CancelAllBut(const Connection* keep) {
    for (auto& c : connections_) {
        if (c.get() != keep) c->cancelled = true;
    }
}

// Only marked connections leave: first from the multi handle, then from connections_, which
// destroys them.
void RangeEngine::Sweep() {
    for (auto& c : connections_) {
        if (c->cancelled && c->added) {
            curl_multi_remove_handle(static_cast<CURLM*>(multi_), c->easy.get());
            c->added = false;
        }
    }
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const std::unique_ptr<Connection>& c) { return c->cancelled; }),
                       connections_.end());
}

// Empties the map, total, validator and the file, and goes back to probing, so the next Schedule
// sends a plain request from byte 0. restarts_ is shared with DecideAnswer's 200 path; once it
// passes 2 the download is dropped instead.
void RangeEngine::StartAnew(const std::string& why) {
    observer_.OnNote(why);
    CancelAllBut(nullptr);
    if (++restarts_ > 2) {
        observer_.OnNote("the file kept changing on the server; the download is dropped");
        End(RangeOutcome::Discard);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        map_.Clear();
        total_ = 0;
        validator_.clear();
    }
    // Truncated so no byte of the old file lies beside bytes of the new one.
    if (!sink_.SetLength(0)) End(RangeOutcome::SinkFailed);
    mode_ = Mode::Probing;
    rangesRefused_ = false;
    needPlain_ = false;
}

// A range [start, end) becomes the header "start-(end-1)": Launch(0, 1048576, true, ...) asks
// "0-1048575", and end -1 asks "start-" to the file's end. A failed setup ends the run as
// Resumable, so the saved pieces are kept.
void RangeEngine::Launch(int64_t start, int64_t end, bool ranged, bool probe) {
    auto c = std::make_unique<Connection>();
    c->engine = this;
    c->easy = Http::NewEasyHandle();
    if (!c->easy) {
        observer_.OnNote("no transfer handle");
        End(RangeOutcome::Resumable);
        return;
    }
    c->start = start;
    c->pos = start;
    c->askedEnd = ranged ? end : -1;
    c->end = end;
    c->ranged = ranged;
    c->probe = probe;
    CURL* h = c->easy.get();
    curl_easy_setopt(h, CURLOPT_URL, settings_.url.c_str());
    Http::FollowRedirectsSafely(h);
    // HTTP/1.1 gives each range its own connection instead of streams multiplexed on one.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RangeEngine::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, c.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RangeEngine::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, c.get());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &RangeEngine::OnXfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, c.get());
    // Enables OnXfer, which checks stop requests and the wait for the first body byte.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings_.connectSeconds);
    // Less than 1 byte a second for stallSeconds aborts the transfer once data has started.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings_.stallSeconds);
    if (ranged) {
        c->rangeText = std::to_string(static_cast<long long>(start)) + "-";
        if (end >= 0) c->rangeText += std::to_string(static_cast<long long>(end - 1));
        curl_easy_setopt(h, CURLOPT_RANGE, c->rangeText.c_str());
        std::string validator;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            validator = validator_;
        }
        // With If-Range, a server whose file changed answers 200 with the whole file instead of
        // 206; DecideAnswer takes that as a change.
        if (!validator.empty()) {
            c->headers = curl_slist_append(nullptr, ("If-Range: " + validator).c_str());
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, c->headers);
        }
    }
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), h) != CURLM_OK) {
        observer_.OnNote("the transfer could not be started");
        End(RangeOutcome::Resumable);
        return;
    }
    c->added = true;
    // requests counts launches; peakConnections the most unmarked connections at once.
    ++result_.requests;
    connections_.push_back(std::move(c));
    int active = 0;
    for (auto& each : connections_) active += each->cancelled ? 0 : 1;
    result_.peakConnections = std::max(result_.peakConnections, active);
}

// Starts what the download needs next: the first request, the plain stream
// of a fall-back, the gaps that nobody fetches, then splits.
void RangeEngine::Schedule() {
    // Nothing to start once ended or complete.
    if (ended_ || CompleteNow()) return;
    std::vector<Connection*> active;
    for (auto& c : connections_) {
        if (!c->cancelled) active.push_back(c.get());
    }
    // A copy of the shared state, so the lock is not held while launching.
    int64_t total;
    PieceMap map;
    std::string validator;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        total = total_;
        map = map_;
        validator = validator_;
    }
    // While probing only one request runs, and its answer picks the mode. A new file gets a plain
    // request from 0; saved pieces with a validator and more than one connection resume at the
    // first gap; anything else asks from "offset" to the end.
    if (mode_ == Mode::Probing) {
        if (!active.empty()) return;
        const int64_t offset = map.Offset();
        if (offset == 0 && map.pieces().empty()) return Launch(0, total > 0 ? total : -1, false, true);
        if (total > 0 && !validator.empty() && settings_.connections > 1) {
            // Resuming pieces: the first gap, exactly, guarded by the validator.
            BytePiece gap = map.Gaps(total).front();
            return Launch(gap.begin, gap.end, true, true);
        }
        return Launch(offset, -1, true, true);
    }
    // Set when ranges came back wrong: once every transfer has left, the whole file is streamed
    // from 0 without a Range header.
    if (needPlain_) {
        if (!active.empty()) return;
        needPlain_ = false;
        return Launch(0, total > 0 ? total : -1, false, false);
    }
    // Without ranges or a known size there is nothing to split.
    if (rangesRefused_ || total <= 0) return;
    // Single mode keeps one connection; Ranges mode up to settings_.connections.
    const size_t most = mode_ == Mode::Ranges ? static_cast<size_t>(settings_.connections) : 1;
    while (active.size() < most && !ended_) {
        // What nobody fetches: the gaps minus every active piece.
        PieceMap claimed = map;
        for (Connection* c : active) {
            if (c->end > c->pos) claimed.Add(c->pos, c->end);
        }
        // The largest unclaimed gap is launched first.
        std::vector<BytePiece> gaps = claimed.Gaps(total);
        if (!gaps.empty()) {
            auto largest = std::max_element(gaps.begin(), gaps.end(),
                                            [](const BytePiece& a, const BytePiece& b) { return a.size() < b.size(); });
            Launch(largest->begin, largest->end, true, false);
        } else {
            // The largest remaining piece gives its upper half.
            Connection* widest = nullptr;
            for (Connection* c : active) {
                // Refused connections stop soon, and one with no end cannot be halved.
                if (c->use == Use::Refused || c->end < 0) continue;
                if (!widest || c->end - c->pos > widest->end - widest->pos) widest = c;
            }
            // A piece is split only when both halves get at least minimumPiece.
            if (!widest || widest->end - widest->pos < 2 * settings_.minimumPiece) return;
            int64_t mid = widest->pos + (widest->end - widest->pos) / 2;
            mid -= mid % (64 * 1024);  // whole blocks, for the file system's sake
            // Rounding down may leave the first half short: with pos 100000, end 231072 and
            // minimumPiece 65536, mid is 165536, rounds down to 131072, and is moved back to
            // 165536.
            if (mid - widest->pos < settings_.minimumPiece) mid = widest->pos + settings_.minimumPiece;
            const int64_t end = widest->end;
            // The old connection now stops at mid (Write's pieceDone); the new one takes [mid,
            // end).
            widest->end = mid;
            Launch(mid, end, true, false);
        }
        // A failed Launch ends the run without adding a connection, so back() is used only when
        // ended_ is still false.
        if (ended_) return;
        active.push_back(connections_.back().get());
    }
}

// The end of an answer's headers: what its body is good for. False stops
// the transfer.
bool RangeEngine::SizeAccepted(Connection& c, int64_t total) {
    int64_t complete = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        complete = map_.CompleteBytes();
    }
    if (observer_.OnSizeKnown(total, complete)) return true;
    c.use = Use::Refused;
    End(RangeOutcome::Stopped);
    return false;
}

// Judges the final answer when its headers end; false stops the transfer. Statuses other than 200
// and 206 have their body dropped, and Finish ends the run on them.
bool RangeEngine::DecideAnswer(Connection& c) {
    const long code = c.status;
    const std::string validator = c.Validator();
    int64_t total;
    std::string known;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        total = total_;
        known = validator_;
    }
    if (code != 200 && code != 206) {
        c.use = Use::Discarding;
        return true;
    }
    // A change only when both validators are known and differ.
    const bool otherValidator = !known.empty() && !validator.empty() && validator != known;
    if (code == 206) {
        const bool anyTotal = c.rangeTotal > 0;
        // Another total or validator means another file: everything starts anew.
        if ((total > 0 && anyTotal && c.rangeTotal != total) || otherValidator) {
            StartAnew("the file on the server has changed; the download starts anew");
            c.use = Use::Refused;
            return false;
        }
        // The end the answer should reach: the asked end, else the known total, else the server's
        // total.
        const int64_t wantedEnd = c.askedEnd >= 0 ? c.askedEnd : (total > 0 ? total : c.rangeTotal);
        // For "1000-1999" (start 1000, askedEnd 2000), "bytes 1000-1999/5000" is exact and "bytes
        // 0-1999/5000" is not. An open-ended request may end before wantedEnd.
        const bool exact = c.ranged && anyTotal && c.rangeFirst == c.start && c.rangeLast >= c.rangeFirst &&
                           (c.askedEnd >= 0 ? c.rangeLast + 1 == c.askedEnd : c.rangeLast + 1 <= wantedEnd);
        if (!exact) {
            // A second wrong range, or a 206 to a request with no Range, drops the download; a
            // first wrong range falls back to one plain stream.
            if (rangesRefused_ || (c.probe && !c.ranged)) {
                observer_.OnNote("the server answers ranges with other bytes than asked for; the download is dropped");
                c.use = Use::Refused;
                End(RangeOutcome::Discard);
                return false;
            }
            observer_.OnNote("the server's range is not the one asked for; one stream from the start");
            CancelAllBut(nullptr);
            rangesRefused_ = true;
            needPlain_ = true;
            mode_ = Mode::Single;
            c.use = Use::Refused;
            return false;
        }
        // An open-ended request may be answered with less: those bytes are
        // good, and the answer's end is then a cut.
        c.shortAnswer = c.askedEnd < 0 && c.rangeLast + 1 < wantedEnd;
        // An open-ended request has end -1; "bytes 0-999/5000" makes it 1000.
        c.end = std::min(c.end >= 0 ? c.end : c.rangeLast + 1, c.rangeLast + 1);
        // The probe adopts the server's total and, if none is known, its validator. Ranges mode
        // needs several connections and at least two minimum pieces; the file is then sized to the
        // total so any piece can be written at its offset.
        if (c.probe) {
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                total_ = c.rangeTotal;
                if (validator_.empty()) validator_ = validator;
            }
            if (!SizeAccepted(c, c.rangeTotal)) return false;
            mode_ = settings_.connections > 1 && c.rangeTotal >= 2 * settings_.minimumPiece ? Mode::Ranges
                                                                                             : Mode::Single;
            if (mode_ == Mode::Ranges && sink_.Length() != c.rangeTotal && !sink_.SetLength(c.rangeTotal)) {
                c.sinkFailed = true;
                End(RangeOutcome::SinkFailed);
                return false;
            }
        }
        c.use = Use::Writing;
        return true;
    }

    // 200: the whole file from its first byte.
    const int64_t length = c.chunked ? -1 : c.contentLength;
    bool changed = otherValidator || (total > 0 && length >= 0 && length != total);
    // A 200 to a ranged request with no validator known cannot prove the file is the same.
    if (c.ranged && !changed && known.empty()) changed = true;  // nothing proves it is the same file
    // Counts on the same restarts_ as StartAnew.
    if (changed && c.ranged && ++restarts_ > 2) {
        observer_.OnNote("the file kept changing on the server; the download is dropped");
        c.use = Use::Refused;
        End(RangeOutcome::Discard);
        return false;
    }
    if (c.ranged) {
        observer_.OnNote(changed ? "the file on the server has changed; the download starts anew"
                                 : "the server ignored the byte range; one stream from the start");
    }
    // Only this connection goes on: its body is the whole file from byte 0.
    CancelAllBut(&c);
    if (changed) rangesRefused_ = false;  // another file: what the old one taught does not hold
    // Parallel ranges need Accept-Ranges bytes, a known length and enough size; a 200 to a ranged
    // request only allows them when the file changed, since otherwise the server ignored the
    // range.
    const bool allow = !rangesRefused_ && (!c.ranged || changed) && c.acceptRanges && length >= 0 && settings_.connections > 1 &&
                       length >= 2 * settings_.minimumPiece;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // An unchanged file with a known total keeps its map: the stream rewrites those bytes in
        // place.
        if (changed || total <= 0) map_.Clear();
        total_ = length >= 0 ? length : 0;
        if (changed || validator_.empty()) validator_ = validator;
    }
    if (length >= 0 && !SizeAccepted(c, length)) return false;
    if (c.ranged && !changed) rangesRefused_ = true;
    if (!allow) rangesRefused_ = true;
    mode_ = allow ? Mode::Ranges : Mode::Single;
    needPlain_ = false;
    // size: the full length when splitting, 0 for a changed or unsized file, -1 to keep the file's
    // bytes as they are.
    const int64_t size = allow ? length : (changed || total <= 0 ? 0 : -1);
    if (size >= 0 && sink_.Length() != size && !sink_.SetLength(size)) {
        c.sinkFailed = true;
        End(RangeOutcome::SinkFailed);
        return false;
    }
    // The body starts at byte 0, whatever was asked.
    c.start = c.pos = 0;
    c.end = length;
    c.probe = true;
    c.use = Use::Writing;
    return true;
}

// taken is the count libcurl is told; false stops the transfer. With end 1000, pos 900 and 300
// bytes, 100 are written and the connection stops with pieceDone, as a split gave the rest away.
bool RangeEngine::Write(Connection& c, const char* data, size_t size, size_t& taken) {
    taken = size;
    int64_t room = static_cast<int64_t>(size);
    if (c.end >= 0) room = std::min<int64_t>(room, c.end - c.pos);
    if (room < static_cast<int64_t>(size)) {
        // Past this piece: either a split gave the rest to another
        // connection, or the server sends more than it announced.
        if (c.end >= TotalLocked()) {
            c.overrun = true;
            taken = 0;
            return false;
        }
        c.pieceDone = true;
        taken = static_cast<size_t>(std::max<int64_t>(room, 0));
    }
    if (taken > 0) {
        if (!sink_.WriteAt(c.pos, data, taken)) {
            c.sinkFailed = true;
            taken = 0;
            return false;
        }
        // Under the lock, as Snapshot and ReportProgress read the map.
        std::lock_guard<std::mutex> lock(stateMutex_);
        map_.Add(c.pos, c.pos + static_cast<int64_t>(taken));
        c.pos += static_cast<int64_t>(taken);
        c.gotBody = true;
    }
    if (c.pieceDone) return false;
    // The plain stream of a fall-back may pass pieces already there; the
    // file is whole once every byte is.
    if (c.probe && !c.ranged && CompleteNow() && c.pos < c.end) {
        c.pieceDone = true;
        return false;
    }
    return true;
}

// No exception may unwind through libcurl: each callback catches, marks the
// transfer failed and stops it.
size_t RangeEngine::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Connection*>(user);
    const size_t length = size * count;
    try {
        if (c->cancelled) return 0;
        // The guard may refuse a redirect (Finish reports one from https to http).
        if (!c->guard.OnHeaderLine(c->easy.get(), data, length)) return 0;
        std::string line(data, length);
        std::string value;
        // A status line starts a new answer.
        if (line.size() >= 5 && Lower(line[0]) == 'h' && Lower(line[1]) == 't' && Lower(line[2]) == 't' &&
            Lower(line[3]) == 'p' && line[4] == '/') {
            c->ResetAnswer();
        } else if (Http::HeaderValue(line, "content-range", value)) {
            // "bytes 100-199/200"
            size_t p = value.find_first_of("0123456789");
            size_t dash = value.find('-');
            size_t slash = value.find('/');
            if (p != std::string::npos && dash != std::string::npos && slash != std::string::npos && p < dash &&
                dash < slash) {
                c->rangeFirst = Number(value, p);
                c->rangeLast = Number(value, dash + 1);
                c->rangeTotal = Number(value, slash + 1);
            }
        } else if (Http::HeaderValue(line, "content-length", value)) {
            c->contentLength = Number(value, 0);
        } else if (Http::HeaderValue(line, "transfer-encoding", value)) {
            for (char& ch : value) ch = Lower(ch);
            c->chunked = value.find("chunked") != std::string::npos;
        } else if (Http::HeaderValue(line, "accept-ranges", value)) {
            for (char& ch : value) ch = Lower(ch);
            c->acceptRanges = value.find("bytes") != std::string::npos;
        } else if (Http::HeaderValue(line, "etag", value)) {
            c->etag = value;
        } else if (Http::HeaderValue(line, "last-modified", value)) {
            c->lastModified = value;
        } else if (line == "\r\n" || line == "\n") {
            long code = Http::ResponseCode(c->easy.get());
            // libcurl follows the redirect, and its next status line resets the answer.
            if (code < 200 || (code >= 300 && code < 400)) return length;  // interim, or a redirect to follow
            c->status = code;
            if (!c->engine->DecideAnswer(*c)) return 0;
            // Reported at once, so the observer gets the total before any body.
            c->engine->ReportProgress();
        }
        return length;
    } catch (...) {
        c->callbackFailed = true;
        return 0;
    }
}

size_t RangeEngine::OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Connection*>(user);
    const size_t length = size * count;
    try {
        if (c->cancelled) return 0;
        switch (c->use) {
            case Use::Writing: {
                size_t taken = 0;
                // Anything but `length` stops the transfer.
                if (c->engine->Write(*c, data, length, taken)) return length;
                // A short count or 0 makes libcurl fail the transfer with a write error.
                return taken < length ? taken : 0;
            }
            case Use::Undecided:
            case Use::Discarding:
                // Includes the body of a redirect being followed.
                return length;  // an error page, not file data
            default:
                return 0;
        }
    } catch (...) {
        c->callbackFailed = true;
        return 0;
    }
}

int RangeEngine::OnXfer(void* user, long long, long long, long long, long long) {
    auto* c = static_cast<Connection*>(user);
    try {
        // A nonzero return aborts the transfer.
        if (c->cancelled) return 1;
        RangeEngine& e = *c->engine;
        if (e.observer_.StopRequested()) {
            c->stopped = true;
            return 1;
        }
        // Counts connect and header time too, until the first body byte.
        if (!c->gotBody && e.settings_.stallSeconds > 0 &&
            std::chrono::steady_clock::now() - c->started >= std::chrono::seconds(e.settings_.stallSeconds)) {
            c->timedOut = true;
            return 1;
        }
        if (c->use == Use::Writing) e.ReportProgress();
        return 0;
    } catch (...) {
        c->callbackFailed = true;
        return 1;
    }
}

// A transfer has ended with libcurl's code.
void RangeEngine::Finish(Connection& c, int code) {
    if (c.cancelled) return;
    if (c.pieceDone) return;  // stopped on purpose at its piece's end
    if (ended_) return;
    if (c.stopped) {
        observer_.OnNote("the transfer stopped: asked to");
        return End(RangeOutcome::Stopped);
    }
    if (c.sinkFailed) {
        observer_.OnNote("the file could not be written");
        return End(RangeOutcome::SinkFailed);
    }
    // DecideAnswer already chose what happens next.
    if (c.use == Use::Refused) return;  // the engine has already decided what next
    if (c.overrun) {
        observer_.OnNote("the server sent more than it announced");
        result_.status = c.status;
        return End(RangeOutcome::Discard);
    }
    result_.redirectRefused = result_.redirectRefused || c.guard.refused();
    result_.timedOut = result_.timedOut || c.timedOut;
    if (c.guard.refused()) observer_.OnNote("redirect from https to http refused");
    if (c.callbackFailed) observer_.OnNote("the transfer stopped on an internal error");
    if (c.use == Use::Discarding) {
        result_.status = c.status;
        observer_.OnNote("the server answered " + std::to_string(c.status));
        // 416 means the asked range is not in the file: the saved state is dropped; other statuses
        // stay resumable.
        return End(c.status == 416 ? RangeOutcome::Discard : RangeOutcome::Resumable);
    }
    if (code == CURLE_OK && c.use == Use::Writing) {
        if (c.end < 0) {
            // No length: only the body's own end marker says it is whole.
            if (c.chunked) {
                std::lock_guard<std::mutex> lock(stateMutex_);
                total_ = c.pos;
                unknownLengthDone_ = true;
                return;
            }
            observer_.OnNote("the answer had no length and ended with its connection; the download stays resumable");
            result_.status = c.status;
            return End(RangeOutcome::Resumable);
        }
        // shortAnswer ends the run as resumable even with the piece in, so the rest is asked for
        // on a later run.
        if (c.pos >= c.end && !c.shortAnswer) return;  // the piece is in
        observer_.OnNote("the answer ended at byte " + std::to_string(static_cast<long long>(c.pos)) + " of " +
                         std::to_string(static_cast<long long>(c.end)) + "; the download stays resumable");
        result_.status = c.status;
        return End(RangeOutcome::Resumable);
    }
    result_.status = c.status;
    result_.curlCode = code;
    if (c.timedOut) {
        observer_.OnNote("no data within " + std::to_string(settings_.stallSeconds) + " seconds");
    } else {
        observer_.OnNote(std::string("the transfer failed: ") + curl_easy_strerror(static_cast<CURLcode>(code)));
    }
    End(RangeOutcome::Resumable);
}

RangeResult RangeEngine::Run(const PieceResume& resume) {
    result_ = RangeResult{};
    ended_ = false;
    Http::GlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) {
        observer_.OnNote("no transfer handle");
        result_.outcome = RangeOutcome::Resumable;
        return result_;
    }
    // One transfer per connection: nothing waits for a connection to share.
    curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));

    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        total_ = resume.total;
        validator_ = resume.validator;
        map_ = resume.map;
        // Bytes beyond the file's end are not there, whatever was saved.
        const int64_t length = sink_.Length();
        map_.CutAt(std::max<int64_t>(length, 0));
        // Then cut to the announced total.
        if (total_ > 0) map_.CutAt(total_);
        // One stream, or no validator to prove the pieces: only the offset
        // counts, and the file is cut there so no later byte lands beside
        // bytes of another answer.
        if (settings_.connections == 1 || validator_.empty() || total_ <= 0) map_.CutAt(map_.Offset());
    }
    const PieceResume start = Snapshot();
    // Unless the file is already whole.
    if (!start.map.Covers(start.total) && (settings_.connections == 1 || start.validator.empty() || start.total <= 0) &&
        sink_.Length() != start.offset() && !sink_.SetLength(start.offset())) {
        End(RangeOutcome::SinkFailed);
    }
    ReportProgress();
    lastSave_ = std::chrono::steady_clock::now();
    // A stop asked for before any transfer ends the run at once.
    if (!ended_ && observer_.StopRequested()) End(RangeOutcome::Stopped);

    CURLM* multi = static_cast<CURLM*>(multi_);
    while (!ended_) {
        if (CompleteNow()) break;
        Schedule();
        if (ended_) break;
        bool any = false;
        for (auto& c : connections_) any = any || !c->cancelled;
        if (!any) {
            observer_.OnNote("nothing left to fetch, and the file is not whole");
            End(RangeOutcome::Resumable);
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // Each ended transfer passes Finish once; marking it keeps it from a second Finish and
        // lets Sweep remove it.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            for (auto& c : connections_) {
                if (c->easy.get() == msg->easy_handle) {
                    const int code = msg->data.result;
                    if (!c->cancelled) Finish(*c, code);
                    c->cancelled = true;
                    break;
                }
            }
        }
        // Dropped transfers leave; their connections may serve later ranges.
        Sweep();
        auto now = std::chrono::steady_clock::now();
        // No saves while probing: the total and validator may not be known yet.
        if (now - lastSave_ >= std::chrono::seconds(1) && mode_ != Mode::Probing) {
            lastSave_ = now;
            observer_.OnSave(Snapshot());
        }
        if (ended_ || CompleteNow()) break;
        // Waits at most 100 ms for activity, and only while transfers run.
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    CancelAllBut(nullptr);
    Sweep();

    if (!ended_ && CompleteNow()) {
        const int64_t total = TotalLocked();
        // Sizes the file to the total, which for a chunked answer is the bytes received.
        if (sink_.Length() != total && !sink_.SetLength(total)) {
            result_.outcome = RangeOutcome::SinkFailed;
        } else {
            result_.outcome = RangeOutcome::Complete;
            ReportProgress();
        }
    }
    // The result carries the last state for the break-point file, whatever the outcome.
    result_.resume = Snapshot();
    result_.total = result_.resume.total;
    curl_multi_cleanup(multi);
    multi_ = nullptr;
    return result_;
}
