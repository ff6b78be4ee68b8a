// The range engine: one file of one URL fetched as byte ranges over several
// connections, written in place, resumable piece by piece.
//
// Contract.
// - Transport: libcurl's multi interface on the calling thread (Run blocks).
//   Up to `connections` transfers at once, each HTTP/1.1 on a connection of
//   its own (no multiplexing, no pipelining; a finished connection may carry
//   a later range). Every request follows the shared redirect policy of
//   install/http.h (http and https only, at most MaxRedirects, never from
//   https down to http), with the certificate trust, no signals, a connect
//   limit and a stall limit (no body byte within `stallSeconds`, or less
//   than a byte a second for as long).
// - The first answer decides. A 206 whose Content-Range gives the total, or
//   a 200 with "Accept-Ranges: bytes" and a Content-Length, allows ranges:
//   its body keeps flowing as the first connection's range, the sink is
//   sized once to the total, and the rest is split among the connections.
//   A 200 to a ranged request, an answer without a length, or a 206 that is
//   not exactly the bytes asked for falls back to one stream: every other
//   connection stops and one answer writes the file from its start.
// - Whenever a range finishes and others remain, the largest remaining one
//   is split in two, never into pieces below `minimumPiece`; a file below
//   twice that uses one connection.
// - Resume: Run takes the pieces complete so far with the file's validator
//   (ETag, else Last-Modified). Every ranged request carries If-Range with
//   it; an answer for another file (a 200 with another validator or length,
//   a 206 of another total) discards every piece and starts anew, never
//   mixing two files. One connection, or no validator, resumes from the
//   contiguous offset only, with the sink cut there first.
// - Complete only when every byte of the announced total is written (an
//   answer without a length: only with its own end marker).
// - Observer calls all come from the thread in Run: progress (bytes complete
//   over the total, only rising) and the stop question at every progress
//   report of every connection, the save at most once a second. Snapshot is
//   safe from any thread.
// - The sink is written only at the offsets of pieces being fetched; a byte
//   counts as complete once its write returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "install/piece_map.h"

// Where the engine's bytes go.
class RangeSink {
public:
    virtual ~RangeSink() = default;
    // The current length (-1 when it cannot be read).
    virtual int64_t Length() = 0;
    // Makes the sink exactly `length` bytes long (pre-size, or cut).
    virtual bool SetLength(int64_t length) = 0;
    // Writes all `size` bytes at `offset`.
    virtual bool WriteAt(int64_t offset, const char* data, size_t size) = 0;
};

// A file on disk as the sink, written with positioned writes. Opening never
// truncates an existing file.
class FileRangeSink : public RangeSink {
public:
    explicit FileRangeSink(std::filesystem::path path) : path_(std::move(path)) {}
    ~FileRangeSink() override { Close(); }
    FileRangeSink(const FileRangeSink&) = delete;
    FileRangeSink& operator=(const FileRangeSink&) = delete;

    bool Open();
    void Close();
    int64_t Length() override;
    bool SetLength(int64_t length) override;
    bool WriteAt(int64_t offset, const char* data, size_t size) override;

private:
    std::filesystem::path path_;
    FILE* file_ = nullptr;
};

// What the engine tells its owner, on the engine's thread.
class RangeEngineObserver {
public:
    virtual ~RangeEngineObserver() = default;
    // Asked at every progress report of every connection; true stops them all.
    virtual bool StopRequested() = 0;
    // Bytes complete over the total (0 while unknown); never falls.
    virtual void OnProgress(int64_t complete, int64_t total) = 0;
    // The state to keep for the next run; at most once a second.
    virtual void OnSave(const PieceResume& state) = 0;
    // A line worth a log entry (a fall-back, a restart, why a run ended).
    virtual void OnNote(const std::string& line) = 0;
    // The first answer has named the file's size, before any of its body is
    // written: `complete` bytes of it are already there. False stops the run
    // (outcome Stopped) with nothing of the answer written.
    virtual bool OnSizeKnown(int64_t total, int64_t complete) {
        (void)total;
        (void)complete;
        return true;
    }
};

// Connections when nothing else is asked for.
inline constexpr int kDefaultRangeConnections = 4;
inline constexpr int kMaxRangeConnections = 16;
// No piece is split below this.
inline constexpr int64_t kDefaultMinimumPiece = 4 * 1024 * 1024;

struct RangeEngineSettings {
    std::string url;
    int connections = kDefaultRangeConnections;  // 1: a single stream
    int64_t minimumPiece = kDefaultMinimumPiece;
    long connectSeconds = 30;
    long stallSeconds = 60;
};

enum class RangeOutcome {
    Complete,    // every byte of the file is in the sink
    Stopped,     // the observer asked to stop; resumable
    Resumable,   // a connection failed, was cut or stalled, or the server refused; resumable
    Discard,     // what is in the sink can never be completed: drop it (416, overrun, a server that keeps changing)
    SinkFailed,  // the sink could not be written or sized
};

struct RangeResult {
    RangeOutcome outcome = RangeOutcome::Resumable;
    long status = 0;          // the HTTP status that ended the run (0: none)
    int curlCode = 0;         // the libcurl code that ended the run (0: none)
    bool redirectRefused = false;
    bool timedOut = false;    // no body byte within the stall limit
    int requests = 0;         // requests sent (redirects not counted)
    int peakConnections = 0;  // most transfers at once
    int64_t total = 0;        // the file's size (0: unknown)
    PieceResume resume;       // the state at the end
};

class RangeEngine {
public:
    RangeEngine(RangeEngineSettings settings, RangeSink& sink, RangeEngineObserver& observer);
    ~RangeEngine();
    RangeEngine(const RangeEngine&) = delete;
    RangeEngine& operator=(const RangeEngine&) = delete;

    // Fetches what `resume` lacks (an empty one: the whole file). Blocks.
    RangeResult Run(const PieceResume& resume);

    // The current state, from any thread.
    PieceResume Snapshot() const;

private:
    struct Connection;
    enum class Mode { Probing, Ranges, Single };

    void Schedule();
    void Launch(int64_t start, int64_t end, bool ranged, bool probe);
    void Finish(Connection& c, int code);
    void CancelAllBut(const Connection* keep);
    void Sweep();
    void StartAnew(const std::string& why);
    void End(RangeOutcome outcome);
    void ReportProgress();
    bool DecideAnswer(Connection& c);
    // Asks the observer whether a file of `total` bytes may be written.
    bool SizeAccepted(Connection& c, int64_t total);
    bool Write(Connection& c, const char* data, size_t size, size_t& taken);
    int64_t TotalLocked() const;
    bool CompleteNow() const;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);
    static int OnXfer(void* user, long long, long long, long long, long long);

    RangeEngineSettings settings_;
    RangeSink& sink_;
    RangeEngineObserver& observer_;
    void* multi_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;

    // The pieces, the total and the validator: written on the engine's
    // thread, read by Snapshot from any.
    mutable std::mutex stateMutex_;
    PieceMap map_;
    int64_t total_ = 0;
    std::string validator_;

    Mode mode_ = Mode::Probing;
    bool rangesRefused_ = false;  // the server ignored or mangled a range: one plain stream
    bool needPlain_ = false;      // a plain request from byte 0 is due
    bool unknownLengthDone_ = false;
    bool ended_ = false;
    int restarts_ = 0;
    int64_t reported_ = -1;
    int64_t reportedTotal_ = -1;
    RangeResult result_;
    std::chrono::steady_clock::time_point lastSave_;
};
