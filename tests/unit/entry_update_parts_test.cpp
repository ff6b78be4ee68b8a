// The parts of the entry-level update on their own: the archive's directory
// read through ranges (and refused when it lies), the plan of the ranges,
// the manifest's file format, and entries fetched and put in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "install/client_manifest.h"
#include "install/client_scan.h"
#include "install/entry_patch.h"
#include "install/remote_directory.h"
#include "os/text.h"
#include "support/isolated_home.h"
#include "support/memory_range_fetch.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

using testenv::MemoryRangeFetch;
using testenv::Noise;

namespace {

// Builds a test client: the folder entry, then files vmox/f0000.bin upward, then readme.txt last.
// With n files there are n+2 entries and readme sits at index n+1, so Client(30) puts it at 31.
// File i has bytes+i bytes of noise seeded with i+seed, so sizes and contents differ from file to
// file.
std::vector<testenv::ZipEntry> Client(size_t files, uint32_t seed = 1, size_t bytes = 2000) {
    std::vector<testenv::ZipEntry> entries{{"vmox/", ""}};
    for (size_t i = 0; i < files; ++i) {
        char name[64];
        // Zero padding to four digits makes index 7 vmox/f0007.bin and keeps the names sorting in
        // index order.
        std::snprintf(name, sizeof name, "vmox/f%04zu.bin", i);
        entries.push_back({name, Noise(bytes + i, static_cast<uint32_t>(i + seed))});
    }
    entries.push_back({"vmox/readme.txt", "client"});
    return entries;
}

// Writes v little-endian, as ZIP stores its numbers; the caller must keep at+4 within the string.
void Put32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Little-endian 16-bit store, used for the end record's entry counts.
void Put16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
}
uint32_t Get32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Reading from the highest byte down and shifting left assembles little-endian: bytes 01 02 03
    // 04 give 0x04030201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The archive with its end record (no comment) and directory edited.
std::string Edited(std::string zip, const std::function<void(std::string&, size_t end, size_t directory)>& edit) {
    // With no archive comment, the end-of-central-directory record is the last 22 bytes; its field
    // at 16 holds the directory's start, which is handed to the edit.
    const size_t end = zip.size() - 22;
    edit(zip, end, Get32(zip, end + 16));
    return zip;
}

}  // namespace

TEST(RemoteDirectoryRead, ReadsTheDirectoryThroughRanges) {
    const struct {
        const char* name;
        size_t files;
        bool refuseSuffix;
        // Expected number of range requests: one for the tail, plus one when suffix ranges are
        // refused or the directory outgrows the tail.
        size_t requests;  // the tail, and the rest of a large directory
    } cases[] = {
        {"small directory, one range", 20, false, 1},
        {"suffix ranges refused: the range at the known length", 20, true, 2},
        {"directory larger than the tail: one more range", 6000, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of 100 bytes keep archives small; only the 6000-file directory is too large for
        // the first tail read.
        const std::string zip = testenv::ZipBytes(Client(c.files, 1, 100));
        MemoryRangeFetch fetch(zip);
        fetch.refuseSuffix = c.refuseSuffix;
        RemoteDirectory directory;
        std::wstring why;
        ASSERT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Read) << os::ToUtf8(why);
        EXPECT_EQ(fetch.Requests(), c.requests) << testing::PrintToString(fetch.asked);
        // Two more than the file count: the folder entry and readme.txt.
        ASSERT_EQ(directory.entries().size(), c.files + 2);
        EXPECT_EQ(directory.archiveSize(), zip.size());
        // Spans cover the data from the first header to the directory, in order.
        uint64_t at = 0;
        for (size_t i = 0; i < directory.entries().size(); ++i) {
            const ByteRange span = directory.Span(i);
            // Each span must start where the previous one ended, so the spans tile the data with
            // no gap or overlap.
            EXPECT_EQ(span.offset, at);
            at += span.length;
        }
        EXPECT_EQ(at, directory.directoryOffset());
        // The bytes fetched for the directory may exceed the directory-to-end length by at most
        // one tail read.
        EXPECT_LE(directory.directoryBytes(), zip.size() - directory.directoryOffset() + RemoteDirectory::TailBytes);
    }
}

TEST(RemoteDirectoryRead, RefusedWhenTheServerDoesNotDoRanges) {
    MemoryRangeFetch fetch(testenv::ZipBytes(Client(3)));
    // With ranges refused outright, Read reports Refused, which is distinct from the Unusable
    // result for an archive that lies.
    fetch.refuseAll = true;
    RemoteDirectory directory;
    std::wstring why;
    EXPECT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Refused);
}

TEST(RemoteDirectoryRead, ADirectoryThatLiesIsUnusable) {
    const std::string zip = testenv::ZipBytes(Client(20));
    // Client(20) yields 22 entries: the folder, twenty files and readme.txt.
    const uint32_t count = 22;
    const struct {
        const char* name;
        std::function<void(std::string&, size_t, size_t)> edit;
    } cases[] = {
        {"an entry's offset past the end of the file",
         [](std::string& z, size_t, size_t dir) { Put32(z, dir + 42, 0x7fffff00u); }},
        {"an entry's offset inside the directory",
         [](std::string& z, size_t, size_t dir) { Put32(z, dir + 42, static_cast<uint32_t>(dir + 4)); }},
        {"an entry's packed size running into the directory",
         [](std::string& z, size_t, size_t dir) { Put32(z, dir + 20, static_cast<uint32_t>(dir)); }},
        {"more entries declared than records",
         [count](std::string& z, size_t end, size_t) {
             // Both the on-disk and total counts are raised together, so only their disagreement
             // with the records is at fault.
             Put16(z, end + 8, count + 1);
             Put16(z, end + 10, count + 1);
         }},
        {"more entries declared than the directory can hold",
         [](std::string& z, size_t end, size_t) {
             // A count this large cannot fit at 46 bytes per record within the directory's
             // declared size.
             Put16(z, end + 8, 0xfff0);
             Put16(z, end + 10, 0xfff0);
         }},
        {"the directory said to lie past the end record",
         [](std::string& z, size_t end, size_t) { Put32(z, end + 12, static_cast<uint32_t>(z.size())); }},
        {"two entries at one offset",
         [](std::string& z, size_t, size_t dir) {
             // The second record (after "vmox/") points at the first entry's header.
             const size_t second = dir + 46 + 5;
             // The first local header sits at offset 0, so two records now claim the same header.
             Put32(z, second + 42, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Edited takes the archive by value, so each case starts again from the unedited bytes.
        MemoryRangeFetch fetch(Edited(zip, c.edit));
        RemoteDirectory directory;
        std::wstring why;
        EXPECT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Unusable);
        EXPECT_FALSE(why.empty());
        // A refused directory gives a reason and keeps no entries from before the fault was found.
        EXPECT_TRUE(directory.entries().empty());
    }
    // The unedited archive reads: the cases fail for what they change.
    MemoryRangeFetch fetch(zip);
    RemoteDirectory directory;
    std::wstring why;
    EXPECT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Read);
    EXPECT_EQ(directory.entries().size(), count);
}

TEST(RemoteDirectoryRead, Zip64Archive) {
    testenv::IsolatedHome::Ensure();
    testenv::TempDir dir;
    const std::string a = Noise(5000, 3), b = "second";
    ASSERT_TRUE(testenv::WriteZip64(dir.path() / "z.zip", {{"a.bin", 0, a, a.size(), testenv::Crc(a)},
                                                          {"b.txt", 0, b, b.size(), testenv::Crc(b)}}));
    MemoryRangeFetch fetch(testenv::ReadFile(dir.path() / "z.zip"));
    RemoteDirectory directory;
    std::wstring why;
    ASSERT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Read) << os::ToUtf8(why);
    ASSERT_EQ(directory.entries().size(), 2u);
    // size is the unpacked length, 5000 for a.
    EXPECT_EQ(directory.entries()[0].size, a.size());
    EXPECT_EQ(directory.entries()[1].name, "b.txt");
}

TEST(EntryPatchPlan, MergesNearbyEntriesUpToTheGroupSize) {
    // Forty files of about 4000 bytes each put entries 2 to 5 close together and entry 30 far from
    // them.
    const std::string zip = testenv::ZipBytes(Client(40, 1, 4000));
    MemoryRangeFetch fetch(zip);
    RemoteDirectory directory;
    std::wstring why;
    ASSERT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Read);
    // Entries 2, 3 and 5 lie within a few KB of each other: one request;
    // entry 30 is far (more than MergeGap) from them: one more.
    auto plan = EntryPatch::Plan(directory, {5, 3, 30, 2, 3});
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].entries, (std::vector<size_t>{2, 3, 5}));
    EXPECT_EQ(plan[0].range.offset, directory.Span(2).offset);
    // The merged range runs from entry 2's start to entry 5's end, so it also carries entry 4,
    // which was not asked for.
    EXPECT_EQ(plan[0].range.offset + plan[0].range.length, directory.Span(5).offset + directory.Span(5).length);
    EXPECT_EQ(plan[1].entries, (std::vector<size_t>{30}));
    EXPECT_EQ(plan[1].range.offset, directory.Span(30).offset);
    EXPECT_EQ(plan[1].range.length, directory.Span(30).length);
    // Bytes sums the plan's range lengths, so bytes of unwanted entries inside a merged range
    // count too.
    EXPECT_EQ(EntryPatch::Bytes(plan), plan[0].range.length + plan[1].range.length);
    // An empty wish list plans no request.
    EXPECT_TRUE(EntryPatch::Plan(directory, {}).empty());
}

TEST(ClientManifestFile, WritesAndReadsBack) {
    testenv::IsolatedHome::Ensure();
    testenv::TempDir dir;
    ClientManifest m;
    m.version = "1.0.0.9";
    // The rows cover a large size, a negative time, a name with a space, a percent sign and a
    // newline, and a non-ASCII name.
    m.files = {{"vmox/game.bin", 3145728, 0xdeadbeef, 1234567890123456789LL},
               {"vmox/with space%and\nnewline.txt", 0, 0, -5},
               {"vmox/\xe4\xb8\xad.txt", 7, 0x1, 0}};
    ASSERT_TRUE(m.Save(dir.path() / "m.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.txt.tmp"));
    const std::string text = testenv::ReadFile(dir.path() / "m.txt");
    // The first line names the format and its number, 1.
    EXPECT_EQ(text.substr(0, text.find('\n')), "vmox-client-manifest 1");
    // A file line holds the decimal size, the CRC as eight lowercase hex digits, the time, and the
    // name last.
    EXPECT_NE(text.find("file 3145728 deadbeef 1234567890123456789 vmox/game.bin\n"), std::string::npos) << text;
    // Space, percent and newline are percent-escaped, so the name stays on one line as the last
    // field.
    EXPECT_NE(text.find("vmox/with%20space%25and%0Anewline.txt"), std::string::npos) << text;
    ClientManifest back;
    std::wstring why;
    ASSERT_TRUE(back.Load(dir.path() / "m.txt", why)) << os::ToUtf8(why);
    EXPECT_EQ(back.version, m.version);
    ASSERT_EQ(back.files.size(), m.files.size());
    for (size_t i = 0; i < m.files.size(); ++i) {
        EXPECT_EQ(back.files[i].name, m.files[i].name);
        EXPECT_EQ(back.files[i].size, m.files[i].size);
        EXPECT_EQ(back.files[i].crc, m.files[i].crc);
        EXPECT_EQ(back.files[i].modified, m.files[i].modified);
    }
}

TEST(ClientManifestFile, RefusesWhatDoesNotParse) {
    const std::string head = "vmox-client-manifest 1\nversion 1\n";
    const char* bad[] = {
        "",
        "vmox-client-manifest 2\nversion 1\n",
        "vmox-client-manifest 1\n",                              // no version
        "vmox-client-manifest 1\nfile 1 00000000 0 a\n",        // a file before the version
        "file x 00000000 0 a\n",
        "file 1 0000000 0 a\n",                                  // 7 hex digits
        "file 1 0000000g 0 a\n",
        "file 1 00000000 0\n",                                   // no name
        "file 1 00000000 0 \n",                                  // empty name
        "file 1 00000000 0 a%2\n",                               // cut escape
        "file 1 00000000 0 a%zz\n",
        "file -1 00000000 0 a\n",
        "file 99999999999999999999999 00000000 0 a\n",
        "entry 1 00000000 0 a\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        ClientManifest m;
        std::wstring why;
        // Lines starting with file or entry get the valid head prepended, so only that line is at
        // fault; other texts are whole documents.
        const std::string whole = std::strncmp(text, "file", 4) == 0 || std::strncmp(text, "entry", 5) == 0
                                      ? head + text
                                      : std::string(text);
        EXPECT_FALSE(m.Parse(whole, why));
        EXPECT_FALSE(why.empty());
        // A failed parse leaves no files, even when earlier lines parsed.
        EXPECT_TRUE(m.files.empty());
    }
    ClientManifest m;
    std::wstring why;
    // Uppercase hex is accepted in the CRC.
    EXPECT_TRUE(m.Parse(head + "file 1 0000000A 0 a\n", why)) << os::ToUtf8(why);
}

class EntryPatchPut : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder with client/vmox already created for entries to land
    // in.
    void SetUp() override {
        testenv::IsolatedHome::Ensure();
        client_ = dir_.path() / "client";
        std::filesystem::create_directories(client_ / "vmox");
    }
    testenv::TempDir dir_;
    std::filesystem::path client_;
};

TEST_F(EntryPatchPut, PutsTheChosenEntriesInPlace) {
    const auto entries = Client(30, 50);
    MemoryRangeFetch fetch(testenv::ZipBytes(entries));
    RemoteDirectory directory;
    std::wstring why;
    ASSERT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Read);
    std::atomic<bool> stop{false};
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    EntryPatch patch(client_, dir_.path() / "work.part", fetch, stop,
                     [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
    // Indices 4, 5 and 20 are f0003, f0004 and f0019, since index 0 is the folder entry.
    const std::vector<size_t> wanted{4, 5, 20, 31};  // 31: readme.txt
    const auto plan = EntryPatch::Plan(directory, wanted);
    ASSERT_EQ(patch.Put(directory, plan, why), EntryPatch::Result::Done) << os::ToUtf8(why);
    for (size_t i : wanted) {
        const auto& e = directory.entries()[i];
        EXPECT_EQ(testenv::ReadFile(client_ / e.name), entries[i].data) << e.name;
    }
    // Index 1, f0000.bin, was not asked for, so nothing writes it.
    EXPECT_FALSE(std::filesystem::exists(client_ / "vmox" / "f0000.bin"));
    // The work file passed to the patch is gone once Put finishes.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "work.part"));
    ASSERT_FALSE(progress.empty());
    // The last progress call reports the planned bytes as both done and total.
    EXPECT_EQ(progress.back().first, EntryPatch::Bytes(plan));
    EXPECT_EQ(progress.back().second, EntryPatch::Bytes(plan));
    // Apart from the directory's bytes, exactly the planned bytes were received, so no range was
    // fetched twice.
    EXPECT_EQ(fetch.BytesReceived() - directory.directoryBytes(), EntryPatch::Bytes(plan));
}

TEST_F(EntryPatchPut, AnEntryWhoseBytesDoNotMatchTheDirectoryLeavesTheOldFile) {
    auto entries = Client(3, 50);
    std::string zip = testenv::ZipBytes(entries);
    MemoryRangeFetch reader(zip);
    RemoteDirectory directory;
    std::wstring why;
    ASSERT_EQ(directory.Read(reader, why), RemoteDirectory::Result::Read);
    // The entry's packed bytes changed after the directory was read.
    const Zip::Entry& e = directory.entries()[2];
    // Skips the fixed 30-byte local header and the name, then 10 bytes more, to land inside the
    // packed data when the header carries no extra field.
    const size_t data = e.headerOffset + 30 + e.name.size() + 10;
    zip[data] = static_cast<char>(zip[data] ^ 0x55);
    // The directory came from the unedited bytes through reader, while the patch fetches the
    // edited ones, so the entry no longer matches what the directory recorded.
    MemoryRangeFetch fetch(zip);
    testenv::WriteFile(client_ / e.name, "old");
    std::atomic<bool> stop{false};
    EntryPatch patch(client_, dir_.path() / "work.part", fetch, stop, nullptr);
    EXPECT_EQ(patch.Put(directory, EntryPatch::Plan(directory, {2}), why), EntryPatch::Result::BadEntry);
    // The reason names the failing entry, here f0001.bin at index 2.
    EXPECT_NE(os::ToUtf8(why).find("vmox/f0001.bin"), std::string::npos) << os::ToUtf8(why);
    EXPECT_EQ(testenv::ReadFile(client_ / e.name), "old");
    for (const auto& f : std::filesystem::directory_iterator(client_ / "vmox")) {
        // No file whose name contains ~vmox is left in the folder after the failure.
        EXPECT_EQ(f.path().filename().string().find("~vmox"), std::string::npos) << f.path();
    }
}

TEST_F(EntryPatchPut, ScanFindsWhatIsInPlace) {
    const auto entries = Client(6, 9);
    MemoryRangeFetch fetch(testenv::ZipBytes(entries));
    RemoteDirectory directory;
    std::wstring why;
    ASSERT_EQ(directory.Read(fetch, why), RemoteDirectory::Result::Read);
    // f0000 right, f0001 missing, f0002 same size other bytes, f0003 cut, others right.
    for (size_t i = 1; i < entries.size(); ++i) testenv::WriteFile(client_ / entries[i].name, entries[i].data);
    std::filesystem::remove(client_ / entries[2].name);
    std::string other = entries[3].data;
    other[0] = static_cast<char>(other[0] ^ 1);
    testenv::WriteFile(client_ / entries[3].name, other);
    testenv::WriteFile(client_ / entries[4].name, entries[4].data.substr(1));
    std::atomic<bool> stop{false};
    ClientScan scan(client_, stop);
    // Passing no manifest makes every file of the right size be read and checked.
    const std::vector<bool> present = scan.Present(directory.entries(), nullptr);
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(present[i], i != 2 && i != 3 && i != 4) << entries[i].name;
    }
    // Without a manifest every file of the right size is read.
    EXPECT_EQ(scan.filesRead(), entries.size() - 1 - 2);

    // With a manifest that recorded the files' times, none is read, and the
    // manifest's CRC counts: a file changed behind the recorded time is
    // taken for the recorded one (the quick check's bargain).
    ClientManifest m;
    for (size_t i = 1; i < entries.size(); ++i) {
        // The manifest records the archive's size and CRC for each file, not those of the copy on
        // disk.
        ManifestFile f{entries[i].name, entries[i].data.size(), testenv::Crc(entries[i].data), 0};
        // Takes the time from the file on disk, so the quick check finds the recorded times
        // unchanged.
        ClientManifest::ModifiedTime(client_ / entries[i].name, f.modified);
        m.files.push_back(f);
    }
    const std::vector<bool> quick = scan.Present(directory.entries(), &m);
    EXPECT_EQ(scan.filesRead(), 0u);
    EXPECT_TRUE(quick[3]);  // same size and time as recorded
    EXPECT_FALSE(quick[2]);
    EXPECT_FALSE(quick[4]);

    // The stat check sees the missing and the cut file, not the changed one;
    // the full check sees all three.
    const std::vector<size_t> lost = scan.MissingOrCut(m);
    // These indices count into m.files, which starts at entries[1]: 1 and 3 are entries 2 and 4,
    // the missing and the cut file.
    EXPECT_EQ(lost, (std::vector<size_t>{1, 3}));
    EXPECT_EQ(scan.Damaged(m), (std::vector<size_t>{1, 2, 3}));
}
