// vmox-install: the sequence without a window, as operators run it.
#include <gtest/gtest.h>

#include "integration/install_fixture.h"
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
