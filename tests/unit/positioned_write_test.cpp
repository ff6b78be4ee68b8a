// Positioned writes and the file's length through the OS port: writers at
// different offsets never meet at a shared position, and a pre-sized file
// keeps its length while it fills.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "os/file.h"
#include "support/test_env.h"

TEST(PositionedWrite, FillsAPreSizedFileOutOfOrder) {
    testenv::TempDir dir;
    const auto path = dir.path() / "pieces.bin";
    FILE* f = os::OpenFile(path, "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(os::SetFileLength(f, 12));
    EXPECT_EQ(os::FileLength(f), 12);
    EXPECT_TRUE(os::WriteAt(f, 8, "IJKL", 4));
    EXPECT_TRUE(os::WriteAt(f, 0, "ABCD", 4));
    EXPECT_TRUE(os::WriteAt(f, 4, "EFGH", 4));
    EXPECT_EQ(os::FileLength(f), 12);
    // Past the end grows the file; a shorter length cuts it.
    EXPECT_TRUE(os::WriteAt(f, 14, "Z", 1));
    EXPECT_EQ(os::FileLength(f), 15);
    ASSERT_TRUE(os::SetFileLength(f, 10));
    std::fclose(f);
    EXPECT_EQ(testenv::ReadFile(path), "ABCDEFGHIJ");
}

TEST(PositionedWrite, OffsetsBeyondFourGigabytes) {
    testenv::TempDir dir;
    const auto path = dir.path() / "sparse.bin";
    FILE* f = os::OpenFile(path, "w+b");
    ASSERT_NE(f, nullptr);
    const uint64_t far = (uint64_t{1} << 32) + 3;  // needs the 64-bit offset, also in the 32-bit build
    if (!os::SetFileLength(f, far + 1)) {
        std::fclose(f);
        GTEST_SKIP() << "the file system here takes no sparse file of 4 GiB";
    }
    EXPECT_TRUE(os::WriteAt(f, far, "x", 1));
    EXPECT_EQ(os::FileLength(f), static_cast<int64_t>(far + 1));
    char back = 0;
    EXPECT_TRUE(os::ReadAt(f, far, &back, 1));
    EXPECT_EQ(back, 'x');
    EXPECT_TRUE(os::SetFileLength(f, 0));
    std::fclose(f);
}
