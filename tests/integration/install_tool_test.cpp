// vmox-install: the sequence without a window, as operators run it.
#include <gtest/gtest.h>

#include "integration/install_fixture.h"
#include "os/paths.h"
#include "os/process.h"

using namespace install_test;

namespace {

std::filesystem::path ToolPath() {
    std::filesystem::path sample = testenv::Env("VMOX_SAMPLE_GAME");
    return std::filesystem::path(testenv::Env("VMOX_TEST_BINARY_DIR")) / "tools" / "vmox-install" /
           ("vmox-install" + sample.extension().string());
}

int RunTool(const std::vector<std::wstring>& args) {
    auto process = os::StartProcess(ToolPath(), args);
    return process ? process->Wait() : -1;
}

}  // namespace

TEST_F(InstallRun, ToolInstallsTheDemoClientAndExitsZero) {
    ASSERT_TRUE(std::filesystem::exists(ToolPath())) << ToolPath();
    auto folder = dir_.path() / "tool-install";
    // The demo channel's own document and archive.
    std::wstring config = os::FromUtf8(base_ + "/api/marel/ditches/sondrelt/{ditch_name}/client_config_kx.php");
    EXPECT_EQ(RunTool({L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url", config}), 0);
    EXPECT_FALSE(testenv::ReadFile(folder / "client" / "game_client_version.txt").empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "client" / "vmox"));
    EXPECT_FALSE(std::filesystem::exists(folder / "vmox.zip"));
    EXPECT_FALSE(BreakPoint::ReadValue(folder / "tempdownload.dat", "offset").empty());
}

TEST_F(InstallRun, ToolExitsNonZeroOnErrors) {
    auto folder = dir_.path() / "tool-install";
    EXPECT_EQ(RunTool({L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url",
                       os::FromUtf8(SiteUrl() + "/missing.txt")}),
              1);
    EXPECT_EQ(RunTool({L"--no-such-option"}), 2);
}

// A launcher downloaded under a name with a suffix outside ASCII names its
// copy after the suffix and logs under its own name.
TEST_F(InstallRun, ToolWithANonAsciiNameSuffix) {
    const std::string name = os::ToUtf8(L"setup_\u6e38\u620f");
    const std::filesystem::path named = dir_.path() / std::filesystem::u8path(name + ToolPath().extension().string());
    std::filesystem::copy_file(ToolPath(), named);
    PublishConfig(Config(ArchiveUrlTemplate(), "0.0.0.0"));  // the keep branch: no download
    auto folder = dir_.path() / "tool-install";
    const std::filesystem::path log = os::DriveRoot(L'C') / std::filesystem::u8path(name + ".log");
    auto process = os::StartProcess(named, {L"--install-dir", os::FromUtf8(folder.u8string()), L"--config-url",
                                            os::FromUtf8(SiteUrl() + "/config.txt")});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->Wait(), 0);
    // The suffix passes through the ANSI code page; one that cannot hold it
    // leaves no valid file name to copy to.
    const std::wstring suffix = L"\u6e38\u620f";
    if (os::FromAnsi(os::ToAnsi(suffix)) == suffix) {
        EXPECT_TRUE(std::filesystem::exists(folder / std::filesystem::u8path(os::ToUtf8(L"vmox_" + suffix + L".exe"))));
    }
    EXPECT_TRUE(std::filesystem::exists(log));
    std::error_code ec;
    std::filesystem::remove(log, ec);
}
