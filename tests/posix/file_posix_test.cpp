// Files the launcher writes on Linux: closed on exec, so that processes
// started meanwhile by another thread (WebKit's) never hold them open, and
// the copy of a file over another.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "os/file.h"
#include "support/test_env.h"

using testenv::TempDir;

TEST(FilePosix, StreamsAreClosedOnExec) {
    TempDir dir;
    for (const char* mode : {"wb", "rb", "ab", "w+"}) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(os::OpenFile(dir.path() / "file.bin", mode), &std::fclose);
        ASSERT_NE(f, nullptr) << mode;
        EXPECT_TRUE(fcntl(fileno(f.get()), F_GETFD) & FD_CLOEXEC) << mode;
    }
}

TEST(FilePosix, CopyReplacesTheTargetWithTheSourcesBytesAndMode) {
    TempDir dir;
    const auto source = dir.path() / "launcher";
    const auto target = dir.path() / "copy";
    testenv::WriteFile(source, std::string(200000, 'L'));
    chmod(source.c_str(), 0755);
    testenv::WriteFile(target, "an older, longer copy of something else entirely");
    chmod(target.c_str(), 0600);

    std::error_code ec;
    ASSERT_TRUE(os::CopyFileOver(source, target, ec)) << ec.message();
    EXPECT_EQ(testenv::ReadFile(target), std::string(200000, 'L'));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Onto itself (a launcher started from its own copy): refused, unchanged.
    EXPECT_FALSE(os::CopyFileOver(source, source, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(testenv::ReadFile(source), std::string(200000, 'L'));
    EXPECT_FALSE(os::CopyFileOver(dir.path() / "missing", target, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}
