// The update on a Windows machine as it really is: a client file that another
// program holds open with no sharing while the update replaces it, and client
// paths past MAX_PATH. vmox-install.exe runs the real sequence under Wine,
// which enforces share modes as Windows does; the holder is a program of its
// own (VMOX_FILE_HOLDER).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/delete_dir.h"
#include "integration/install_fixture.h"
#include "os/long_path.h"
#include "os/paths.h"
#include "os/process.h"

using namespace install_test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The tool's own log, as its current or last run has written it.
std::string ToolLog() { return testenv::ReadFile(os::DriveRoot(L'C') / "vmox-install.log"); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line that starts a wait (the code is Windows' answer for a held file:
// a sharing violation, or access denied as Wine answers a rename over it).
const std::string kWaiting = "readme.txt is in use (system error ";
const std::string kWaitBound = "), trying again for up to 10 s";

// A path the test itself reads or lists, whatever its length.
fs::path Long(const fs::path& path) { return fs::path(os::ExtendedLengthPath(path.wstring())); }

// The extraction's temporary files ("~vmox<n>.tmp") anywhere below a folder.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Long(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        if (name.rfind("~vmox", 0) == 0) found.push_back(name);
    }
    return found;
}

template <class Done>
bool WaitFor(Done done, std::chrono::seconds most) {
    const auto deadline = Clock::now() + most;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Another program holding a file open with share mode 0 until Release().
class Holder {
public:
    Holder(const fs::path& file, const fs::path& scratch) : ready_(scratch / "held"), release_(scratch / "release") {
        std::error_code ec;
        fs::remove(ready_, ec);
        fs::remove(release_, ec);
        process_ = os::StartProcess(fs::u8path(testenv::Env("VMOX_FILE_HOLDER")),
                                    {file.wstring(), ready_.wstring(), release_.wstring(), L"120"});
    }
    ~Holder() { Release(); }
    bool Held() const {
        return process_ && WaitFor([&] { return fs::exists(ready_); }, std::chrono::seconds(60));
    }
    // Lets go of the file; the holder's exit code.
    int Release() {
        if (!process_) return -1;
        testenv::WriteFile(release_, "");
        const int code = process_->Wait();
        process_.reset();
        return code;
    }

private:
    fs::path ready_;
    fs::path release_;
    std::unique_ptr<os::Process> process_;
};

class LockedFiles : public ToolRun {
protected:
    // A document naming this version as the current and the minimum one:
    // every lower installed version is updated.
    std::string Document(const std::string& version) const {
        return "ClientVersion=" + version + "\nClientMiniUpdateVersion=" + version + "\nEntryUrl=" + base_ +
               "/login/index.html\nClientDownloadUrl=" + ArchiveUrlTemplate() + "\n";
    }
    void PublishVersion(const std::string& version, const std::string& archive) {
        PublishArchive(archive, "game-" + version + ".zip");
        testenv::WriteFile(site_ / "config.txt", Document(version));
    }
    int RunUpdate() { return RunToolOn(install_, SiteUrl() + "/config.txt"); }
    std::unique_ptr<os::Process> StartUpdate() {
        return os::StartProcess(ToolPath(), {L"--install-dir", install_.wstring(), L"--config-url",
                                             os::FromUtf8(SiteUrl() + "/config.txt"), L"--stall-timeout", L"3"});
    }
    // The client of a version: a folder, a file of noise, a readme.
    static std::string Client(const std::string& version) {
        return testenv::ZipBytes({{"vmox/", ""},
                                  {"vmox/game.bin", NoiseBytes(256 * 1024, 3)},
                                  {"vmox/readme.txt", "client " + version}});
    }
    void InstallFirstVersion() {
        PublishVersion("1.0.0.3", Client("1.0.0.3"));
        ASSERT_EQ(RunUpdate(), 0);
        ASSERT_EQ(InstalledReadme(), "client 1.0.0.3");
        PublishVersion("1.0.0.9", Client("1.0.0.9"));
    }
};

}  // namespace

// Held for two seconds once the update has met it: the update waits, then
// completes, and says so in its log, one line as the wait starts and one as
// it ends.
TEST_F(LockedFiles, UpdateWaitsOutAFileHeldForTwoSeconds) {
    InstallFirstVersion();
    Holder holder(client_ / "vmox" / "readme.txt", dir_.path());
    ASSERT_TRUE(holder.Held());
    auto update = StartUpdate();
    ASSERT_TRUE(update);
    const bool met = WaitFor([&] { return Contains(ToolLog(), kWaiting); }, std::chrono::seconds(120));
    if (met) std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(holder.Release(), 0);
    EXPECT_EQ(update->Wait(), 0);
    ASSERT_TRUE(met) << ToolLog();

    EXPECT_EQ(InstalledReadme(), "client 1.0.0.9");
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_EQ(Temporaries(client_), std::vector<std::string>{});
    const std::string log = ToolLog();
    EXPECT_TRUE(Contains(log, "[os::MoveFileOver::")) << log;
    EXPECT_TRUE(Contains(log, kWaitBound)) << log;
    EXPECT_TRUE(Contains(log, "readme.txt is free: done after ")) << log;
    EXPECT_FALSE(Contains(log, "giving up")) << log;
}

// Held past the bound: the update fails as it always failed, with the old
// file whole and no temporary file left, and the next run completes.
TEST_F(LockedFiles, FileHeldPastTheBoundFailsCleanlyAndTheNextRunCompletes) {
    InstallFirstVersion();
    {
        Holder holder(client_ / "vmox" / "readme.txt", dir_.path());
        ASSERT_TRUE(holder.Held());
        const auto start = Clock::now();
        EXPECT_EQ(RunUpdate(), 1);
        EXPECT_GE(Clock::now() - start, std::chrono::seconds(10));
        const std::string log = ToolLog();
        EXPECT_TRUE(Contains(log, kWaiting)) << log;
        EXPECT_TRUE(Contains(log, "readme.txt is still in use after ")) << log;
        EXPECT_TRUE(Contains(log, "giving up")) << log;
        // The system's own answer to the last attempt.
        EXPECT_TRUE(Contains(log, "entry vmox/readme.txt failed: the file cannot be put in place (system error 5)") ||
                    Contains(log, "entry vmox/readme.txt failed: the file cannot be put in place (system error 32)"))
            << log;
        EXPECT_EQ(holder.Release(), 0);
    }
    EXPECT_EQ(InstalledReadme(), "client 1.0.0.3");
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.3");
    EXPECT_EQ(Temporaries(client_), std::vector<std::string>{});

    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_EQ(InstalledReadme(), "client 1.0.0.9");
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_EQ(Temporaries(client_), std::vector<std::string>{});
    EXPECT_FALSE(Contains(ToolLog(), "is in use"));
}

// Entries deeper than MAX_PATH below the install folder install, update and
// are removed by the uninstall's walk.
TEST_F(LockedFiles, ClientPathsPastMaxPath) {
    // Five folders of 50 characters: past 260 characters below the install folder.
    std::vector<testenv::ZipEntry> folders = {{"vmox/", ""}};
    std::string deep = "vmox/";
    for (char c : std::string("abcde")) {
        deep += std::string(49, c) + "/";
        folders.push_back({deep, ""});
    }
    const std::string file = deep + "deep-file-of-the-client.txt";
    const auto client = [&](const std::string& version) {
        auto entries = folders;
        entries.push_back({file, "deep " + version});
        entries.push_back({"vmox/readme.txt", "client " + version});
        return testenv::ZipBytes(entries);
    };
    const fs::path target = client_ / fs::u8path(file);
    ASSERT_GT(target.lexically_relative(install_).wstring().size(), 260u);

    PublishVersion("1.0.0.3", client("1.0.0.3"));
    ASSERT_EQ(RunUpdate(), 0) << ToolLog();
    EXPECT_EQ(testenv::ReadFile(Long(target)), "deep 1.0.0.3");

    PublishVersion("1.0.0.9", client("1.0.0.9"));
    ASSERT_EQ(RunUpdate(), 0) << ToolLog();
    EXPECT_EQ(testenv::ReadFile(Long(target)), "deep 1.0.0.9");
    EXPECT_EQ(InstalledVersionFile(), "1.0.0.9");
    EXPECT_EQ(Temporaries(client_), std::vector<std::string>{});
    // Logged in the ordinary form.
    const std::string log = ToolLog();
    EXPECT_FALSE(Contains(log, "\\\\?\\")) << log;

    EXPECT_TRUE(Util::DeleteNotNullDir(client_));
    EXPECT_FALSE(fs::exists(Long(client_)));
}
