// The records in the real registry and as real shell links: the values read
// back by the system's own "reg query", the shortcuts loaded back through
// IShellLinkW.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "app/constants.h"
#include "install/records.h"
#include "os/registry.h"
#include "os/shell.h"
#include "os/text.h"
#include "platform/window_message_handler.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// One parsed line of "reg query" output, kept as text exactly as reg prints it. For example, a
// DWORD arrives as hex such as "0x640".
struct RegValue {
    std::string name, type, data;
};

// "    Name    REG_SZ    data" lines of "reg query".
std::vector<RegValue> RegQuery(const std::string& key) {
    // Example: for "    DisplayName    REG_SZ    vmox" the type is found at index 15, so the name
    // is "DisplayName". The next four spaces start at 25, so the type is "REG_SZ" and the data is
    // "vmox".
    std::vector<RegValue> values;
    std::istringstream lines(testenv::CommandOutput("reg query \"" + key + "\""));
    std::string line;
    while (std::getline(lines, line)) {
        // The command output has CRLF line ends; the '\r' would otherwise end up in the last
        // field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t type = line.find("    REG_");
        // The key path line and blank lines lack the four-space indent or a REG_ type, so they are
        // skipped.
        if (line.compare(0, 4, "    ") != 0 || type == std::string::npos) continue;
        RegValue v;
        v.name = line.substr(4, type - 4);
        // When no separator follows the type, the type runs to the end of the line and the data
        // stays empty.
        size_t typeEnd = line.find("    ", type + 4);
        v.type = line.substr(type + 4, typeEnd == std::string::npos ? std::string::npos : typeEnd - type - 4);
        if (typeEnd != std::string::npos) v.data = line.substr(typeEnd + 4);
        values.push_back(v);
    }
    return values;
}

class RecordsWin32Test : public ::testing::Test {
protected:
    // The install folder sits under a folder whose name has a blank, so the uninstall string must
    // be quoted. The command line is reset because the message handler is a single shared instance
    // whose --source would carry over from other tests. Clean also runs first, so leftovers from
    // an aborted run do not change the counts.
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        install_ = fs::path(temp) / L"with blank" / L"vmox-kx";
        fs::create_directories(install_);
        CWindowMessageHandler::GetInstance().SetCommandLine(L"");
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        std::error_code ec;
        os::registry::DeleteKey(os::registry::Root::CurrentUser, Records::UninstallKey());
        // Removing the parent also drops the "with blank" folder. The error_code overloads keep
        // absent paths from throwing.
        fs::remove_all(install_.parent_path(), ec);
        fs::remove_all(Records::StartMenuFolder(), ec);
        fs::remove(Records::DesktopShortcutPath(), ec);
    }
    fs::path install_;
};

TEST_F(RecordsWin32Test, RegQueryShowsTheFiveTextValues) {
    ASSERT_TRUE(Records::SetRegistries(install_, L"vmox_ab"));
    std::vector<RegValue> values = RegQuery("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vmox");
    const std::string base = os::ToAnsi(install_.wstring());
    const RegValue expected[] = {
        {"DisplayIcon", "REG_SZ", base + "\\vmox_ab.exe"},
        {"DisplayName", "REG_SZ", "vmox"},
        {"DisplayVersion", "REG_SZ", "1.0.0.0"},
        {"UninstallString", "REG_SZ", "\"" + base + "\\vmox_ab.exe\" /uninstall"},  // a blank: quoted
        {"InstallPath", "REG_SZ", base},
    };
    // On a count mismatch the raw reg output is printed to show what was actually written.
    ASSERT_EQ(values.size(), 5u) << testenv::CommandOutput("reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vmox");
    std::map<std::string, RegValue> byName;
    // operator[] on a missing name yields an empty entry, so an absent value fails the type and
    // data checks instead of crashing.
    for (const auto& v : values) byName[v.name] = v;
    for (const auto& e : expected) {
        EXPECT_EQ(byName[e.name].type, e.type) << e.name;
        EXPECT_EQ(byName[e.name].data, e.data) << e.name;
    }
}

TEST_F(RecordsWin32Test, RepairedWindowSizeIsADword) {
    const std::string key = "HKCU\\SOFTWARE\\rbq\\Qorvane";
    // The values start at 100x100 with defaults of 1600x900. Afterwards the width and height must
    // read back as DWORDs 0x640 (1600) and 0x384 (900).
    testenv::CommandOutput("reg add " + key + " /v \"Screenmanager Resolution Width_h182942802\" /t REG_DWORD /d 100 /f");
    testenv::CommandOutput("reg add " + key + " /v \"Screenmanager Resolution Height_h2627697771\" /t REG_DWORD /d 100 /f");
    testenv::CommandOutput("reg add " + key + " /v \"Screenmanager Resolution Width Default_h680557497\" /t REG_DWORD /d 1600 /f");
    testenv::CommandOutput("reg add " + key + " /v \"Screenmanager Resolution Height Default_h1380706816\" /t REG_DWORD /d 900 /f");
    Records::AdjustWindowSize();
    std::vector<RegValue> values = RegQuery(key);
    // The key is deleted before the expectations run, so cleanup happens whatever they find.
    testenv::CommandOutput("reg delete " + key + " /f");
    std::map<std::string, RegValue> byName;
    for (const auto& v : values) byName[v.name] = v;
    EXPECT_EQ(byName["Screenmanager Resolution Width_h182942802"].type, "REG_DWORD");
    EXPECT_EQ(byName["Screenmanager Resolution Width_h182942802"].data, "0x640");
    EXPECT_EQ(byName["Screenmanager Resolution Height_h2627697771"].data, "0x384");
}

TEST_F(RecordsWin32Test, FourShortcutsLoadBackThroughIShellLink) {
    Records::CreateShortcuts(install_, L"vmox");
    Records::CreateShortcuts(install_, L"vmox");  // a re-run replaces them
    const fs::path copy = install_ / L"vmox.exe";
    const fs::path startMenu = os::SpecialFolderPath(os::SpecialFolder::StartMenu) / L"Apps" / L"kx";
    const fs::path desktop = os::SpecialFolderPath(os::SpecialFolder::Desktop);
    ASSERT_FALSE(startMenu.empty());
    ASSERT_FALSE(desktop.empty());
    const std::pair<fs::path, std::wstring> expected[] = {
        {install_ / L"vmox-uninstall.lnk", L"/uninstall"},
        {startMenu / L"Qorvane.lnk", L""},
        {startMenu / L"vmox-uninstall.lnk", L"/uninstall"},
        {desktop / L"Qorvane.lnk", L""},
    };
    for (const auto& e : expected) {
        fs::path target;
        std::wstring arguments;
        // ASSERT stops here so an unreadable link does not go on to compare an empty target.
        ASSERT_TRUE(os::ReadShellLink(e.first, &target, &arguments)) << e.first;
        EXPECT_EQ(target, copy) << e.first;
        EXPECT_EQ(arguments, e.second) << e.first;
    }
}

TEST_F(RecordsWin32Test, SourceFcKeepsOnlyTheUninstallShortcut) {
    // With --source=fC, only the uninstall link inside the install folder may be created; the
    // Start Menu folder and the desktop link must not appear.
    CWindowMessageHandler::GetInstance().SetCommandLine(L"--winid=0 --source=fC");
    Records::CreateShortcuts(install_, L"vmox");
    EXPECT_TRUE(fs::exists(install_ / L"vmox-uninstall.lnk"));
    EXPECT_FALSE(fs::exists(Records::StartMenuFolder()));
    EXPECT_FALSE(fs::exists(Records::DesktopShortcutPath()));
}

}  // namespace
