// The records on Linux: the uninstall entry in the file store, and the
// shortcuts as Desktop Entry files that desktop-file-validate accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "install/records.h"
#include "os/registry.h"
#include "os/shell.h"
#include "platform/window_message_handler.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Points HOME and the XDG folders into a temporary directory, so the records land there. A
// user-dirs file moves the desktop to a non-English folder name. The install folder name holds a
// blank, an apostrophe and "$HOME", to test quoting.
class RecordsPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        fs::create_directories(dir_.path() / "home");
        testenv::WriteFile(dir_.path() / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
        install_ = dir_.path() / "games dir" / "it's $HOME" / "vmox-kx";
        fs::create_directories(install_);
        // Clears the command line, so no "--source=FC" from an earlier test suppresses shortcuts.
        CWindowMessageHandler::GetInstance().SetCommandLine(L"");
    }
    fs::path Desktop() const { return dir_.path() / "home" / "Schreibtisch"; }
    fs::path StartMenu() const { return dir_.path() / "data" / "applications" / "Apps" / "kx"; }

    static bool Validates(const fs::path& file) {
        // The path travels in the environment: it holds quotes and '$'.
        setenv("VMOX_VALIDATE_FILE", file.c_str(), 1);
        // Standard output is sent to standard error; only the exit status decides.
        return std::system("desktop-file-validate \"$VMOX_VALIDATE_FILE\" 1>&2") == 0;
    }

    testenv::TempDir dir_;
    fs::path install_;
};

TEST_F(RecordsPosixTest, SpecialFoldersFollowXdg) {
    EXPECT_EQ(os::SpecialFolderPath(os::SpecialFolder::Desktop), Desktop());
    EXPECT_EQ(Records::StartMenuFolder(), StartMenu());
    EXPECT_EQ(Records::DesktopShortcutPath(), Desktop() / "Qorvane.desktop");
    // Without user-dirs.dirs the desktop falls back to "Desktop" under HOME.
    fs::remove(dir_.path() / "config" / "user-dirs.dirs");
    EXPECT_EQ(os::SpecialFolderPath(os::SpecialFolder::Desktop), dir_.path() / "home" / "Desktop");
}

TEST_F(RecordsPosixTest, MakesFourValidShortcutsAndReplacesThemOnReRun) {
    // Runs twice with different names. The four files checked below must exist and validate after
    // the second run.
    Records::CreateShortcuts(install_, L"vmox_old");
    Records::CreateShortcuts(install_, L"vmox");
    const fs::path copy = install_ / "vmox.exe";
    struct Expected {
        fs::path file;
        const wchar_t* arguments;
    } expected[] = {
        {install_ / "vmox-uninstall.desktop", L"/uninstall"},
        {StartMenu() / "Qorvane.desktop", L""},
        {StartMenu() / "vmox-uninstall.desktop", L"/uninstall"},
        {Desktop() / "Qorvane.desktop", L""},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(fs::exists(e.file)) << e.file;
        EXPECT_TRUE(Validates(e.file)) << testenv::ReadFile(e.file);
        fs::path target;
        std::wstring arguments;
        ASSERT_TRUE(os::ReadShellLink(e.file, &target, &arguments));
        EXPECT_EQ(target, copy);  // quoting survives blanks, "'" and "$"
        EXPECT_EQ(arguments, e.arguments);
        // Each shortcut file must carry the owner's execute bit.
        EXPECT_NE(fs::status(e.file).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(RecordsPosixTest, SourceFcMakesOnlyTheUninstallShortcut) {
    // "--source=FC" is matched in any letter case and anywhere on the command line.
    for (const wchar_t* line : {L"--winid=1 --source=FC", L"--source=fc", L"--source=Fc"}) {
        CWindowMessageHandler::GetInstance().SetCommandLine(line);
        Records::CreateShortcuts(install_, L"vmox");
        EXPECT_TRUE(fs::exists(install_ / "vmox-uninstall.desktop")) << line;
        // The start-menu folder is not even created, not just left empty.
        EXPECT_FALSE(fs::exists(StartMenu())) << line;
        EXPECT_FALSE(fs::exists(Desktop() / "Qorvane.desktop")) << line;
    }
}

TEST_F(RecordsPosixTest, ExecQuotesReservedCharacters) {
    // The target holds quotes, backticks, '%' and a backslash, all reserved in an Exec line.
    fs::path target = dir_.path() / "a \"b\" `c` 100%\\d";
    fs::path link = dir_.path() / "odd.desktop";
    ASSERT_TRUE(os::CreateShellLink(target, link, L"/uninstall --x=$y", L"Odd", nullptr));
    EXPECT_TRUE(Validates(link)) << testenv::ReadFile(link);
    fs::path back;
    std::wstring arguments;
    ASSERT_TRUE(os::ReadShellLink(link, &back, &arguments));
    EXPECT_EQ(back, target);
    EXPECT_EQ(arguments, L"/uninstall --x=$y");
    // A literal '%' is written doubled, as the Desktop Entry format needs.
    EXPECT_NE(testenv::ReadFile(link).find("100%%"), std::string::npos);
}

TEST_F(RecordsPosixTest, UninstallEntryIsAReadableFileInTheStore) {
    ASSERT_TRUE(Records::SetRegistries(install_, L"vmox"));
    // The store keeps key names lowercased under XDG_CONFIG_HOME, with a key's values in a
    // ".values" file.
    fs::path values = dir_.path() / "config" / "vmox" / "registry" / "HKEY_CURRENT_USER" / "software" / "microsoft" /
                      "windows" / "currentversion" / "uninstall" / "vmox" / ".values";
    std::string text = testenv::ReadFile(values);
    EXPECT_NE(text.find("sz InstallPath "), std::string::npos) << text;
    EXPECT_NE(text.find("sz DisplayVersion 1.0.0.0\n"), std::string::npos) << text;
    // Atomic replacement leaves no temporary files behind.
    for (const auto& entry : fs::directory_iterator(values.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

}  // namespace
