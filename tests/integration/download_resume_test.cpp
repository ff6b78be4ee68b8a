// What the download does with the archive already on disk: one that fails
// its checksum, a resume answered from another byte, resume data that claims
// more than the archive holds, and an old archive that cannot be deleted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "install/sha256.h"
#include "integration/fault_http_server.h"
#include "integration/install_fixture.h"

// After the sockets header that the test server brings in.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace install_test;
using fault_test::Exchange;
using fault_test::FaultHttpServer;

namespace {

const std::string& Archive() {
    static const std::string archive = GameArchive("1.0.0.9");
    return archive;
}
int64_t Size() { return static_cast<int64_t>(Archive().size()); }
int64_t Half() { return Size() / 2; }
std::string N(int64_t n) { return std::to_string(n); }

std::string Sha256Hex(const std::string& bytes) {
    Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

// A 206 that carries the archive's bytes from `from` on, whatever was asked.
void AnswerFrom(Exchange& ex, int64_t from) {
    const std::string& body = Archive();
    ex.Head("206 Partial Content", "Content-Type: application/zip\r\nContent-Length: " + N(Size() - from) +
                                       "\r\nContent-Range: bytes " + N(from) + "-" + N(Size() - 1) + "/" + N(Size()) +
                                       "\r\n");
    ex.Send(body.data() + from, static_cast<size_t>(Size() - from));
}

}  // namespace

// With a checksum in the configuration, the bytes of an archive on disk
// decide whether it is extracted: one that does not match is fetched again,
// even when it is a valid zip that would extract.
TEST_F(InstallRun, ArchiveOnDiskIsCheckedAgainstClientSha256) {
    const std::string other = GameArchive("1.0.0.8");
    const std::string digest = Sha256Hex(Archive());
    std::string shouting;
    for (char c : digest) shouting += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    const struct {
        const char* name;
        const std::string* onDisk;
        int64_t offset;  // saved offset; the total is the archive's size
        std::string checksum;
        std::vector<int> requests;
    } rows[] = {
        {"the archive itself: extracted, no request", &Archive(), Size(), digest, {}},
        {"digest in capitals, with blanks", &Archive(), Size(), " " + shouting + "\t", {}},
        {"another valid zip, saved as complete", &other, Size(), digest, {200}},
        {"another valid zip, no resume data", &other, 0, digest, {200}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        const std::string file = "game-" + unique_ + std::to_string(&row - rows) + ".zip";
        PublishArchive(Archive(), file);
        PublishConfig(Config(SiteUrl() + "/" + file, "1.0.0.3", "ClientSha256=" + row.checksum + "\n"));
        testenv::WriteFile(install_ / "vmox.zip", *row.onDisk);
        WriteBreakPoint("1.0.0.9", row.offset, Size());

        auto& window = Run();
        EXPECT_TRUE(window.IsReady());
        EXPECT_TRUE(window.Errors().empty());
        EXPECT_EQ(Statuses(SitePath() + "/" + file), row.requests);
        EXPECT_EQ(InstalledReadme(), "client 1.0.0.9");
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
        EXPECT_FALSE(ArchiveOnDisk());
    }
}

// A resume asks for the bytes from the end of the archive on disk. A 206 that
// starts anywhere else cannot be joined to it: the archive is fetched whole.
// When even the whole request is answered from another byte, the download
// fails and starts afresh next time.
TEST_F(InstallRun, PartialAnswerFromAnotherByteIsNotJoined) {
    const struct {
        const char* name;
        int64_t rangedFrom;   // where the answer to the resume starts
        int64_t wholeFrom;    // where the answer to a request without a range starts (0: a 200)
        bool ready;
        std::vector<std::string> ranges;
    } rows[] = {
        {"from the end of the archive on disk", Half(), 0, true, {N(Half()) + "-"}},
        {"from the archive's start", 0, 0, true, {N(Half()) + "-", ""}},
        {"1000 bytes before the end on disk", Half() - 1000, 0, true, {N(Half()) + "-", ""}},
        {"1000 bytes past the end on disk", Half() + 1000, 0, true, {N(Half()) + "-", ""}},
        {"every answer from another byte", Half() + 1000, 1000, false, {N(Half()) + "-", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        FaultHttpServer server([&row](Exchange& ex) {
            if (!ex.range().empty()) return AnswerFrom(ex, row.rangedFrom);
            if (row.wholeFrom > 0) return AnswerFrom(ex, row.wholeFrom);
            ex.AnswerWhole(Archive());
        });
        PublishConfig(Config(server.BaseUrl() + "/game.zip"));
        testenv::WriteFile(install_ / "vmox.zip", Archive().substr(0, static_cast<size_t>(Half())));
        WriteBreakPoint("1.0.0.9", Half(), Size());

        auto& window = Run();
        EXPECT_EQ(server.ranges(), row.ranges);
        EXPECT_EQ(window.IsReady(), row.ready);
        if (row.ready) {
            EXPECT_TRUE(window.Errors().empty());
            EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(3 * 1024 * 1024, 7));
            EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
        } else {
            EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{kError104, kError103}));
            // Nothing of it is kept to be resumed.
            EXPECT_FALSE(ArchiveOnDisk());
            EXPECT_EQ(BreakPointValue("offset"), "0");
            EXPECT_TRUE(InstalledVersionFile().empty());
        }
    }
}

// Resume data that claims more bytes than the archive on disk holds (saved
// ahead of the disk, or the archive was cut by something else) resumes from
// what the archive really holds: those bytes are the archive's own start, and
// nothing between them and the request is missing. With nothing on disk there
// is nothing to resume: the empty archive is tried, fails, and the whole
// archive is fetched.
TEST_F(InstallRun, BreakPointBeyondTheArchiveResumesFromTheBytesOnDisk) {
    const struct {
        const char* name;
        int64_t onDisk;  // bytes of the archive on disk (-1: no file)
        int64_t offset;  // saved offset; the total is the archive's size
        bool unzipFirst;
        std::vector<std::string> ranges;
    } rows[] = {
        {"on disk exactly the offset", Half(), Half(), false, {N(Half()) + "-"}},
        {"one byte fewer than the offset", Half() - 1, Half(), false, {N(Half() - 1) + "-"}},
        {"1000 bytes for an offset of half", 1000, Half(), false, {"1000-"}},
        {"half on disk, the offset claims all", Half(), Size(), false, {N(Half()) + "-"}},
        {"an empty archive", 0, Half(), true, {""}},
        {"no archive", -1, Half(), true, {""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        std::filesystem::remove_all(client_, ec);
        std::filesystem::create_directories(client_);
        std::filesystem::remove(install_ / "vmox.zip", ec);
        FaultHttpServer server([](Exchange& ex) { ex.AnswerWhole(Archive()); });
        PublishConfig(Config(server.BaseUrl() + "/game.zip"));
        if (row.onDisk >= 0) testenv::WriteFile(install_ / "vmox.zip", Archive().substr(0, static_cast<size_t>(row.onDisk)));
        WriteBreakPoint("1.0.0.9", row.offset, Size());

        auto& window = Run();
        EXPECT_EQ(server.ranges(), row.ranges);
        EXPECT_TRUE(window.IsReady());
        EXPECT_EQ(window.Errors(), row.unzipFirst ? std::vector<std::wstring>{kUnzipFailed} : std::vector<std::wstring>{});
        EXPECT_EQ(testenv::ReadFile(client_ / "vmox" / "game.bin"), NoiseBytes(3 * 1024 * 1024, 7));
        EXPECT_EQ(BreakPointValue("offset"), N(Size()));
        EXPECT_EQ(BreakPointValue("totalSize"), N(Size()));
    }
}

namespace {

// Keeps the archive from being deleted while it can still be opened and
// written, as when another program holds it: on Windows a handle that does
// not share deletion, on Linux a folder that no entry may leave (the
// immutable attribute, since root deletes from a read-only folder).
class ArchiveHeld {
public:
    ArchiveHeld(const std::filesystem::path& archive) : folder_(archive.parent_path()) {
#ifdef _WIN32
        handle_ = CreateFileW(archive.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) why_ = "the archive cannot be opened: " + std::to_string(GetLastError());
#else
        fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            why_ = std::string("the folder's attributes cannot be read: ") + std::strerror(errno);
            return;
        }
        flags |= FS_IMMUTABLE_FL;
        if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
            why_ = std::string("the folder cannot be made immutable here: ") + std::strerror(errno);
            return;
        }
        held_ = true;
#endif
    }
    ~ArchiveHeld() { Release(); }
    void Release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (held_) {
            int flags = 0;
            if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            held_ = false;
        }
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
#endif
    }
    // Empty when the archive is held.
    const std::string& why() const { return why_; }

private:
    std::filesystem::path folder_;
    std::string why_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
    bool held_ = false;
#endif
};

}  // namespace

// A restart first deletes the old archive. When it cannot be deleted, the
// download fails there: the old bytes are neither written over nor appended
// to, and nothing more is requested.
TEST_F(InstallRun, RestartWhoseOldArchiveCannotBeDeletedFails) {
    const std::string old = std::string(static_cast<size_t>(Half()), 'g');
    const struct {
        const char* name;
        const char* savedVersion;
        bool ignoreRange;  // the server answers a resume with the whole archive
        int requests;
    } rows[] = {
        {"saved version below the minimum", "1.0.0.1", false, 0},
        {"saved version other than the remote one", "1.0.0.8", false, 0},
        {"the server ignores the resume's range", "1.0.0.9", true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FaultHttpServer server([&row](Exchange& ex) {
            if (row.ignoreRange) {
                ex.Head("200 OK", "Content-Type: application/zip\r\nContent-Length: " + N(Size()) + "\r\n");
                ex.Send(Archive());
                return;
            }
            ex.AnswerWhole(Archive());
        });
        PublishConfig(Config(server.BaseUrl() + "/game.zip"));
        testenv::WriteFile(install_ / "vmox.zip", old);
        WriteBreakPoint(row.savedVersion, Half(), Size());
        {
            ArchiveHeld held(install_ / "vmox.zip");
            if (!held.why().empty()) GTEST_SKIP() << held.why();
            auto& window = Run();
            EXPECT_FALSE(window.IsReady());
            EXPECT_EQ(window.Errors(), std::vector<std::wstring>{kError103});
            EXPECT_EQ(server.requests(), row.requests);
        }
        EXPECT_TRUE(testenv::ReadFile(install_ / "vmox.zip") == old) << "the old archive was changed";
        EXPECT_TRUE(InstalledVersionFile().empty());
    }
}
