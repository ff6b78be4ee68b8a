// The configuration fetch and the client download against a server that
// cuts, shortens and redirects on purpose. A download is complete only when
// the archive holds every byte the server announced; whatever was received
// stays resumable with the announced total, and the next start finishes it.
// Redirects are limited in number, protocol and time; the configuration
// document in size.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"

using namespace install_test;
using fault_test::Exchange;
using fault_test::FaultHttpServer;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kPiece = 64 * 1024;
// The test's limits: a request has this long before the archive's first byte.
constexpr long kStallSeconds = 3;
constexpr long kConfigSeconds = 4;

const std::string& Archive() {
    static const std::string archive = GameArchive("1.0.0.9", 4 * kMiB);
    return archive;
}
size_t Half() { return Archive().size() / 2; }

// --- server scripts ---

// A 200 without a length, closed after the first MiB; ranges answered right.
void CloseDelimitedCut(Exchange& ex) {
    if (!ex.range().empty()) return ex.AnswerWhole(Archive());
    ex.Head("200 OK", "Content-Type: application/zip\r\n");
    ex.Send(Archive().data(), kMiB);
}
// The whole archive without a length: the close that ends it may as well be a cut.
void CloseDelimitedWhole(Exchange& ex) {
    if (!ex.range().empty()) return ex.AnswerWhole(Archive());
    ex.Head("200 OK", "Content-Type: application/zip\r\n");
    ex.Send(Archive());
}
// The first range answered with 64 KiB only, as "bytes a-b/total".
void ShortRange(Exchange& ex) {
    if (ex.index() > 0 || ex.range().empty()) return ex.AnswerWhole(Archive());
    const size_t from = ex.rangeStart();
    ex.Head("206 Partial Content", "Content-Length: " + std::to_string(kPiece) + "\r\nContent-Range: bytes " +
                                       std::to_string(from) + "-" + std::to_string(from + kPiece - 1) + "/" +
                                       std::to_string(Archive().size()) + "\r\n");
    ex.Send(Archive().data() + from, kPiece);
}
// Chunked, the connection closed after the first MiB, before the last chunk.
void ChunkedCut(Exchange& ex) {
    if (!ex.range().empty()) return ex.AnswerWhole(Archive());
    ex.Head("200 OK", "Transfer-Encoding: chunked\r\n");
    ex.SendChunked(Archive().data(), kMiB);
}
// Chunked and whole: its last chunk is its proper end.
void ChunkedWhole(Exchange& ex) {
    ex.Head("200 OK", "Transfer-Encoding: chunked\r\n");
    if (ex.SendChunked(Archive().data(), Archive().size())) ex.Send("0\r\n\r\n");
}
// One redirect every 2 s, without end.
void SlowRedirectLoop(Exchange& ex) {
    ex.Pause(2000);
    ex.Head("302 Found", "Location: /loop" + std::to_string(ex.index() + 1) + "\r\nContent-Length: 0\r\n");
}
// A chain of `Hops` redirects, then the archive.
template <int Hops>
void RedirectChain(Exchange& ex) {
    if (ex.index() < Hops) {
        ex.Head("302 Found", "Location: /hop" + std::to_string(ex.index() + 1) + "\r\nContent-Length: 0\r\n");
        return;
    }
    ex.AnswerWhole(Archive());
}
// Never asked: the address names a local file, a closed port or the channel.
void Unused(Exchange& ex) { ex.AnswerWhole(Archive()); }
// Reads the request and never answers.
void Silent(Exchange& ex) { ex.Stall(); }

std::string Document(size_t size) {
    std::string body = "ClientVersion=1.0.0.9\nClientMiniUpdateVersion=0.0.0.0\nEntryUrl=http://127.0.0.1:1/login\n";
    body += "Filler=";
    if (body.size() < size) body += std::string(size - body.size(), 'x');
    return body;
}
// 2 MiB of configuration, its length announced.
void HugeDocument(Exchange& ex) {
    const std::string body = Document(2 * kMiB);
    ex.Head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
    ex.Send(body);
}
// 2 MiB of configuration in chunks: the size shows only as it arrives.
void HugeChunkedDocument(Exchange& ex) {
    const std::string body = Document(2 * kMiB);
    ex.Head("200 OK", "Transfer-Encoding: chunked\r\n");
    if (ex.SendChunked(body.data(), body.size())) ex.Send("0\r\n\r\n");
}
// A document of exactly the limit.
void LargestDocument(Exchange& ex) {
    const std::string body = Document(kMiB);
    ex.Head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
    ex.Send(body);
}

enum class Target {
    Download,          // the archive from the server
    DownloadFromFile,  // the archive's address names a local file
    Config,            // the configuration from the server
    ConfigRefused,     // the configuration's address names a port nobody listens on
    ConfigMissing,     // the configuration's address names no file on the channel (404)
};
enum class Before { Nothing, HalfOnDisk };
enum class Next { None, Resumes };

struct Row {
    const char* name;
    Target target;
    void (*script)(Exchange&);
    Before before;
    bool ready;                 // the first run ends ready
    std::string offset;         // the first run's saved offset ("" not checked)
    std::string total;          // and total
    int requests;               // requests the first run makes (-1 not checked)
    Next next;                  // what the next start does with the same server
    std::vector<std::string> ranges;  // Range headers of both runs, in order (empty not checked)
    int mostRequests = -1;      // at most this many requests in the first run (-1 not checked)
};

std::string N(size_t n) { return std::to_string(n); }

std::vector<Row> Rows() {
    const size_t size = Archive().size();
    const size_t half = Half();
    return {
        {"close-delimited 200 cut after 1 MiB", Target::Download, CloseDelimitedCut, Before::Nothing, false, N(kMiB),
         "0", 1, Next::Resumes, {"", N(kMiB) + "-"}},
        {"close-delimited 200 of the whole archive", Target::Download, CloseDelimitedWhole, Before::Nothing, false,
         N(size), "0", 1, Next::Resumes, {"", N(size) + "-"}},
        {"short 206 answer to a resume", Target::Download, ShortRange, Before::HalfOnDisk, false, N(half + kPiece),
         N(size), 1, Next::Resumes, {N(half) + "-", N(half + kPiece) + "-"}},
        {"chunked body cut after 1 MiB", Target::Download, ChunkedCut, Before::Nothing, false, N(kMiB), "0", 1,
         Next::Resumes, {"", N(kMiB) + "-"}},
        {"chunked body with its last chunk", Target::Download, ChunkedWhole, Before::Nothing, true, N(size), N(size),
         1, Next::None, {""}},
        // One redirect every 2 s: the time limit ends the chain long before its
        // eleventh request.
        {"slow redirect loop", Target::Download, SlowRedirectLoop, Before::Nothing, false, "0", "0", -1, Next::None,
         {}, kStallSeconds / 2 + 1},
        {"ten redirects", Target::Download, RedirectChain<10>, Before::Nothing, true, N(size), N(size), 11,
         Next::None, {}},
        {"eleven redirects", Target::Download, RedirectChain<11>, Before::Nothing, false, "0", "0", 11, Next::None,
         {}},
        {"download address on file://", Target::DownloadFromFile, Unused, Before::Nothing, false, "0", "0", 0,
         Next::None, {}},
        {"configuration of 2 MiB", Target::Config, HugeDocument, Before::Nothing, false, "", "", 1, Next::None, {}},
        {"chunked configuration of 2 MiB", Target::Config, HugeChunkedDocument, Before::Nothing, false, "", "", 1,
         Next::None, {}},
        {"configuration of exactly 1 MiB", Target::Config, LargestDocument, Before::Nothing, true, "", "", 1,
         Next::None, {}},
        {"configuration behind a slow redirect loop", Target::Config, SlowRedirectLoop, Before::Nothing, false, "",
         "", -1, Next::None, {}, kConfigSeconds / 2 + 1},
        {"configuration behind eleven redirects", Target::Config, RedirectChain<11>, Before::Nothing, false, "", "",
         11, Next::None, {}},
        {"configuration server that never answers", Target::Config, Silent, Before::Nothing, false, "", "", 1,
         Next::None, {}},
        {"configuration connection refused", Target::ConfigRefused, Unused, Before::Nothing, false, "", "", 0,
         Next::None, {}},
        {"configuration not found", Target::ConfigMissing, Unused, Before::Nothing, false, "", "", 0, Next::None,
         {}},
    };
}

class TransferFaults : public InstallRun, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        InstallRun::SetUp();
        TransferLimits limits = remote().settings().limits;
        limits.configTotalSeconds = kConfigSeconds;
        limits.downloadStallSeconds = kStallSeconds;
        remote().SetTransferLimits(limits);
    }
};

}  // namespace

TEST_P(TransferFaults, EndsAsAnnounced) {
    const Row row = Rows()[GetParam()];
    FaultHttpServer server(row.script);
    const bool config = row.target == Target::Config || row.target == Target::ConfigRefused ||
                        row.target == Target::ConfigMissing;
    if (row.target == Target::Config) {
        remote().SetRemoteConfigUrl(os::FromUtf8(server.BaseUrl() + "/config.txt"));
    } else if (row.target == Target::ConfigRefused) {
        std::string url;
        {
            FaultHttpServer gone(Unused);
            url = gone.BaseUrl() + "/config.txt";
        }
        remote().SetRemoteConfigUrl(os::FromUtf8(url));
    } else if (row.target == Target::ConfigMissing) {
        remote().SetRemoteConfigUrl(os::FromUtf8(SiteUrl() + "/no-such-config.txt"));
    } else if (row.target == Target::DownloadFromFile) {
        // The archive itself, so that only the protocol stands in the way.
        const std::filesystem::path local = dir_.path() / "local.zip";
        testenv::WriteFile(local, Archive());
        std::string url = local.generic_u8string();
        PublishConfig(Config((url.front() == '/' ? "file://" : "file:///") + url));
    } else {
        PublishConfig(Config(server.BaseUrl() + "/game.zip"));
    }
    if (row.before == Before::HalfOnDisk) {
        testenv::WriteFile(install_ / "vmox.zip", Archive().substr(0, Half()));
        WriteBreakPoint("1.0.0.9", static_cast<int64_t>(Half()), static_cast<int64_t>(Archive().size()));
    }

    const auto started = std::chrono::steady_clock::now();
    auto& first = Run();
    const auto took = std::chrono::steady_clock::now() - started;

    // No fault is ever taken for a finished download.
    for (const std::wstring& error : first.Errors()) EXPECT_NE(error, kUnzipFailed) << row.name;
    EXPECT_EQ(first.IsReady(), row.ready) << row.name;
    // The time limits hold: a run without them would hang on the silent
    // servers for good. The bound is generous, for a loaded machine; the
    // redirect loops show the limits by their request counts instead.
    if (config) {
        EXPECT_EQ(first.Errors(), row.ready ? std::vector<std::wstring>{} : std::vector<std::wstring>{kError102})
            << row.name;
        EXPECT_EQ(first.browserLoads(), row.ready ? 1 : 0) << row.name;
        EXPECT_LT(took, std::chrono::seconds(kConfigSeconds + 60)) << row.name;
        if (!row.ready) {
            // The run stops there: no address from a document it does not
            // have, and the close flow writes the resume data it started with.
            EXPECT_TRUE(remote().GetValue(RemoteConfigKey::EntryUrl).empty()) << row.name;
            EXPECT_EQ(BreakPointValue("downloadVersion"), "0.0.0.0") << row.name;
        }
        if (row.target == Target::ConfigMissing) {
            EXPECT_EQ(Statuses(SitePath() + "/no-such-config.txt"), std::vector<int>{404}) << row.name;
        }
    } else if (!row.ready) {
        EXPECT_EQ(first.Errors(), (std::vector<std::wstring>{kError104, kError103})) << row.name;
        // Time limits hold before the first byte too.
        EXPECT_LT(took, std::chrono::seconds(kStallSeconds + 60)) << row.name;
        EXPECT_TRUE(InstalledVersionFile().empty()) << row.name;
    } else {
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9") << row.name;
        EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(4 * kMiB, 7)) << row.name;
    }
    if (!row.offset.empty()) EXPECT_EQ(BreakPointValue("offset"), row.offset) << row.name;
    if (!row.total.empty()) EXPECT_EQ(BreakPointValue("totalSize"), row.total) << row.name;
    if (row.requests >= 0) EXPECT_EQ(server.requests(), row.requests) << row.name;
    if (row.mostRequests >= 0) {
        EXPECT_GE(server.requests(), 1) << row.name;
        EXPECT_LE(server.requests(), row.mostRequests) << row.name;
    }
    if (row.target == Target::Download && !row.ready && row.next == Next::Resumes) {
        // The saved offset is what the archive holds, and those bytes are the archive's own.
        const std::string partial = testenv::ReadFile(install_ / "vmox.zip");
        EXPECT_EQ(N(partial.size()), row.offset) << row.name;
        EXPECT_EQ(partial, Archive().substr(0, partial.size())) << row.name;
    }

    if (row.next == Next::Resumes) {
        auto& second = Run();
        EXPECT_TRUE(second.IsReady()) << row.name;
        EXPECT_TRUE(second.Errors().empty()) << row.name;
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9") << row.name;
        EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(4 * kMiB, 7)) << row.name;
    }
    if (!row.ranges.empty()) EXPECT_EQ(server.ranges(), row.ranges) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, TransferFaults, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char* p = Rows()[info.param].name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });
