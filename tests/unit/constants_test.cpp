/*
 * Pins the values the launcher shares with the outside world or with files left by earlier runs.
 * These are the keys of the channel's configuration document, registry paths, file, folder and
 * mutex names, and the configuration URL's tail. It also pins the sub-channel placeholder
 * substitution, fixed layout rectangle edges and the printf-style wide formatter. Each table row
 * pairs the computed value with the exact literal it must equal.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/constants.h"
#include "app/format.h"
#include "install/game_remote_config.h"
#include "install/records.h"
#include "install/remote_config.h"
#include "web/browser_emulation.h"

// The names that the channel, Windows and the files of earlier runs know
// this launcher by, spelled out as they spell them. A change here strands an
// installation, a record or a channel's document.
TEST(ExternalNames, AsPeersAndStoredFilesSpellThem) {
    // got holds what the code computes, expected the literal it must equal, and what labels the
    // row in failure messages.
    struct Row {
        const char* what;
        std::wstring got;
        const wchar_t* expected;
    };
    const Row rows[] = {
        // Keys of the channel's configuration document.
        {"ClientVersion key", RemoteConfig::KeyText(RemoteConfigKey::ClientVersion), L"ClientVersion"},
        {"minimum key", RemoteConfig::KeyText(RemoteConfigKey::ClientMiniUpdateVersion), L"ClientMiniUpdateVersion"},
        {"EntryUrl key", RemoteConfig::KeyText(RemoteConfigKey::EntryUrl), L"EntryUrl"},
        {"download key", RemoteConfig::KeyText(RemoteConfigKey::ClientDownloadUrl), L"ClientDownloadUrl"},
        {"error report key", RemoteConfig::KeyText(RemoteConfigKey::ErrorReportUrl), L"ErrorReportUrl"},
        {"event report key", RemoteConfig::KeyText(RemoteConfigKey::LostRateReportUrl), L"LostRateReportUrl"},
        {"parameters key", RemoteConfig::KeyText(RemoteConfigKey::CustomParameters), L"CustomParameters"},
        // Registry keys, as Windows and the game read them.
        {"uninstall entry", Records::UninstallKey(), L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vmox"},
        {"game preferences", Records::WindowSizeKey(), L"SOFTWARE\\rbq\\Qorvane"},
        {"browser, 64-bit Windows", CWebBrowserHelper::BrowserKeyPath(true),
         L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer"},
        {"emulation, 64-bit Windows", CWebBrowserHelper::EmulationKeyPath(true),
         L"Software\\Wow6432Node\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION"},
        {"browser, 32-bit Windows", CWebBrowserHelper::BrowserKeyPath(false), L"SOFTWARE\\Microsoft\\Internet Explorer"},
        {"emulation, 32-bit Windows", CWebBrowserHelper::EmulationKeyPath(false),
         L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION"},
        // Files that earlier runs left in the install and client folders.
        {"archive", CGameRemoteConfig::ArchivePath().filename().wstring(), L"vmox.zip"},
        {"break point", CGameRemoteConfig::BreakPointPath().filename().wstring(), L"tempdownload.dat"},
        {"version file", CGameRemoteConfig::VersionFilePath().filename().wstring(), L"game_client_version.txt"},
        {"install folder", Names::InstallFolderName(), L"vmox-kx"},
        {"instance mutex", Names::MutexName(), L"vmox"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
}

TEST(Constants, DerivedNames) {
    // An empty suffix gives the bare name; any other suffix is joined with an underscore.
    EXPECT_EQ(Names::LauncherExeName(L""), L"vmox");
    EXPECT_EQ(Names::LauncherExeName(L"ab12"), L"vmox_ab12");
}

TEST(Constants, ConfigurationUrlKeepsItsPathAndQuery) {
    std::wstring url = RemoteConfigUrl;
    const std::wstring tail = L"/api/marel/ditches/sondrelt/kx/client_config_kx.php?launcher_id=30756";
    // Asserting first keeps substr from being called on a URL shorter than the tail.
    ASSERT_GT(url.size(), tail.size());
    EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
    // This build's URL spells the sub-channel out, so the replacement is a no-op.
    EXPECT_EQ(Names::ReplaceDitchName(url), url);
}

TEST(Constants, DitchNameReplacement) {
    // Every occurrence of the placeholder is replaced, not only the first.
    EXPECT_EQ(Names::ReplaceDitchName(L"http://h/{ditch_name}/a_{ditch_name}.zip"), L"http://h/kx/a_kx.zip");
    // An unclosed placeholder is left untouched, and empty text stays empty.
    EXPECT_EQ(Names::ReplaceDitchName(L"{ditch_name"), L"{ditch_name");
    EXPECT_EQ(Names::ReplaceDitchName(L""), L"");
}

TEST(Constants, LayoutRectangles) {
    // Right and bottom edges are compared with fixed numbers, so a change to a rectangle's origin
    // or size fails here.
    EXPECT_EQ(CloseButtonRect.right(), 1175);
    EXPECT_EQ(CloseButtonRect.bottom(), 147);
    EXPECT_EQ(MinimizeButtonRect.right(), 1114);
    EXPECT_EQ(ProgressFillRect.right(), 1135);
    EXPECT_EQ(ProgressTrackRect.bottom(), 639);
    EXPECT_EQ(BrowserAreaRect.right(), 1138);
    EXPECT_EQ(BrowserAreaRect.bottom(), 603);
}

TEST(Format, PrintfStyleWideText) {
    struct Case {
        std::wstring got;
        const wchar_t* expected;
    };
    // Each case formats eagerly, and the loop below compares the results; together they cover the
    // wide formatter's conversions.
    const Case cases[] = {
        {Util::Format(L"%s\\%s", L"C:\\vmox-kx", std::wstring(L"client")), L"C:\\vmox-kx\\client"},
        {Util::Format(L"%s_%0.4d_%0.2d_%0.2d.dmp", L"p", 2024, 3, 9), L"p_2024_03_09.dmp"},
        {Util::Format(L"res:%d, httpStatusCode:%d", 7, 0L), L"res:7, httpStatusCode:0"},
        {Util::Format(L"%lld", static_cast<long long>(-9000000000LL)), L"-9000000000"},
        {Util::Format(L"%d%%", 42), L"42%"},
        {Util::Format(L"%04d|%-3d|%3d", 7, 5, -2), L"0007|5  | -2"},
        {Util::Format(L"%s and %s", L"one"), L"one and "},
        {Util::Format(L"%x %X", 255u, 255u), L"ff FF"},
        {Util::Format(L"%s", "narrow \xe6\xb8\xb8"), L"narrow \u6e38"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    // A limit of 5 leaves four characters of output, so abcdefgh is cut to abcd.
    EXPECT_EQ(Util::FormatBuffer(5, L"%s", L"abcdefgh"), L"abcd");
}
