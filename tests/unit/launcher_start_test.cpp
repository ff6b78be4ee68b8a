// Start-up decisions: the install folder, the uninstall switch and the
// folders the removal may be handed.
#include <gtest/gtest.h>

#include <set>

#include "app/install_location.h"
#include "app/launcher.h"
#include "os/delayed_removal.h"

namespace {

namespace fs = std::filesystem;

// One row of the install-folder rule: the recorded path, the drive letters present, and the folder
// ResolveInstallPath must return.
struct LocationCase {
    const char* name;
    const wchar_t* recorded;  // "InstallPath" of the uninstall entry
    // Letters that driveExists reports as present; every other letter counts as absent.
    std::set<wchar_t> drives;
    fs::path expected;
};

// The folder the probe's driveRoot gives for a letter; the expected values are built with the same
// function, so the rows compare like with like.
fs::path Root(wchar_t letter) { return fs::path(std::wstring(1, letter) + L":") / L"root"; }
const fs::path kExe = fs::path(L"E:") / L"Downloads" / L"vmox_ab.exe";

class InstallLocationTest : public ::testing::TestWithParam<LocationCase> {};

// The lambdas capture the row by reference, which holds because the parameter outlives the call.
TEST_P(InstallLocationTest, FollowsTheRuleInOrder) {
    const LocationCase& c = GetParam();
    App::InstallLocationProbe probe;
    probe.executablePath = kExe;
    probe.recordedInstallPath = [&c] { return std::wstring(c.recorded); };
    probe.driveExists = [&c](wchar_t d) { return c.drives.count(d) > 0; };
    probe.driveRoot = Root;
    EXPECT_EQ(App::ResolveInstallPath(probe), c.expected);
}

// Read in order: drive C wins even over a record on E; D is used when C is absent; with neither,
// the recorded path is returned as given; with no record, "vmox-kx" beside the executable, here
// E:/Downloads/vmox-kx.
INSTANTIATE_TEST_SUITE_P(
    Rule, InstallLocationTest,
    ::testing::Values(
        LocationCase{"driveCWinsOverRecord", L"E:\\Games\\vmox-kx", {L'C', L'D'}, Root(L'C') / L"vmox-kx"},
        LocationCase{"driveDWithoutC", L"E:\\Games\\vmox-kx", {L'D'}, Root(L'D') / L"vmox-kx"},
        LocationCase{"recordWithoutDrives", L"E:\\Games\\vmox-kx", {}, fs::path(L"E:\\Games\\vmox-kx")},
        LocationCase{"besideTheExecutable", L"", {L'E'}, kExe.parent_path() / L"vmox-kx"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

// The whole text must match, in any case; a space at either end, quotes, a trailing word, another
// prefix or a shortened word all fail.
TEST(UninstallSwitch, MatchesTheWholeTextInAnyCase) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"/uninstall", true},      {L"/UNINSTALL", true},       {L"/UnInstall", true},
        {L"/uninstall ", false},    {L" /uninstall", false},     {L"/uninstall now", false},
        {L"--uninstall", false},    {L"/uninstal", false},       {L"", false},
        {L"\"/uninstall\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CLauncher::IsUninstallCommand(c.first), c.second) << c.first;
}

// Only the bare "vmox" counts, and only when the extension passed is ".exe"; with an empty
// extension it is the game itself, and the match is case-sensitive ("VMOX" fails).
TEST(RunningGame, OnlyABareShortNameThatIsNeitherTheGameNorALauncherCounts) {
    struct Case {
        const wchar_t* fileName;
        bool onWindows;  // the game is "vmox.exe"
        bool onLinux;    // the game is "vmox"
    };
    const Case cases[] = {
        {L"vmox", true, false},           // the game on Linux
        {L"vmox.exe", false, false},      // the game on Windows; the launcher's copy everywhere
        {L"vmox_ab12.exe", false, false}, // a launcher's copy named with a platform's parameter
        {L"vmox-launcher", false, false}, // the launcher as built
        {L"VMOX", false, false},
        {L"vmox.sh", false, false},
        {L"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLauncher::CountsAsRunningGame(c.fileName, L".exe"), c.onWindows) << c.fileName;
        EXPECT_EQ(CLauncher::CountsAsRunningGame(c.fileName, L""), c.onLinux) << c.fileName;
    }
}

// Accepted only when absolute and the last part is exactly "vmox-kx" (a trailing slash is
// allowed); a relative path, another last part, the base itself, an empty path, or any of % " & ^
// | ! or a newline in it all fail.
TEST(RemovableInstallFolder, OnlyAnAbsoluteInstallFolderWithPlainCharacters) {
    // Built on the current folder so the accepted rows are absolute without naming a drive.
    const fs::path base = fs::current_path();  // absolute on both platforms
    const std::pair<fs::path, bool> cases[] = {
        {base / L"vmox-kx", true},
        {base / L"Program Files" / L"vmox-kx", true},
        {fs::path(base.wstring() + L"/vmox-kx/"), true},
        {fs::path(L"vmox-kx"), false},
        {fs::path(L"games") / L"vmox-kx", false},
        {base / L"vmox-kx2", false},
        {base / L"VMOX-KX" / L"client", false},
        {base, false},
        {base / L"100%x" / L"vmox-kx", false},
        {base / L"%TEMP%" / L"vmox-kx", false},
        {base / L"a\"b" / L"vmox-kx", false},
        {base / L"a&b" / L"vmox-kx", false},
        {base / L"a^b" / L"vmox-kx", false},
        {base / L"a|b" / L"vmox-kx", false},
        {base / L"a!b" / L"vmox-kx", false},
        {base / L"a\nb" / L"vmox-kx", false},
        {fs::path(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(CLauncher::IsRemovableInstallFolder(c.first), c.second) << c.first;
}

// The parameters start with "/c", wait by pinging the local address four times (about three
// seconds), then remove the folder with its path in quotes so a space in it stays one argument.
TEST(RemovalCommand, WaitsThenRemovesTheQuotedFolder) {
    EXPECT_EQ(os::RemovalCommandParameters(L"C:\\Program Files\\vmox-kx"),
              L"/c ping 127.0.0.1 -n 4 > Nul & rmdir --ignore-fail-on-non-empty /q /s \"C:\\Program "
              L"Files\\vmox-kx\"");
}

}  // namespace
