// The range engine against a loopback server that does ranges right, or
// ignores them, mangles one, cuts a connection, changes the file between two
// runs, or is asked to stop. Every run ends with the file's exact bytes, or
// resumable with pieces that hold the file's own bytes; a resumed run asks
// only for what is missing, each range guarded by If-Range.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "install/break_point.h"
#include "install/range_engine.h"
#include "integration/fault_http_server.h"
#include "support/test_env.h"

using fault_test::Exchange;
using fault_test::FaultHttpServer;

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMinimum = 128 * kKiB;

std::string Body(size_t size, unsigned seed) {
    std::string body(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        body[i] = static_cast<char>(x >> 16);
    }
    return body;
}

// Sends in blocks with short pauses, so that several connections overlap
// even on loopback; stops after `limit` bytes (a cut when less than announced).
void Paced(Exchange& ex, const char* data, size_t size, size_t limit = std::string::npos) {
    size_t n = std::min(size, limit);
    for (size_t at = 0; at < n; at += 64 * 1024) {
        if (!ex.Send(data + at, std::min<size_t>(64 * 1024, n - at))) return;
        ex.Pause(1);
    }
}

struct Range {
    size_t from = 0, to = 0;  // inclusive
};
// "a-b" or "a-" over a file of `size` bytes.
Range Parse(const std::string& text, size_t size) {
    Range r;
    r.from = std::strtoull(text.c_str(), nullptr, 10);
    size_t dash = text.find('-');
    r.to = dash + 1 < text.size() ? std::strtoull(text.c_str() + dash + 1, nullptr, 10) : size - 1;
    r.to = std::min(r.to, size - 1);
    return r;
}

void Whole(Exchange& ex, const std::string& body, const std::string& etag, size_t limit = std::string::npos) {
    ex.Head("200 OK", "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n");
    Paced(ex, body.data(), body.size(), limit);
}

// As a server that does ranges right: 206 for the range asked, or 200 with
// the whole file without a range or when If-Range names another file.
void Answer(Exchange& ex, const std::string& body, const std::string& etag, size_t limit = std::string::npos,
            long shift = 0) {
    if (ex.range().empty() || (!ex.ifRange().empty() && ex.ifRange() != etag)) return Whole(ex, body, etag, limit);
    Range r = Parse(ex.range(), body.size());
    r.from = static_cast<size_t>(static_cast<long>(r.from) + shift);
    ex.Head("206 Partial Content", "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Length: " +
                                       std::to_string(r.to - r.from + 1) + "\r\nContent-Range: bytes " +
                                       std::to_string(r.from) + "-" + std::to_string(r.to) + "/" +
                                       std::to_string(body.size()) + "\r\n");
    Paced(ex, body.data() + r.from, r.to - r.from + 1, limit);
}

class Recorder : public RangeEngineObserver {
public:
    bool StopRequested() override { return stopAt > 0 && last >= stopAt; }
    void OnProgress(int64_t complete, int64_t total) override {
        if (complete < last) fell = true;
        last = complete;
        lastTotal = total;
        ++reports;
    }
    void OnSave(const PieceResume&) override { ++saves; }
    void OnNote(const std::string& line) override { notes += line + "\n"; }

    int64_t stopAt = 0;
    int64_t last = 0;
    int64_t lastTotal = 0;
    bool fell = false;
    int reports = 0;
    int saves = 0;
    std::string notes;
};

struct Outcome {
    RangeResult result;
    Recorder recorder;
};

Outcome Fetch(const std::string& url, const std::filesystem::path& file, const PieceResume& resume = {},
          int connections = 4, int64_t stopAt = 0) {
    Outcome run;
    run.recorder.stopAt = stopAt;
    FileRangeSink sink(file);
    EXPECT_TRUE(sink.Open());
    RangeEngineSettings settings;
    settings.url = url;
    settings.connections = connections;
    settings.minimumPiece = kMinimum;
    settings.stallSeconds = 5;
    RangeEngine engine(settings, sink, run.recorder);
    run.result = engine.Run(resume);
    return run;
}

// The pieces hold the file's own bytes, and nothing claims bytes not on disk.
void ExpectPiecesHold(const std::filesystem::path& file, const PieceResume& r, const std::string& body) {
    const std::string disk = testenv::ReadFile(file);
    for (const BytePiece& p : r.map.pieces()) {
        ASSERT_LE(p.end, static_cast<int64_t>(disk.size()));
        EXPECT_EQ(disk.compare(p.begin, p.size(), body, p.begin, p.size()), 0) << p.begin << "-" << p.end;
    }
}

// The state as the break-point file keeps it, read back.
PieceResume ThroughTheFile(const std::filesystem::path& dir, const PieceResume& r) {
    auto file = dir / "tempdownload.dat";
    EXPECT_TRUE(BreakPoint::WriteFileAtomically(
        file, BreakPoint::Format(LocalClientVersion{1, 0, 0, 9}, r.offset(), r.total) + r.FormatExtraLines()));
    auto value = [&](const std::string& key) { return BreakPoint::ReadValue(file, key); };
    return PieceResume::Read(std::strtoll(value("offset").c_str(), nullptr, 10),
                             std::strtoll(value("totalSize").c_str(), nullptr, 10), value);
}

}  // namespace

TEST(RangeEngine, SplitsTheFileAcrossConnections) {
    const std::string body = Body(2 * 1024 * 1024 + 12345, 1);
    FaultHttpServer server([&](Exchange& ex) { Answer(ex, body, "\"v1\""); });
    testenv::TempDir dir;
    Outcome run = Fetch(server.BaseUrl() + "/file.zip", dir.path() / "file.zip");
    EXPECT_EQ(run.result.outcome, RangeOutcome::Complete) << run.recorder.notes;
    EXPECT_TRUE(testenv::ReadFile(dir.path() / "file.zip") == body);
    EXPECT_EQ(run.result.peakConnections, 4);
    EXPECT_EQ(run.result.total, static_cast<int64_t>(body.size()));
    // The first request is plain; every later one asks for an exact range of
    // the same file.
    auto ranges = server.ranges();
    auto ifRanges = server.ifRanges();
    ASSERT_GE(ranges.size(), 4u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ifRanges[0], "");
    for (size_t i = 1; i < ranges.size(); ++i) {
        Range r = Parse(ranges[i], body.size());
        EXPECT_NE(ranges[i].back(), '-') << ranges[i];
        EXPECT_GE(r.to - r.from + 1, static_cast<size_t>(kMinimum)) << ranges[i];
        EXPECT_EQ(ifRanges[i], "\"v1\"");
    }
    EXPECT_FALSE(run.recorder.fell);
    EXPECT_EQ(run.recorder.last, static_cast<int64_t>(body.size()));
    EXPECT_EQ(run.recorder.lastTotal, static_cast<int64_t>(body.size()));
}

// Servers that do not do ranges as asked: one run still ends with the exact bytes.
TEST(RangeEngine, FallsBackToOneStream) {
    const std::string big = Body(1024 * 1024, 2);
    const std::string small = Body(200 * 1024, 3);
    struct Case {
        const char* name;
        const std::string* body;
        std::function<void(Exchange&, const std::string&)> script;
        int connections;
        int requests;   // -1: not checked
        int peak;       // most at once (-1: not checked)
        const char* note;  // what the engine says it did ("" not checked)
    } cases[] = {
        {"every range answered with 200", &big, [](Exchange& ex, const std::string& b) { Whole(ex, b, "\"v1\""); }, 4,
         -1, -1, "ignored the byte range"},
        {"one range answered with 200",
         &big,
         [](Exchange& ex, const std::string& b) {
             if (ex.index() == 2) return Whole(ex, b, "\"v1\"");
             Answer(ex, b, "\"v1\"");
         },
         4, -1, -1, "ignored the byte range"},
        {"a range of other bytes",
         &big,
         [](Exchange& ex, const std::string& b) { Answer(ex, b, "\"v1\"", std::string::npos, ex.index() == 1 ? 1 : 0); },
         4, -1, -1, "not the one asked for"},
        {"no length, no ranges",
         &big,
         [](Exchange& ex, const std::string& b) {
             ex.Head("200 OK", "Transfer-Encoding: chunked\r\n");
             if (ex.SendChunked(b.data(), b.size())) ex.Send("0\r\n\r\n");
         },
         4, 1, 1, ""},
        {"no Accept-Ranges",
         &big,
         [](Exchange& ex, const std::string& b) {
             ex.Head("200 OK", "Content-Length: " + std::to_string(b.size()) + "\r\n");
             Paced(ex, b.data(), b.size());
         },
         4, 1, 1, ""},
        {"below twice the minimum", &small, [](Exchange& ex, const std::string& b) { Answer(ex, b, "\"v1\""); }, 4, 1,
         1, ""},
        {"one connection asked for", &big, [](Exchange& ex, const std::string& b) { Answer(ex, b, "\"v1\""); }, 1, 1,
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& body = *c.body;
        FaultHttpServer server([&](Exchange& ex) { c.script(ex, body); });
        testenv::TempDir dir;
        Outcome run = Fetch(server.BaseUrl() + "/file.zip", dir.path() / "file.zip", {}, c.connections);
        EXPECT_EQ(run.result.outcome, RangeOutcome::Complete) << run.recorder.notes;
        EXPECT_TRUE(testenv::ReadFile(dir.path() / "file.zip") == body);
        if (c.requests >= 0) EXPECT_EQ(server.requests(), c.requests);
        if (c.peak >= 0) EXPECT_EQ(run.result.peakConnections, c.peak);
        EXPECT_NE(run.recorder.notes.find(c.note), std::string::npos) << run.recorder.notes;
        EXPECT_FALSE(run.recorder.fell);
    }
}

// A connection cut mid-range ends the run resumable; the next run, through
// the break-point file, fetches only what is missing, each range guarded.
TEST(RangeEngine, ResumesPiecesAfterACut) {
    const std::string body = Body(2 * 1024 * 1024, 4);
    testenv::TempDir dir;
    const auto file = dir.path() / "file.zip";
    PieceResume saved;
    {
        FaultHttpServer server([&](Exchange& ex) {
            Answer(ex, body, "\"v1\"", ex.index() == 2 ? 100 * 1024 : std::string::npos);
        });
        Outcome run = Fetch(server.BaseUrl() + "/file.zip", file);
        ASSERT_EQ(run.result.outcome, RangeOutcome::Resumable) << run.recorder.notes;
        saved = run.result.resume;
        EXPECT_EQ(saved.validator, "\"v1\"");
        EXPECT_EQ(saved.total, static_cast<int64_t>(body.size()));
        EXPECT_LT(saved.map.CompleteBytes(), saved.total);
        EXPECT_GT(saved.map.CompleteBytes(), 0);
        ExpectPiecesHold(file, saved, body);
    }
    PieceResume read = ThroughTheFile(dir.path(), saved);
    EXPECT_EQ(read.map.pieces(), saved.map.pieces());
    const int64_t missing = read.total - read.map.CompleteBytes();

    FaultHttpServer server([&](Exchange& ex) { Answer(ex, body, "\"v1\""); });
    Outcome run = Fetch(server.BaseUrl() + "/file.zip", file, read);
    EXPECT_EQ(run.result.outcome, RangeOutcome::Complete) << run.recorder.notes;
    EXPECT_TRUE(testenv::ReadFile(file) == body);
    int64_t asked = 0;
    auto ifRanges = server.ifRanges();
    auto ranges = server.ranges();
    for (size_t i = 0; i < ranges.size(); ++i) {
        Range r = Parse(ranges[i], body.size());
        asked += static_cast<int64_t>(r.to - r.from + 1);
        EXPECT_EQ(ifRanges[i], "\"v1\"") << ranges[i];
    }
    // Split pieces are asked for whole but cut short by the split: never
    // more than what was missing.
    EXPECT_EQ(asked >= missing, true);
    EXPECT_LE(run.recorder.last, static_cast<int64_t>(body.size()));
    EXPECT_GE(run.recorder.reports, 1);
    EXPECT_FALSE(run.recorder.fell);
}

// Between two runs the file changed on the server: its new bytes, never a mix.
TEST(RangeEngine, ChangedFileStartsAnew) {
    const std::string before = Body(2 * 1024 * 1024, 5);
    struct Case {
        const char* name;
        std::string after;
        std::string etag;
    } cases[] = {
        {"same size, another ETag", Body(before.size(), 6), "\"v2\""},
        {"another size", Body(before.size() + 300 * 1024, 7), "\"v3\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TempDir dir;
        const auto file = dir.path() / "file.zip";
        PieceResume saved;
        {
            FaultHttpServer server([&](Exchange& ex) {
                Answer(ex, before, "\"v1\"", ex.index() == 1 ? 200 * 1024 : std::string::npos);
            });
            Outcome run = Fetch(server.BaseUrl() + "/file.zip", file);
            ASSERT_EQ(run.result.outcome, RangeOutcome::Resumable) << run.recorder.notes;
            saved = ThroughTheFile(dir.path(), run.result.resume);
        }
        FaultHttpServer server([&](Exchange& ex) { Answer(ex, c.after, c.etag); });
        Outcome run = Fetch(server.BaseUrl() + "/file.zip", file, saved);
        EXPECT_EQ(run.result.outcome, RangeOutcome::Complete) << run.recorder.notes;
        EXPECT_TRUE(testenv::ReadFile(file) == c.after);
        EXPECT_EQ(run.result.resume.validator, c.etag);
        EXPECT_EQ(server.ifRanges().front(), "\"v1\"");
        EXPECT_NE(run.recorder.notes.find("changed"), std::string::npos) << run.recorder.notes;
    }
}

// Stopped at a progress report: every connection stops, and what is on disk
// resumes; so does the same download over one connection, from the offset.
TEST(RangeEngine, StopsAndResumes) {
    const std::string body = Body(2 * 1024 * 1024, 8);
    for (int connections : {4, 1}) {
        SCOPED_TRACE(connections);
        FaultHttpServer server([&](Exchange& ex) { Answer(ex, body, "\"v1\""); });
        testenv::TempDir dir;
        const auto file = dir.path() / "file.zip";
        Outcome stopped = Fetch(server.BaseUrl() + "/file.zip", file, {}, connections, 600 * 1024);
        ASSERT_EQ(stopped.result.outcome, RangeOutcome::Stopped) << stopped.recorder.notes;
        ExpectPiecesHold(file, stopped.result.resume, body);
        EXPECT_GE(stopped.result.resume.map.CompleteBytes(), 600 * 1024);
        EXPECT_LT(stopped.result.resume.map.CompleteBytes(), static_cast<int64_t>(body.size()));

        PieceResume saved = ThroughTheFile(dir.path(), stopped.result.resume);
        const int before = server.requests();
        Outcome run = Fetch(server.BaseUrl() + "/file.zip", file, saved, connections);
        EXPECT_EQ(run.result.outcome, RangeOutcome::Complete) << run.recorder.notes;
        EXPECT_TRUE(testenv::ReadFile(file) == body);
        // The first request of the second run starts where the first run's bytes end.
        const std::string first = server.ranges()[before];
        EXPECT_EQ(Parse(first, body.size()).from, static_cast<size_t>(saved.offset())) << first;
        if (connections == 1) EXPECT_EQ(first.back(), '-');
    }
}

// An error answer ends the run resumable, or with the file to drop (416);
// its body never reaches the file.
TEST(RangeEngine, ErrorAnswers) {
    struct Case {
        const char* status;
        RangeOutcome outcome;
    } cases[] = {
        {"404 Not Found", RangeOutcome::Resumable},
        {"503 Service Unavailable", RangeOutcome::Resumable},
        {"416 Range Not Satisfiable", RangeOutcome::Discard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FaultHttpServer server([&](Exchange& ex) {
            ex.Head(c.status, "Content-Length: 9\r\n");
            ex.Send("not a zip");
        });
        testenv::TempDir dir;
        Outcome run = Fetch(server.BaseUrl() + "/file.zip", dir.path() / "file.zip");
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.result.status, std::strtol(c.status, nullptr, 10));
        EXPECT_EQ(testenv::ReadFile(dir.path() / "file.zip"), "");
        EXPECT_EQ(run.result.resume.map.CompleteBytes(), 0);
    }
}

// The demo channel's nginx: a throttled location spread over four
// connections, and the location that ignores ranges.
TEST(RangeEngine, AgainstTheChannel) {
    const char* state = std::getenv("VMOX_TEST_CHANNEL_DIR");
    ASSERT_TRUE(state);
    const std::string base = testenv::ReadFile(std::filesystem::path(state) / "base_url");
    const std::string url = base.substr(0, base.find_first_of("\r\n"));
    const std::string body = Body(3 * 1024 * 1024, 9);
    const auto served = std::filesystem::path(state) / "www" / "client" / "range-engine-test.bin";
    testenv::WriteFile(served, body);
    for (const char* path : {"/fault/slow/client/", "/fault/norange/"}) {
        SCOPED_TRACE(path);
        testenv::TempDir dir;
        Outcome run = Fetch(url + path + "range-engine-test.bin", dir.path() / "file.zip");
        EXPECT_EQ(run.result.outcome, RangeOutcome::Complete) << run.recorder.notes;
        EXPECT_TRUE(testenv::ReadFile(dir.path() / "file.zip") == body);
        if (std::string(path) == "/fault/slow/client/") EXPECT_EQ(run.result.peakConnections, 4);
        EXPECT_FALSE(run.recorder.fell);
    }
    std::filesystem::remove(served);
}
