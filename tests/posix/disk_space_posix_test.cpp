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
        // "$TOOL" with the site's document, "$TOOL URL" with another.
        const std::string tool = ToolPath().string() + " --install-dir " + ShellQuoted(folder_.string()) +
                                 " --config-url \"${1:-" + SiteUrl() + "/config.txt}\" --stall-timeout 3";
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

// A disk that fills up during the finishing steps ends in the error state,
// never in ready. An update of a few changed entries on a disk that has room
// for neither them nor their unpacked bytes stops before any of them is
// fetched, in the error state, and the installed client stays as it was.
TEST_F(SmallDisk, AnUpdateThatCannotFitLeavesTheClientAsItWas) {
    // Version 2 changes one file of 2 MiB of 5: an update of its entry alone.
    auto version = [](const std::string& text, uint32_t seed) {
        return testenv::ZipBytes({{"vmox/", ""},
                                  {"vmox/game.bin", NoiseBytes(3 * 1024 * 1024, 7)},
                                  {"vmox/data.bin", NoiseBytes(2 * 1024 * 1024, seed)},
                                  {"vmox/readme.txt", "client " + text}});
    };
    testenv::WriteFile(site_ / "game-1.0.0.8.zip", version("1.0.0.8", 1));
    testenv::WriteFile(site_ / "game-1.0.0.9.zip", version("1.0.0.9", 2));
    std::string first = Config(ArchiveUrlTemplate());
    first.replace(first.find("1.0.0.9"), 7, "1.0.0.8");
    testenv::WriteFile(site_ / "config-1.txt", first);
    PublishConfig(Config(ArchiveUrlTemplate(), "1.0.0.9"));  // version 2 is required
    const std::filesystem::path out = dir_.path() / "out";
    std::filesystem::create_directories(out);
    const std::string folder = ShellQuoted(folder_.string());
    const std::string codes = ShellQuoted((out / "codes").string());
    const std::string v1 = "$TOOL " + ShellQuoted(SiteUrl() + "/config-1.txt") + "; echo $? >> " + codes;
    // 16 MB hold the archive and its files but not the launcher's copy and
    // the records after them: that run ends in the error state with no
    // version file. With room, the next run installs version 1; then the
    // disk is filled up to a megabyte and version 2 is offered.
    Shell("16m", v1 + "; test -e " + folder + "/client/game_client_version.txt && echo version >> " + codes +
                     "; mount -o remount,size=32m " + folder + "; " + v1 +
                     "; avail=$(df --output=avail -B1 " + folder + " | tail -1)" +
                     "; fallocate -l $((avail - 1000000)) " + folder + "/filler" +
                     "; $TOOL; echo $? >> " + codes +
                     "; cp " + folder + "/client/vmox/data.bin " + folder + "/client/game_client_version.txt " +
                     ShellQuoted(out.string()));
    EXPECT_EQ(testenv::ReadFile(out / "codes"), "1\n0\n1\n");
    EXPECT_EQ(testenv::ReadFile(out / "data.bin"), NoiseBytes(2 * 1024 * 1024, 1));
    EXPECT_EQ(testenv::ReadFile(out / "game_client_version.txt"), "1.0.0.8");
    const std::string log = testenv::ReadFile(os::DriveRoot(L'C') / "vmox-install.log");
    EXPECT_NE(log.find("not enough disk space: the update needs "), std::string::npos) << log;
}

}  // namespace
