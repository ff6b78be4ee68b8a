// Updates that fetch only the changed entries, against the demo channel's
// nginx (real ranges) and the fault server: changed, added and removed
// entries; a server that refuses ranges; a directory that lies; a kill in
// the middle of an update; the tool's verify and repair; the launcher's
// quick check of a kept client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "install/client_manifest.h"
#include "install/remote_directory.h"
#include "install/sha256.h"
#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"
#include "integration/process_kill.h"
#include "os/process.h"
#include "support/memory_range_fetch.h"


using namespace install_test;
using fault_test::FaultHttpServer;

namespace {

constexpr size_t kFiles = 20;

// Version 1 of the client: twenty files of noise, a readme and a file that
// version 2 drops. Version 2 changes two of the files and the readme and
// adds a file.
std::vector<testenv::ZipEntry> Client(int version, size_t fileBytes = 64 * 1024) {
    std::vector<testenv::ZipEntry> entries{{"vmox/", ""}, {"vmox/data/", ""}};
    for (size_t i = 0; i < kFiles; ++i) {
        const bool changed = version == 2 && (i == 3 || i == 11);
        char name[64];
        std::snprintf(name, sizeof name, "vmox/data/f%02zu.bin", i);
        entries.push_back({name, NoiseBytes(fileBytes + i, static_cast<uint32_t>(i + 1 + (changed ? 1000 : 0)))});
    }
    entries.push_back({"vmox/readme.txt", "client " + std::to_string(version)});
    if (version == 1) entries.push_back({"vmox/old.txt", "dropped in version 2"});
    if (version == 2) entries.push_back({"vmox/data/new.bin", NoiseBytes(3000, 77)});
    return entries;
}

const testenv::ZipEntry& Named(const std::vector<testenv::ZipEntry>& entries, const std::string& name) {
    for (const auto& e : entries) {
        if (e.name == name) return e;
    }
    static const testenv::ZipEntry none;
    return none;
}

// Answers a request as a server that does ranges right: "-N" and "a-b"
// (from `ranged`), the whole file without a range (from `whole`); pause
// between 16 KB pieces.
void Answer(fault_test::Exchange& ex, const std::string& ranged, const std::string& whole, int pause = 0) {
    const std::string& body = ex.range().empty() ? whole : ranged;
    size_t first = 0, last = body.size() - 1;
    if (!ex.range().empty()) {
        const std::string& r = ex.range();
        if (r[0] == '-') {
            const size_t n = std::min<size_t>(std::strtoull(r.c_str() + 1, nullptr, 10), body.size());
            first = body.size() - n;
        } else {
            first = std::strtoull(r.c_str(), nullptr, 10);
            const size_t dash = r.find('-');
            if (dash + 1 < r.size()) last = std::min<size_t>(std::strtoull(r.c_str() + dash + 1, nullptr, 10), last);
        }
        ex.Head("206 Partial Content", "Content-Length: " + std::to_string(last - first + 1) +
                                           "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                                           std::to_string(last) + "/" + std::to_string(body.size()) + "\r\n");
    } else {
        ex.Head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
    }
    for (size_t at = first; at <= last; at += 16 * 1024) {
        if (!ex.Send(body.data() + at, std::min<size_t>(16 * 1024, last + 1 - at))) return;
        if (pause) ex.Pause(pause);
    }
}

class EntryUpdates : public ToolRun {
protected:
    // A document naming this version as the current and the minimum one.
    std::string Document(const std::string& version, const std::string& urlTemplate) const {
        return "ClientVersion=" + version + "\nClientMiniUpdateVersion=" + version + "\nEntryUrl=" + base_ +
               "/login/index.html\nClientDownloadUrl=" + urlTemplate + "\n";
    }
    void Publish(const std::string& version, const std::string& archive, const std::string& urlTemplate = "") {
        PublishArchive(archive, "game-" + version + ".zip");
        PublishConfig(Document(version, urlTemplate.empty() ? ArchiveUrlTemplate() : urlTemplate));
    }
    void InstallVersion1() {
        Publish("1.0.0.3", testenv::ZipBytes(Client(1)));
        auto& window = Run();
        ASSERT_TRUE(window.IsReady());
        ASSERT_EQ(InstalledVersionFile(), "1.0.0.3");
    }
    // Every file of the entries is in the client folder with its bytes.
    void ExpectTree(const std::vector<testenv::ZipEntry>& entries) {
        for (const auto& e : entries) {
            if (e.name.back() == '/') {
                EXPECT_TRUE(std::filesystem::is_directory(client_ / e.name)) << e.name;
            } else {
                EXPECT_EQ(testenv::ReadFile(client_ / e.name), e.data) << e.name;
            }
        }
    }
    ClientManifest Manifest() const {
        ClientManifest m;
        std::wstring why;
        EXPECT_TRUE(m.Load(install_ / "client-manifest.txt", why)) << os::ToUtf8(why);
        return m;
    }
    std::vector<std::wstring> ToolArgs() const {
        return {L"--install-dir", os::FromUtf8(install_.u8string()), L"--config-url",
                os::FromUtf8(SiteUrl() + "/config.txt"), L"--stall-timeout", L"3"};
    }
    int Tool(const std::wstring& option = L"") {
        auto args = ToolArgs();
        if (!option.empty()) args.push_back(option);
        return RunTool(args);
    }
    // The span of an entry in an archive: where its local header starts.
    static uint64_t HeaderOffset(const std::string& archive, const std::string& name) {
        testenv::MemoryRangeFetch fetch(archive);
        RemoteDirectory directory;
        std::wstring why;
        if (directory.Read(fetch, why) != RemoteDirectory::Result::Read) return ~0ull;
        for (const auto& e : directory.entries()) {
            if (e.name == name) return e.headerOffset;
        }
        return ~0ull;
    }
};

}  // namespace

// Two files and the readme changed, one file added, one dropped: only the
// changed and added entries travel, in ranges, and the tree is version 2's
// with the dropped file left, as a full update leaves it.
TEST_F(EntryUpdates, FetchesOnlyTheChangedAndAddedEntries) {
    InstallVersion1();
    ClientManifest first = Manifest();
    EXPECT_EQ(first.version, "1.0.0.3");
    EXPECT_EQ(first.files.size(), kFiles + 2);

    const auto v2 = Client(2);
    const std::string archive = testenv::ZipBytes(v2);
    Publish("1.0.0.9", archive);
    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_TRUE(window.Errors().empty());
    ExpectTree(v2);
    EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "old.txt"), "dropped in version 2");
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_FALSE(ArchiveOnDisk());

    // The tail, f03, f11, and the readme with the new file (next to each other).
    const std::vector<int> statuses = Statuses(SitePath() + "/game-1.0.0.9.zip");
    EXPECT_EQ(statuses, (std::vector<int>{206, 206, 206, 206}));
    const auto ranges = RangeHeaders(SitePath() + "/game-1.0.0.9.zip");
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[0], "bytes=-" + std::to_string(RemoteDirectory::TailBytes));
    EXPECT_EQ(ranges[1].find("bytes=" + std::to_string(HeaderOffset(archive, "vmox/data/f03.bin")) + "-"), 0u)
        << ranges[1];

    // Downloading rises to 100, then the finishing steps.
    const auto downloading = window.Percents(LauncherState::Downloading);
    ASSERT_FALSE(downloading.empty());
    EXPECT_EQ(downloading.back(), 100);
    for (size_t i = 1; i < downloading.size(); ++i) EXPECT_LT(downloading[i - 1], downloading[i]);
    EXPECT_EQ(window.Percents(LauncherState::Unzipping), std::vector<int>{100});

    ClientManifest second = Manifest();
    EXPECT_EQ(second.version, "1.0.0.9");
    EXPECT_EQ(second.files.size(), kFiles + 2);
    for (const auto& f : second.files) {
        EXPECT_EQ(f.crc, testenv::Crc(Named(v2, f.name).data)) << f.name;
        int64_t modified = 0;
        ASSERT_TRUE(ClientManifest::ModifiedTime(client_ / f.name, modified));
        EXPECT_EQ(f.modified, modified) << f.name;
    }

    // Nothing left to do: a third start with the same version keeps the client.
    auto& again = Run();
    EXPECT_TRUE(again.IsReady());
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.9.zip").size(), 4u);
}

// Without a manifest (an installation from before it existed), every file is
// read to tell what is in place: the same entries travel.
TEST_F(EntryUpdates, WithoutAManifestEveryFileIsRead) {
    InstallVersion1();
    std::filesystem::remove(install_ / "client-manifest.txt");
    const auto v2 = Client(2);
    Publish("1.0.0.9", testenv::ZipBytes(v2));
    EXPECT_TRUE(Run().IsReady());
    ExpectTree(v2);
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.9.zip").size(), 4u);
    EXPECT_EQ(Manifest().version, "1.0.0.9");
}

// A server that ignores ranges (200 to every request): the answers are
// broken off at their headers, and the whole archive is downloaded as
// before. So is an update whose changes make up most of the archive, and
// one whose archive has a configured checksum (which only the whole archive
// can be checked against).
TEST_F(EntryUpdates, FallsBackToTheWholeArchive) {
    const struct {
        const char* name;
        bool norange;
        bool mostChanged;
        bool checksum;
    } cases[] = {{"server refuses ranges", true, false, false},
                 {"most of the archive changed", false, true, false},
                 {"checksum configured", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::remove_all(install_, ec);
        std::filesystem::create_directories(client_);
        const std::filesystem::path files = testenv::ChannelDir() / "www" / "client" / unique_;
        std::filesystem::create_directories(files);
        const std::string urlTemplate = c.norange ? base_ + "/fault/norange/" + unique_ + "/game-{version}.zip"
                                                  : base_ + "/client/" + unique_ + "/game-{version}.zip";
        const std::string path = (c.norange ? "/fault/norange/" : "/client/") + unique_ + "/game-1.0.0.9.zip";
        testenv::WriteFile(files / "game-1.0.0.3.zip", testenv::ZipBytes(Client(1)));
        PublishConfig(Document("1.0.0.3", urlTemplate));
        ASSERT_TRUE(Run().IsReady());

        std::vector<testenv::ZipEntry> v2 = Client(2);
        if (c.mostChanged) {
            for (auto& e : v2) {
                if (e.name.back() != '/') e.data = NoiseBytes(e.data.size(), 4242 + static_cast<uint32_t>(e.data.size()));
            }
        }
        testenv::WriteFile(files / "game-1.0.0.9.zip", testenv::ZipBytes(v2));
        PublishConfig(Document("1.0.0.9", urlTemplate) +
                      (c.checksum ? "ClientSha256=" + Sha256::OfFile(files / "game-1.0.0.9.zip") + "\n" : ""));
        // This case's requests only (the cases share the archive's path).
        const size_t before = Statuses(path).size();
        auto& window = Run();
        EXPECT_TRUE(window.IsReady());
        EXPECT_TRUE(window.Errors().empty());
        ExpectTree(v2);
        EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "old.txt"), "dropped in version 2");
        EXPECT_EQ(Manifest().version, "1.0.0.9");
        const std::vector<int> all = Statuses(path);
        ASSERT_GT(all.size(), before);
        const std::vector<int> statuses(all.begin() + before, all.end());
        // The last request is the whole archive's.
        EXPECT_EQ(statuses.back(), 200);
        const auto allRanges = RangeHeaders(path);
        const std::vector<std::string> ranges(allRanges.begin() + before, allRanges.end());
        EXPECT_EQ(ranges.back(), "-");
        if (c.norange) {
            // The suffix range, the range at the known length, the whole archive.
            EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
            EXPECT_EQ(ranges[1].find("bytes="), 0u);
        } else if (c.checksum) {
            EXPECT_EQ(statuses, (std::vector<int>{200}));
        } else {
            EXPECT_EQ(statuses, (std::vector<int>{206, 200}));
        }
    }
}

// A directory that lies in the range answers (the whole file is sound):
// refused, and the whole archive is downloaded.
TEST_F(EntryUpdates, ADirectoryThatLiesIsRefused) {
    const auto v2 = Client(2);
    const std::string archive = testenv::ZipBytes(v2);
    const size_t end = archive.size() - 22;
    const auto get32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(archive[at + i]);
        return v;
    };
    const size_t directory = get32(end + 16);
    const uint16_t count = static_cast<uint16_t>(get32(end + 8) & 0xffff);
    const struct {
        const char* name;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"an offset outside the file", directory + 42, 0x40000000u, 4},
        {"an entry count beyond the records", end + 10, static_cast<uint32_t>(count + 1), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(install_, ec);
        std::filesystem::create_directories(client_);
        NewRun();
        InstallVersion1();
        std::string lying = archive;
        for (int i = 0; i < c.width; ++i) lying[c.at + i] = static_cast<char>((c.value >> (8 * i)) & 0xff);
        if (c.width == 2) {  // the count on this disk says the same
            lying[end + 8] = lying[end + 10];
            lying[end + 9] = lying[end + 11];
        }
        FaultHttpServer server([&](fault_test::Exchange& ex) { Answer(ex, lying, archive); });
        PublishConfig(Document("1.0.0.9", server.BaseUrl() + "/game-{version}.zip"));
        auto& window = Run();
        EXPECT_TRUE(window.IsReady());
        ExpectTree(v2);
        // The tail only, then the whole archive.
        EXPECT_EQ(server.ranges(), (std::vector<std::string>{"-" + std::to_string(RemoteDirectory::TailBytes), ""}));
    }
}

// Killed in the middle of an update (no close, no failure path): every file
// is old or new, and the next start finishes, fetching again no entry that
// was already in place.
TEST_F(EntryUpdates, KilledMidUpdateFinishesAtTheNextStart) {
    InstallVersion1();
    const auto v1 = Client(1);
    const auto v2 = Client(2);
    const std::string archive = testenv::ZipBytes(v2);
    std::atomic<bool> slow{true};
    FaultHttpServer server([&](fault_test::Exchange& ex) { Answer(ex, archive, archive, slow ? 150 : 0); });
    PublishConfig(Document("1.0.0.9", server.BaseUrl() + "/game-{version}.zip"));
    const std::filesystem::path f03 = client_ / "vmox" / "data" / "f03.bin";
    const std::string f03New = Named(v2, "vmox/data/f03.bin").data;
    auto run = os::StartProcess(ToolPath(), ToolArgs());
    ASSERT_TRUE(run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testenv::ReadFile(f03) != f03New && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Kill(*run));
    run->Wait();
    ASSERT_EQ(testenv::ReadFile(f03), f03New);
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.3");
    for (const auto& e : v2) {
        if (e.name.back() == '/') continue;
        const std::string now = testenv::ReadFile(client_ / e.name);
        const std::string& old = Named(v1, e.name).data;
        EXPECT_TRUE(now == e.data || (now == old && !old.empty()) || (old.empty() && !std::filesystem::exists(client_ / e.name)))
            << e.name;
    }
    const size_t before = server.ranges().size();

    // What a kill while an entry was being written leaves beside its target.
    testenv::WriteFile(client_ / "vmox" / "data" / "~vmox0.tmp", "part of f11");
    slow = false;
    EXPECT_EQ(Tool(), 0);
    ExpectTree(v2);
    // No temporary file of the killed run is left.
    for (const auto& f : std::filesystem::recursive_directory_iterator(client_)) {
        EXPECT_EQ(f.path().filename().string().find("~vmox"), std::string::npos) << f.path();
    }
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_EQ(Manifest().version, "1.0.0.9");
    const std::string f03Range = std::to_string(HeaderOffset(archive, "vmox/data/f03.bin")) + "-";
    const auto ranges = server.ranges();
    for (size_t i = before; i < ranges.size(); ++i) {
        EXPECT_NE(ranges[i].find(f03Range), 0u) << ranges[i];
        EXPECT_FALSE(ranges[i].empty()) << "the whole archive was downloaded";
    }
    // The tail and at most the entries not yet in place (f11, the readme with the new file).
    EXPECT_LE(ranges.size() - before, 3u);
}

// The tool: --verify finds the files missing and damaged, --repair fetches
// exactly them from the installed version's archive.
TEST_F(EntryUpdates, VerifyAndRepair) {
    const auto v1 = Client(1);
    const std::string archive = testenv::ZipBytes(v1);
    Publish("1.0.0.3", archive);
    ASSERT_EQ(Tool(), 0);
    EXPECT_EQ(Tool(L"--verify"), 0);

    std::filesystem::remove(client_ / "vmox" / "data" / "f05.bin");
    std::string damaged = Named(v1, "vmox/data/f07.bin").data;
    damaged[1000] = static_cast<char>(damaged[1000] ^ 0x20);
    testenv::WriteFile(client_ / "vmox" / "data" / "f07.bin", damaged);
    testenv::WriteFile(client_ / "vmox" / "readme.txt", "cut");
    const EntryUpdate::Check check = remote().Verify();
    EXPECT_TRUE(check.manifestRead);
    EXPECT_EQ(check.missing, std::vector<std::string>{"vmox/data/f05.bin"});
    EXPECT_EQ(check.damaged, (std::vector<std::string>{"vmox/data/f07.bin", "vmox/readme.txt"}));
    EXPECT_EQ(Tool(L"--verify"), 1);

    const size_t before = Statuses(SitePath() + "/game-1.0.0.3.zip").size();
    EXPECT_EQ(Tool(L"--repair"), 0);
    ExpectTree(v1);
    EXPECT_EQ(Tool(L"--verify"), 0);
    // The tail, f05, f07 (a whole file apart), the readme: ranges only.
    const auto statuses = Statuses(SitePath() + "/game-1.0.0.3.zip");
    EXPECT_EQ(std::vector<int>(statuses.begin() + before, statuses.end()), (std::vector<int>{206, 206, 206, 206}));

    // Without the installed version's archive, the repair fails.
    std::filesystem::remove(client_ / "vmox" / "data" / "f05.bin");
    std::filesystem::remove(site_ / "game-1.0.0.3.zip");
    EXPECT_EQ(Tool(L"--repair"), 1);
    EXPECT_FALSE(std::filesystem::exists(client_ / "vmox" / "data" / "f05.bin"));
}

// The launcher keeps an up-to-date client: a quick stat of each file finds
// the deleted and the cut one and puts them back before the ready state; a
// file the game rewrote at its size stays as the game left it. When the
// archive is gone, the launcher still gets ready.
TEST_F(EntryUpdates, QuickCheckOfAKeptClientRepairsMissingFiles) {
    const auto v1 = Client(1);
    InstallVersion1();
    const std::filesystem::path data = client_ / "vmox" / "data";
    std::filesystem::remove(data / "f05.bin");
    std::filesystem::resize_file(data / "f08.bin", 100);
    std::string rewritten = Named(v1, "vmox/data/f09.bin").data;
    rewritten[0] = static_cast<char>(rewritten[0] ^ 1);
    testenv::WriteFile(data / "f09.bin", rewritten);
    const size_t before = Statuses(SitePath() + "/game-1.0.0.3.zip").size();

    auto& window = Run();
    EXPECT_TRUE(window.IsReady());
    EXPECT_TRUE(window.Errors().empty());
    EXPECT_EQ(testenv::ReadFile(data / "f05.bin"), Named(v1, "vmox/data/f05.bin").data);
    EXPECT_EQ(testenv::ReadFile(data / "f08.bin"), Named(v1, "vmox/data/f08.bin").data);
    EXPECT_EQ(testenv::ReadFile(data / "f09.bin"), rewritten);
    const auto statuses = Statuses(SitePath() + "/game-1.0.0.3.zip");
    // The tail, f05, f08.
    EXPECT_EQ(std::vector<int>(statuses.begin() + before, statuses.end()), (std::vector<int>{206, 206, 206}));

    // Nothing missing: no request at all.
    EXPECT_TRUE(Run().IsReady());
    EXPECT_EQ(Statuses(SitePath() + "/game-1.0.0.3.zip").size(), statuses.size());

    // The archive is gone: logged, and ready as before.
    std::filesystem::remove(data / "f05.bin");
    std::filesystem::remove(site_ / "game-1.0.0.3.zip");
    auto& third = Run();
    EXPECT_TRUE(third.IsReady());
    EXPECT_TRUE(third.Errors().empty());
    EXPECT_FALSE(std::filesystem::exists(data / "f05.bin"));
}
