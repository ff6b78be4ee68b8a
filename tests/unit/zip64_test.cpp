// Zip64 archives: the ones real tools make (Info-ZIP `zip -fz`, bsdtar,
// Python's zipfile), hand-made ones whose every size and offset is a marker
// with its value in a Zip64 extra field, and one over 4 GiB (a hole in the
// file) with entries after the 4 GiB offset. Each is extracted on every path
// of the extraction: stored, inflated whole, and streamed.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install/archive_extraction.h"
#include "install/entry_writer.h"
#include "install/zip_directory.h"
#include "support/isolated_home.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

using testenv::Noise;
using testenv::TempDir;
using testenv::Text;
using testenv::Zip64Entry;

namespace {

constexpr uint64_t kBound = EntryWriter::WholeEntryBytes;

uint32_t FileCrc(const std::filesystem::path& path) { return testenv::Crc(testenv::ReadFile(path)); }

class Zip64 : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::IsolatedHome::Ensure();
        client_ = dir_.path() / "client";
        std::filesystem::create_directories(client_);
    }

    bool Extract(const std::filesystem::path& archive, unsigned workers) {
        ArchiveExtraction extraction(archive, client_, workers, nullptr);
        Zip::Directory directory;
        std::wstring why;
        if (!directory.OpenFile(archive, why)) {
            ADD_FAILURE() << "the directory does not open: " << std::string(why.begin(), why.end());
            return false;
        }
        return extraction.Run(directory);
    }

    // Extracts a fixture made by a real tool and checks every file and folder
    // of its manifest (name, size and CRC-32, as the tool's input had them).
    void ExtractFixture(const char* name) {
        const std::filesystem::path data =
            std::filesystem::path(testenv::Env("VMOX_TEST_SOURCE_DIR")) / "tests" / "data" / "zip64";
        const std::string manifest = testenv::ReadFile(data / "manifest.txt");
        ASSERT_FALSE(manifest.empty());
        for (unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(std::string(name) + ", workers " + std::to_string(workers));
            std::error_code ec;
            std::filesystem::remove_all(client_, ec);
            std::filesystem::create_directories(client_);
            ASSERT_TRUE(Extract(data / name, workers));
            std::istringstream lines(manifest);
            std::string line;
            unsigned files = 0;
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string entry, crc;
                uint64_t size = 0;
                fields >> entry;
                if (entry.back() == '/') {
                    EXPECT_TRUE(std::filesystem::is_directory(client_ / entry)) << entry;
                    continue;
                }
                fields >> size >> crc;
                ++files;
                EXPECT_EQ(std::filesystem::file_size(client_ / entry, ec), size) << entry;
                EXPECT_EQ(FileCrc(client_ / entry), std::stoul(crc, nullptr, 16)) << entry;
            }
            EXPECT_EQ(files, 5u);
        }
    }

    Zip64Entry Stored(const std::string& name, const std::string& bytes, uint64_t gap = 0) {
        return {name, 0, bytes, bytes.size(), testenv::Crc(bytes), gap};
    }
    Zip64Entry Deflated(const std::string& name, const std::string& bytes, uint64_t gap = 0) {
        return {name, 8, testenv::Deflated(bytes), bytes.size(), testenv::Crc(bytes), gap};
    }

    TempDir dir_;
    std::filesystem::path client_;
};

}  // namespace

// Info-ZIP's -fz: Zip64 fields on every entry, in the local headers and in the
// central directory; the first file entry is stored.
TEST_F(Zip64, ZipFz) { ExtractFixture("zip-fz.zip"); }

// bsdtar with Zip64 forced: data descriptors after the data, local sizes of zero.
TEST_F(Zip64, Bsdtar) { ExtractFixture("bsdtar-zip64.zip"); }

// Python's zipfile with force_zip64: Zip64 local headers, classic central directory.
TEST_F(Zip64, PythonForceZip64) { ExtractFixture("python-zip64.zip"); }

// Every size and offset a marker, in the local headers as in the central
// directory: stored, inflated whole and streamed entries, and a folder.
TEST_F(Zip64, MarkersEverywhere) {
    const std::string stored = Noise(70000, 1), whole = Text(kBound - 100, 2), streamed = Text(kBound + 5000, 3);
    const std::filesystem::path archive = dir_.path() / "markers.zip";
    ASSERT_TRUE(testenv::WriteZip64(archive, {Stored("stored.bin", stored), Stored("pack/", ""),
                                              Deflated("pack/whole.txt", whole), Deflated("pack/streamed.txt", streamed),
                                              Deflated("empty.txt", "")}));
    for (unsigned workers : {1u, 3u}) {
        ASSERT_TRUE(Extract(archive, workers));
        EXPECT_EQ(testenv::ReadFile(client_ / "stored.bin"), stored);
        EXPECT_EQ(testenv::ReadFile(client_ / "pack" / "whole.txt"), whole);
        EXPECT_EQ(testenv::ReadFile(client_ / "pack" / "streamed.txt"), streamed);
        EXPECT_TRUE(std::filesystem::exists(client_ / "empty.txt"));
    }
}

// Over 4 GiB in all, with entries after the 4 GiB offset (the hole before
// them costs no disk): their offsets fit only the Zip64 fields.
TEST_F(Zip64, EntriesAfterTheFourGigabyteOffset) {
    const std::string first = "before the hole\n", stored = Noise(50000, 4), whole = Text(300000, 5),
                      streamed = Text(kBound + 70000, 6);
    const std::filesystem::path archive = dir_.path() / "over4g.zip";
    const uint64_t hole = (uint64_t{1} << 32) + 12345;
    ASSERT_TRUE(testenv::WriteZip64(archive, {Stored("first.txt", first), Stored("late/", "", hole),
                                              Stored("late/stored.bin", stored), Deflated("late/whole.txt", whole),
                                              Deflated("late/streamed.txt", streamed)}));
    std::error_code ec;
    ASSERT_GT(std::filesystem::file_size(archive, ec), uint64_t{1} << 32);
    ASSERT_TRUE(Extract(archive, 2));
    EXPECT_EQ(testenv::ReadFile(client_ / "first.txt"), first);
    EXPECT_EQ(testenv::ReadFile(client_ / "late" / "stored.bin"), stored);
    EXPECT_EQ(testenv::ReadFile(client_ / "late" / "whole.txt"), whole);
    EXPECT_EQ(testenv::ReadFile(client_ / "late" / "streamed.txt"), streamed);
}

// A Zip64 field too short for the markers it stands for is refused, not read
// past; so is a local header whose Zip64 sizes differ from the directory's.
TEST_F(Zip64, DamagedZip64FieldsFailTheEntry) {
    const std::string bytes = Text(5000, 7);
    const std::filesystem::path archive = dir_.path() / "damaged.zip";
    ASSERT_TRUE(testenv::WriteZip64(archive, {Deflated("a.txt", bytes)}));
    std::string zip = testenv::ReadFile(archive);
    // The local header's Zip64 field says one byte more unpacked than the directory.
    const size_t local = zip.find(std::string("\x01\x00\x10\x00", 4));
    ASSERT_NE(local, std::string::npos);
    zip[local + 4] = static_cast<char>(zip[local + 4] + 1);
    testenv::WriteFile(archive, zip);
    EXPECT_FALSE(Extract(archive, 1));
    EXPECT_FALSE(std::filesystem::exists(client_ / "a.txt"));

    // The directory's Zip64 field cut to 16 bytes where three values are marked.
    ASSERT_TRUE(testenv::WriteZip64(archive, {Deflated("a.txt", bytes)}));
    zip = testenv::ReadFile(archive);
    const size_t central = zip.find(std::string("\x01\x00\x18\x00", 4));
    ASSERT_NE(central, std::string::npos);
    zip[central + 2] = 16;
    testenv::WriteFile(archive, zip);
    EXPECT_FALSE(Extract(archive, 1));
    EXPECT_FALSE(std::filesystem::exists(client_ / "a.txt"));
}

// Bytes before the archive (a self-extractor's stub) shift every offset it
// records; the entries come out as without them, with classic and Zip64 end
// records (whose locator then points short of the Zip64 one).
TEST_F(Zip64, BytesBeforeTheArchive) {
    const std::string bytes = Text(kBound + 10, 8);
    const std::filesystem::path classic = dir_.path() / "classic.zip", zip64 = dir_.path() / "zip64.zip";
    ASSERT_TRUE(testenv::WriteZip(classic, {{"a/", ""}, {"a/b.txt", bytes}, {"c.bin", "stored", 0, true}}));
    ASSERT_TRUE(testenv::WriteZip64(zip64, {Stored("a/", ""), Deflated("a/b.txt", bytes), Stored("c.bin", "stored")}));
    for (const auto& archive : {classic, zip64}) {
        SCOPED_TRACE(archive.filename().u8string());
        testenv::WriteFile(archive, std::string(1000, 'M') + testenv::ReadFile(archive));
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        ASSERT_TRUE(Extract(archive, 2));
        EXPECT_EQ(testenv::ReadFile(client_ / "a" / "b.txt"), bytes);
        EXPECT_EQ(testenv::ReadFile(client_ / "c.bin"), "stored");
    }
}
