// A small disk: vmox-install on an install folder that lives on a tmpfs of
// its own (a mount namespace of the tool's run, so nothing outside sees it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "integration/install_fixture.h"
#include "os/paths.h"

using namespace install_test;

namespace {

using testenv::ShellQuoted;

class SmallDisk : public ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespaces here";
        folder_ = dir_.path() / "small";
        std::filesystem::create_directories(folder_);
    }

    // Runs `script` in a shell of its own mount namespace, with the folder on
    // a tmpfs of `size`; "$TOOL" runs the tool on it and the document.
    int Shell(const std::string& size, const std::string& script) {
        const std::string tool = ToolPath().string() + " --install-dir " + ShellQuoted(folder_.string()) +
                                 " --config-url " + ShellQuoted(SiteUrl() + "/config.txt") + " --stall-timeout 3";
        const std::filesystem::path runTool = dir_.path() / "tool.sh";
        testenv::WriteFile(runTool, "exec " + tool + "\n");
        const std::string inner = "mount -t tmpfs -o size=" + size + " tmpfs " + ShellQuoted(folder_.string()) +
                                  " || exit 90\nTOOL=" + ShellQuoted("sh " + runTool.string()) + "\n" + script;
        return WEXITSTATUS(std::system(("unshare -rm sh -c " + ShellQuoted(inner) + " >/dev/null 2>&1").c_str()));
    }

    std::filesystem::path folder_;
};

// The archive (3 MiB that do not compress) cannot fit on 1 MiB: the
// download stops before its body with one line naming both figures, the
// error state follows, and nothing was written.
TEST_F(SmallDisk, AnArchiveThatCannotFitStopsBeforeItsBody) {
    PublishArchive(GameArchive("1.0.0.9"));
    PublishConfig(Config(ArchiveUrlTemplate()));
    const std::filesystem::path listing = dir_.path() / "listing.txt";
    // Any file in the folder that holds a byte (the archive is opened empty).
    ASSERT_EQ(Shell("1m", "$TOOL; code=$?; find " + ShellQuoted(folder_.string()) + " -type f -size +0 > " +
                              ShellQuoted(listing.string()) + "; exit $code"),
              1);
    const std::string log = testenv::ReadFile(os::DriveRoot(L'C') / "vmox-install.log");
    const size_t line = log.find("not enough disk space: the download needs ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(" bytes, ", line), std::string::npos);
    EXPECT_NE(log.find(" are free", line), std::string::npos);
    EXPECT_EQ(log.find("DownLoadClient begin", line), std::string::npos) << "one attempt only";
    const std::string files = testenv::ReadFile(listing);
    EXPECT_EQ(files.find("vmox.zip"), std::string::npos) << files;
    EXPECT_NE(files.find("tempdownload.dat"), std::string::npos) << "the break point stays: " << files;
}

// An archive that fits but unpacks to more than the disk holds ends in the
// error state, never in ready; once there is room, the next run finishes.
TEST_F(SmallDisk, ADiskThatFillsUpEndsInErrorAndTheNextRunFinishes) {
    PublishArchive(testenv::ZipBytes({{"vmox/", ""},
                                      {"vmox/zeros.bin", std::string(4 * 1024 * 1024, '\0')},
                                      {"vmox/readme.txt", "client 1.0.0.9"}}));
    PublishConfig(Config(ArchiveUrlTemplate()));
    const std::filesystem::path codes = dir_.path() / "codes.txt";
    const std::string version = (folder_ / "client" / "game_client_version.txt").string();
    Shell("1m", "$TOOL; echo $? > " + ShellQuoted(codes.string()) + "; test -e " + ShellQuoted(version) +
                    " && echo version >> " + ShellQuoted(codes.string()) + "; mount -o remount,size=64m " +
                    ShellQuoted(folder_.string()) + " && $TOOL; echo $? >> " + ShellQuoted(codes.string()) + "; cat " +
                    ShellQuoted(version) + " >> " + ShellQuoted(codes.string()));
    EXPECT_EQ(testenv::ReadFile(codes), "1\n0\n1.0.0.9");
}

}  // namespace
