/*
 * Tests the download's resume record: the key=value text Format writes, the rules ReadValue uses
 * to find one value in a file, WriteFileAtomically's replacement of the file, and
 * DownloadResumeState's reset.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/break_point.h"
#include "support/test_env.h"

using testenv::TempDir;

TEST(BreakPoint, FileFormat) {
    // Format writes the dotted version, then offset and total size, each line ending in a line
    // feed; the second case shows a negative offset and a total beyond 32 bits written as is.
    EXPECT_EQ(BreakPoint::Format(LocalClientVersion{1, 2, 0, 7}, 512, 2048),
              "downloadVersion=1.2.0.7\noffset=512\ntotalSize=2048\n");
    EXPECT_EQ(BreakPoint::Format(LocalClientVersion{}, -1, 5000000000LL),
              "downloadVersion=0.0.0.0\noffset=-1\ntotalSize=5000000000\n");
}

TEST(BreakPoint, ReadingRules) {
    // "k=" plus 97 characters makes a 99-character line, which is still read; line100 makes 100,
    // the length at which reading stops, so the key on the next line is never found.
    const std::string line99(99 - 2, 'x');   // "k=" + 97 characters
    const std::string line100(100 - 2, 'x');
    struct Case {
        const char* name;
        std::string content;
        const char* key;
        const char* expected;
    } cases[] = {
        {"plain", "downloadVersion=1.2.0.7\noffset=512\ntotalSize=2048\n", "offset", "512"},
        {"CRLF line ends", "offset=512\r\ntotalSize=2048\r\n", "totalSize", "2048"},
        {"last line without line feed", "offset=512\ntotalSize=2048", "totalSize", "2048"},
        {"first match wins", "offset=1\noffset=2\n", "offset", "1"},
        {"keys are case-sensitive", "Offset=1\n", "offset", ""},
        {"value keeps further equals signs", "offset=1=2\n", "offset", "1=2"},
        {"missing key", "offset=1\n", "totalSize", ""},
        {"99-character line is read", "k=" + line99 + "\noffset=7\n", "offset", "7"},
        {"99-character line with CRLF is read", "k=" + line99 + "\r\noffset=7\n", "offset", "7"},
        {"longer line ends the reading", "k=" + line100 + "\noffset=7\n", "offset", ""},
        {"letters stay text", "offset=abc\n", "offset", "abc"},
    };
    // Every case rewrites the same file name in one temporary folder, so each read sees only that
    // case's content.
    TempDir dir;
    for (const Case& c : cases) {
        auto file = dir.path() / "tempdownload.dat";
        testenv::WriteFile(file, c.content);
        EXPECT_EQ(BreakPoint::ReadValue(file, c.key), c.expected) << c.name;
    }
    // A missing file reads as an empty value, the same as a missing key.
    EXPECT_EQ(BreakPoint::ReadValue(dir.path() / "missing.dat", "offset"), "");
}

TEST(BreakPoint, AtomicWriteReplacesTheFile) {
    TempDir dir;
    auto file = dir.path() / "tempdownload.dat";
    ASSERT_TRUE(BreakPoint::WriteFileAtomically(file, "offset=1\n"));
    ASSERT_TRUE(BreakPoint::WriteFileAtomically(file, "offset=2\n"));
    EXPECT_EQ(testenv::ReadFile(file), "offset=2\n");
    // No staging file with the .tmp suffix is left beside the target after a successful write.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tempdownload.dat.tmp"));
    // A target whose folder does not exist makes the write fail instead of creating the folders.
    EXPECT_FALSE(BreakPoint::WriteFileAtomically(dir.path() / "no" / "such" / "dir" / "f.dat", "x"));
}

TEST(BreakPoint, ResumeStateIsWholeAndResettable) {
    DownloadResumeState s;
    // Read from another thread without a lock: a 64-bit offset on a 32-bit
    // build must still be one atomic load.
    EXPECT_TRUE(s.resumeOffset.is_lock_free());
    s.resumeOffset = 5000000000LL;
    s.setDownloadVersion(LocalClientVersion{1, 0, 0, 9});
    // Reset must clear both the offset and the download version, which the next two checks
    // confirm.
    s.Reset();
    EXPECT_EQ(s.resumeOffset.load(), 0);
    EXPECT_TRUE(s.downloadVersion() == LocalClientVersion{});
}
