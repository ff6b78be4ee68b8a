// The extraction's workers: entries on both sides of the whole-inflate bound,
// a failure in one worker, and many entries at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/logger.h"
#include "install/archive_extraction.h"
#include "install/entry_writer.h"
#include "os/path_text.h"
#include "os/text.h"
#include "support/isolated_home.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

using testenv::CraftedEntry;
using testenv::Noise;
using testenv::Text;
using testenv::TempDir;
using testenv::ZipEntry;

namespace {

constexpr uint64_t kBound = EntryWriter::WholeEntryBytes;

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::IsolatedHome::Ensure();
        client_ = dir_.path() / "client";
        std::filesystem::create_directories(client_);
        archive_ = dir_.path() / "vmox.zip";
    }

    // Extracts the archive on disk with this many workers; the percents land in percents_.
    bool Extract(unsigned workers) {
        percents_.clear();
        ArchiveExtraction extraction(archive_, client_, workers, [&](int percent) { percents_.push_back(percent); });
        Zip::Directory directory;
        std::wstring why;
        return directory.OpenFile(archive_, why) && extraction.Run(directory);
    }

    // Every file under the client folder whose name a worker's temporary file has.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> found;
        for (auto it = std::filesystem::recursive_directory_iterator(client_); it != decltype(it)(); ++it) {
            const std::string name = it->path().filename().u8string();
            if (name.rfind("~vmox", 0) == 0 && it->is_regular_file() && !expectedTemporaryNames_.count(name)) {
                found.push_back(it->path().u8string());
            }
        }
        return found;
    }

    TempDir dir_;
    std::filesystem::path client_;
    std::filesystem::path archive_;
    std::vector<int> percents_;
    std::set<std::string> expectedTemporaryNames_;
};

}  // namespace

// Entries just below and just above the size up to which an entry is inflated
// whole take different paths; both give the file, and on both a damaged
// entry fails and leaves nothing under its name.
TEST_F(Workers, EntriesOnBothSidesOfTheWholeInflateBound) {
    struct Row {
        const char* what;
        uint64_t size;
        bool noise;
        enum { Whole, WrongCrc, Short } damage;
    } rows[] = {
        {"text, bound - 1", kBound - 1, false, Row::Whole},
        {"text, exactly the bound", kBound, false, Row::Whole},
        {"text, bound + 1", kBound + 1, false, Row::Whole},
        {"noise, packed just above the bound", kBound - 16, true, Row::Whole},
        {"noise, half the bound", kBound / 2, true, Row::Whole},
        {"empty", 0, false, Row::Whole},
        {"text, bound - 1, wrong CRC", kBound - 1, false, Row::WrongCrc},
        {"text, bound + 1, wrong CRC", kBound + 1, false, Row::WrongCrc},
        {"text, bound - 1, fewer bytes than declared", kBound - 1, false, Row::Short},
        {"text, bound + 1, fewer bytes than declared", kBound + 1, false, Row::Short},
    };
    unsigned seed = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        const std::string bytes = row.noise ? Noise(row.size, seed) : Text(row.size, seed);
        ++seed;
        // Fewer bytes: the stream holds the first half of what the headers declare.
        const std::string packed = testenv::Deflated(row.damage == Row::Short ? bytes.substr(0, bytes.size() / 2) : bytes);
        const uint32_t crc = testenv::Crc(bytes) ^ (row.damage == Row::WrongCrc ? 0x1u : 0u);
        testenv::WriteFile(archive_, testenv::CraftZip({{"first.txt", 0, "ok", 2, testenv::Crc("ok")},
                                                        {"game.bin", 8, packed, static_cast<uint32_t>(row.size), crc},
                                                        {"last.txt", 0, "end", 3, testenv::Crc("end")}}));
        // One worker, so that "first.txt" is surely done when game.bin fails.
        const bool whole = row.damage == Row::Whole;
        EXPECT_EQ(Extract(1), whole);
        EXPECT_EQ(testenv::ReadFile(client_ / "first.txt"), "ok");
        if (whole) {
            EXPECT_EQ(testenv::ReadFile(client_ / "game.bin"), bytes);
            EXPECT_EQ(testenv::ReadFile(client_ / "last.txt"), "end");
            EXPECT_EQ(percents_, (std::vector<int>{33, 66, 100}));
        } else {
            EXPECT_FALSE(std::filesystem::exists(client_ / "game.bin"));
            EXPECT_FALSE(std::filesystem::exists(client_ / "last.txt"));
            EXPECT_EQ(percents_, std::vector<int>{33});
        }
        EXPECT_TRUE(TemporaryFiles().empty());
    }
}

// A damaged entry stops the other worker: it drops the large entry it is
// writing (or never begins it), takes up nothing after it, and no file is left
// cut under its real name. The large entry takes the other worker far longer
// than the damaged one takes to fail, so whichever worker gets which entry,
// nothing after the damaged one comes out.
TEST_F(Workers, AFailureInOneWorkerStopsTheRest) {
    std::vector<CraftedEntry> entries;
    auto add = [&](const std::string& name, const std::string& bytes, bool damaged) {
        entries.push_back({name, 8, testenv::Deflated(bytes), static_cast<uint32_t>(bytes.size()),
                           testenv::Crc(bytes) ^ (damaged ? 0x80u : 0u)});
    };
    add("damaged.bin", Text(50000, 1), true);
    add("large.bin", Text(48u << 20, 2), false);  // streamed
    for (unsigned i = 0; i < 100; ++i) add("after" + std::to_string(i) + ".txt", Text(3000, 100 + i), false);
    testenv::WriteFile(archive_, testenv::CraftZip(entries));
    testenv::WriteFile(client_ / "large.bin", "the earlier client's");

    EXPECT_FALSE(Extract(2));

    EXPECT_FALSE(std::filesystem::exists(client_ / "damaged.bin"));
    EXPECT_EQ(testenv::ReadFile(client_ / "large.bin"), "the earlier client's");
    for (size_t i = 2; i < entries.size(); ++i) EXPECT_FALSE(std::filesystem::exists(client_ / entries[i].name)) << i;
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(percents_.empty());
}

// Many entries on four workers, larger ones among them: one log line per
// entry in the archive's order, a percent that only rises, and every file
// whole. Entries of one name keep their order (the later one stays), and
// files named like a worker's temporary file, in the archive or left by an
// earlier client, come out as themselves.
TEST_F(Workers, ManyEntriesKeepTheArchivesOrder) {
    std::vector<ZipEntry> entries;
    std::map<std::string, std::string> expected;
    auto add = [&](const std::string& name, const std::string& bytes, bool stored = false) {
        entries.push_back({name, bytes, 0, stored});
        expected[name] = bytes;
    };
    for (unsigned folder = 0; folder < 6; ++folder) {
        const std::string dir = "pack" + std::to_string(folder) + "/";
        entries.push_back({dir, ""});
        for (unsigned i = 0; i < 60; ++i) {
            const unsigned seed = folder * 100 + i;
            const size_t size = 1000 + (seed * 7919) % 40000;
            add(dir + "file" + std::to_string(i) + ".dat", i % 3 == 0 ? Noise(size, seed) : Text(size, seed), i % 7 == 0);
        }
    }
    add("pack0/big.dat", Text(kBound + 4096, 900));
    add("pack1/~vmox0.tmp", Text(5000, 901));
    add("pack1/~VMOX1.TMP", Text(6000, 902));
    add("pack1/after.dat", Text(7000, 903));
    // The same file twice: a large first version, then a small one.
    add("pack2/same.dat", Text(kBound + 8192, 904));
    add("pack2/same.dat", Text(300, 905));
    add("pack3/big-noise.dat", Noise(kBound + 1, 906), true);
    ASSERT_TRUE(testenv::WriteZip(archive_, entries));
    expectedTemporaryNames_ = {"~vmox0.tmp", "~VMOX1.TMP", "~vmox1.tmp"};
    std::filesystem::create_directories(client_ / "pack4");
    testenv::WriteFile(client_ / "pack4" / "~vmox1.tmp", "the earlier client's");
    expected["pack4/~vmox1.tmp"] = "the earlier client's";

    const std::filesystem::path log = Logger::Instance().Path();
    std::error_code ec;
    const uintmax_t logStart = std::filesystem::exists(log) ? std::filesystem::file_size(log, ec) : 0;
    ASSERT_TRUE(Extract(4));

    for (const auto& [name, bytes] : expected) EXPECT_EQ(testenv::ReadFile(client_ / name), bytes) << name;
    EXPECT_TRUE(TemporaryFiles().empty());

    ASSERT_EQ(percents_.size(), entries.size());
    EXPECT_TRUE(std::is_sorted(percents_.begin(), percents_.end()));
    EXPECT_EQ(percents_.back(), 100);

    // The lines of this run, in the log's order.
    std::vector<std::string> logged;
    const std::string text = testenv::ReadFile(log).substr(static_cast<size_t>(logStart));
    const std::string tag = "[INFO][CGameRemoteConfig::OnUnzipFile::";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        const size_t begin = text.find("] ", at + tag.size()) + 2;
        std::string line = text.substr(begin, text.find('\n', begin) - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the Windows log ends lines with CR LF
        logged.push_back(line);
    }
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(os::ToUtf8(os::FromAnsi(e.name)));
    EXPECT_EQ(logged, names);
}

// An entry whose data runs on past the size its headers declare: stored
// bytes beyond the declared size, or a deflate stream that goes on after it,
// on both sides of the whole-inflate bound. With the CRC of all its data the
// entry is damaged: the run fails at it and nothing is left under its name.
// With the CRC of the declared part, at most the declared bytes ever reach
// the file: the entry either fails as damaged or gives exactly those bytes.
TEST_F(Workers, EntryWhoseDataRunsPastItsDeclaredSize) {
    struct Row {
        const char* what;
        uint16_t method;
        uint64_t declared;
        bool crcOfDeclaredPart;
    } rows[] = {
        {"stored, 1000 declared, 4000 stored", 0, 1000, false},
        {"deflated, 1000 declared, 4000 in the stream", 8, 1000, false},
        {"deflated, bound + 1 declared, twice that in the stream", 8, kBound + 1, false},
        {"stored, 1000 declared, CRC of the 1000", 0, 1000, true},
        {"deflated, 1000 declared, CRC of the 1000", 8, 1000, true},
        {"deflated, bound + 1 declared, CRC of those", 8, kBound + 1, true},
    };
    unsigned seed = 50;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        const std::string bytes = Text(static_cast<size_t>(row.declared) * 4, seed++);
        const std::string declaredPart = bytes.substr(0, static_cast<size_t>(row.declared));
        const uint32_t crc = testenv::Crc(row.crcOfDeclaredPart ? declaredPart : bytes);
        const std::string packed = row.method == 0 ? bytes : testenv::Deflated(bytes);
        testenv::WriteFile(archive_, testenv::CraftZip({{"first.txt", 0, "ok", 2, testenv::Crc("ok")},
                                                        {"game.bin", row.method, packed,
                                                         static_cast<uint32_t>(row.declared), crc},
                                                        {"last.txt", 0, "end", 3, testenv::Crc("end")}}));
        const bool extracted = Extract(1);
        EXPECT_EQ(testenv::ReadFile(client_ / "first.txt"), "ok");
        EXPECT_TRUE(TemporaryFiles().empty());
        if (!row.crcOfDeclaredPart) {
            EXPECT_FALSE(extracted);
            EXPECT_FALSE(std::filesystem::exists(client_ / "game.bin"));
            EXPECT_FALSE(std::filesystem::exists(client_ / "last.txt"));
            EXPECT_EQ(percents_, std::vector<int>{33});
        } else if (extracted) {
            // Read as its headers declare it (stored, or streamed above the bound).
            EXPECT_EQ(testenv::ReadFile(client_ / "game.bin"), declaredPart);
            EXPECT_EQ(testenv::ReadFile(client_ / "last.txt"), "end");
        } else {
            // Inflated whole, where the stream must end at the declared size.
            EXPECT_FALSE(std::filesystem::exists(client_ / "game.bin"));
            EXPECT_EQ(percents_, std::vector<int>{33});
        }
    }
}

namespace {

// The client folder as a listing: each file with its bytes, each folder with "/".
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) {
        const std::string name = it->path().lexically_relative(folder).generic_u8string();
        out[it->is_directory() ? name + "/" : name] = it->is_directory() ? "" : testenv::ReadFile(it->path());
    }
    return out;
}

}  // namespace

// Several workers leave what one leaves when an entry fails: a large entry
// that fails only at its end, while the other workers have long finished the
// small entries after it. None of those stays, an earlier client's file of
// their name is left as it was, and a folder made for them goes again.
TEST_F(Workers, AFailingLargeEntryLeavesWhatOneWorkerLeaves) {
    std::vector<CraftedEntry> entries;
    auto add = [&](const std::string& name, const std::string& bytes, bool damaged = false) {
        entries.push_back({name, 8, testenv::Deflated(bytes), static_cast<uint32_t>(bytes.size()),
                           testenv::Crc(bytes) ^ (damaged ? 0x40u : 0u)});
    };
    add("before.txt", Text(3000, 1));
    add("large.bin", Text(40u << 20, 2), true);  // streamed; its CRC fails at its end
    for (unsigned i = 0; i < 60; ++i) add("after" + std::to_string(i) + ".txt", Text(2000, 10 + i));
    entries.push_back({"later/", 0, "", 0, 0});
    add("later/inside.txt", Text(1000, 99));
    testenv::WriteFile(archive_, testenv::CraftZip(entries));

    auto earlierClient = [&] {
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        testenv::WriteFile(client_ / "large.bin", "the earlier client's large");
        testenv::WriteFile(client_ / "after7.txt", "the earlier client's after7");
    };
    earlierClient();
    EXPECT_FALSE(Extract(1));
    const auto serial = Snapshot(client_);
    EXPECT_EQ(serial, (std::map<std::string, std::string>{{"before.txt", Text(3000, 1)},
                                                          {"large.bin", "the earlier client's large"},
                                                          {"after7.txt", "the earlier client's after7"}}));
    earlierClient();
    EXPECT_FALSE(Extract(4));
    EXPECT_EQ(Snapshot(client_), serial);
    EXPECT_EQ(percents_, std::vector<int>{1});
}

// The file "d/x", then the folder "d/x/" with a file in it: written one after
// the other, the folder cannot be made where the file is, the file in it
// fails, and "d/x" stays. Several workers give the same, however long the file
// takes: the folder entry waits for it.
TEST_F(Workers, AFolderEntryWaitsForTheFileOfItsPath) {
    const std::string file = Text(6u << 20, 3);  // streamed, long enough to be in flight
    ASSERT_TRUE(testenv::WriteZip(archive_, {{"d/", ""}, {"d/x", file}, {"d/x/", ""}, {"d/x/f.txt", "inside"}}));
    EXPECT_FALSE(Extract(1));
    const auto serial = Snapshot(client_);
    EXPECT_EQ(serial, (std::map<std::string, std::string>{{"d/", ""}, {"d/x", file}}));
    for (int run = 0; run < 5; ++run) {
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        EXPECT_FALSE(Extract(4));
        EXPECT_EQ(Snapshot(client_), serial) << "run " << run;
    }
}

// Each failing entry has one ERROR line that names it and says why.
TEST_F(Workers, AFailingEntryLogsOneErrorLineWithTheReason) {
    const std::string bytes = Text(4000, 5);
    const std::string longName(300, 'n');  // longer than a file system takes for one name
    struct Row {
        const char* what;
        std::vector<CraftedEntry> entries;
        std::string name;
        std::string reason;
    } rows[] = {
        {"CRC", {{"crc.txt", 8, testenv::Deflated(bytes), 4000, testenv::Crc(bytes) ^ 1u}}, "crc.txt", "CRC"},
        {"size", {{"size.txt", 8, testenv::Deflated(bytes), 4100, testenv::Crc(bytes)}}, "size.txt", "size"},
        {"stored size", {{"stored.txt", 0, bytes, 4100, testenv::Crc(bytes)}}, "stored.txt", "size"},
        {"name", {{"../evil.txt", 0, "x", 1, testenv::Crc("x")}}, "../evil.txt", "refused"},
        {"folder", {{"none/a.txt", 0, "x", 1, testenv::Crc("x")}}, "none/a.txt", "folder"},
        {"write", {{longName, 0, "x", 1, testenv::Crc("x")}}, longName, "system error"},
    };
    const std::filesystem::path log = Logger::Instance().Path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testenv::WriteFile(archive_, testenv::CraftZip(row.entries));
        std::error_code ec;
        const uintmax_t start = std::filesystem::exists(log) ? std::filesystem::file_size(log, ec) : 0;
        EXPECT_FALSE(Extract(2));
        const std::string text = testenv::ReadFile(log).substr(static_cast<size_t>(start));
        std::vector<std::string> errors;
        for (size_t at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1)) {
            errors.push_back(text.substr(at, text.find('\n', at) - at));
        }
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_NE(errors[0].find(row.name), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(row.reason), std::string::npos) << errors[0];
        EXPECT_TRUE(TemporaryFiles().empty());
    }
}
