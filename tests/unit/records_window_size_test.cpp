// The window-size repair and the uninstall entry against the platform's
// registry (on Linux the file store, pointed at a scratch folder).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/constants.h"
#include "os/path_text.h"
#include "install/records.h"
#include "os/registry.h"
#include "support/test_env.h"

namespace {

using os::registry::Key;
using os::registry::Root;

constexpr wchar_t kWidth[] = L"Screenmanager Resolution Width_h182942802";
constexpr wchar_t kHeight[] = L"Screenmanager Resolution Height_h2627697771";
constexpr wchar_t kDefaultWidth[] = L"Screenmanager Resolution Width Default_h680557497";
constexpr wchar_t kDefaultHeight[] = L"Screenmanager Resolution Height Default_h1380706816";
constexpr uint32_t kAbsent = 0xDEADBEEF;  // a value the test does not store

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Linux: the file store lives in the scratch folder. Windows: the
        // throw-away Wine prefix's registry; the keys are removed below.
        testenv::SetEnv("XDG_CONFIG_HOME", dir_.path().string());
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        os::registry::DeleteKey(Root::CurrentUser, Records::WindowSizeKey());
        os::registry::DeleteKey(Root::CurrentUser, Records::UninstallKey());
    }
    testenv::TempDir dir_;
};

struct SizeCase {
    const char* name;
    uint32_t width, height, defaultWidth, defaultHeight;
    uint32_t expectWidth, expectHeight;
};

class WindowSizeTest : public RegistryFixture, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WindowSizeTest, RepairsOnlyAnAbnormalSize) {
    const SizeCase& c = GetParam();
    {
        Key key;
        ASSERT_EQ(key.Create(Root::CurrentUser, Records::WindowSizeKey()), 0);
        const std::pair<const wchar_t*, uint32_t> values[] = {
            {kWidth, c.width}, {kHeight, c.height}, {kDefaultWidth, c.defaultWidth}, {kDefaultHeight, c.defaultHeight}};
        for (const auto& v : values) {
            if (v.second != kAbsent) ASSERT_EQ(key.SetDword(v.first, v.second), 0);
        }
    }
    Records::AdjustWindowSize();
    Key key;
    ASSERT_EQ(key.Open(Root::CurrentUser, Records::WindowSizeKey(), os::registry::Access::Read), 0);
    uint32_t width = kAbsent, height = kAbsent;
    key.QueryDword(kWidth, width);
    key.QueryDword(kHeight, height);
    EXPECT_EQ(width, c.expectWidth);
    EXPECT_EQ(height, c.expectHeight);
    uint32_t defaultWidth = kAbsent;
    key.QueryDword(kDefaultWidth, defaultWidth);
    EXPECT_EQ(defaultWidth, c.defaultWidth);  // the defaults are never written
}

INSTANTIATE_TEST_SUITE_P(
    Edges, WindowSizeTest,
    ::testing::Values(
        SizeCase{"smallestNormal", 320, 180, 1280, 720, 320, 180},
        SizeCase{"largestNormal", 10000, 10000, 1280, 720, 10000, 10000},
        SizeCase{"widthTooSmall", 319, 600, 1280, 720, 1280, 720},
        SizeCase{"heightTooSmall", 800, 179, 1280, 720, 1280, 720},
        SizeCase{"widthTooLarge", 10001, 600, 1280, 720, 1280, 720},
        SizeCase{"heightTooLarge", 800, 10001, 1280, 720, 1280, 720},
        SizeCase{"topBitSet", 0x80000000u, 600, 1280, 720, 1280, 720},
        SizeCase{"defaultsAbsent", 100, 100, kAbsent, kAbsent, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(RegistryFixture, WindowSizeKeyIsNeverCreated) {
    Records::AdjustWindowSize();
    Key key;
    EXPECT_EQ(key.Open(Root::CurrentUser, Records::WindowSizeKey(), os::registry::Access::Read), 2);
}

// The uninstall entry's five values, as the program list and the uninstall
// read them. The expected texts are written out; the folder meets the file
// name with the platform's own separator.
const std::wstring kSep(1, std::filesystem::path::preferred_separator);

struct EntryCase {
    const char* name;
    std::wstring folder;    // the install folder, as text
    const wchar_t* before;  // a launcher name written first, replaced by `exe` (null: none)
    std::wstring exe;       // the launcher copy's name without ".exe"
    std::wstring icon;      // DisplayIcon: the launcher copy
    std::wstring uninstall; // UninstallString
};

const EntryCase kEntryCases[] = {
    // A path with a blank is quoted, so that no "C:\Program.exe" can stand in for it.
    {"blankInThePathIsQuotedAndTheEntryRewritten", L"C:\\Program Files\\x\\vmox-kx", L"vmox_old", L"vmox_ab",
     L"C:\\Program Files\\x\\vmox-kx" + kSep + L"vmox_ab.exe",
     L"\"C:\\Program Files\\x\\vmox-kx" + kSep + L"vmox_ab.exe\" /uninstall"},
    {"withoutABlankNotQuoted", L"D:\\vmox-kx", nullptr, L"vmox", L"D:\\vmox-kx" + kSep + L"vmox.exe",
     L"D:\\vmox-kx" + kSep + L"vmox.exe /uninstall"},
    // A folder name outside ASCII (a user's own name in the path) is written as it stands.
    {"folderWithAChineseName", L"D:\\\u6e38\u620f\\vmox-kx", nullptr, L"vmox",
     L"D:\\\u6e38\u620f\\vmox-kx" + kSep + L"vmox.exe", L"D:\\\u6e38\u620f\\vmox-kx" + kSep + L"vmox.exe /uninstall"},
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class UninstallEntryTest : public RegistryFixture, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(UninstallEntryTest, HoldsTheFiveValues) {
    const EntryCase& c = GetParam();
    const std::filesystem::path install = PathText::FromText(c.folder);
    if (c.before) ASSERT_TRUE(Records::SetRegistries(install, c.before));
    ASSERT_TRUE(Records::SetRegistries(install, c.exe));
    Key key;
    ASSERT_EQ(key.Open(Root::CurrentUser, Records::UninstallKey(), os::registry::Access::Read), 0);
    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {L"DisplayIcon", c.icon},
        {L"DisplayName", L"vmox"},
        {L"DisplayVersion", L"1.0.0.0"},
        {L"UninstallString", c.uninstall},
        {L"InstallPath", c.folder},
    };
    for (const auto& e : expected) {
        std::wstring value;
        EXPECT_EQ(key.QueryString(e.first, value), 0) << e.first;
        EXPECT_EQ(value, e.second) << e.first;
        // The launcher's own reading gives the same text.
        std::wstring read = L"stale";
        Records::QueryRegistryKey(Records::UninstallKey(), e.first, read);
        EXPECT_EQ(read, e.second) << e.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, UninstallEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

// Every text of the uninstall entry is formed in a buffer of 520
// characters: a text of up to 519 is kept whole, a longer one is cut at 519.
// The install folder's length decides which texts reach the bound
// (the launcher copy is 9 characters longer, "UninstallString" 20).
TEST_F(RegistryFixture, EntryTextsAreCutAt519Characters) {
    const struct {
        size_t folder;  // characters of the install folder's path
        bool iconWhole, uninstallWhole, folderWhole;
    } rows[] = {
        {499, true, true, true},     // "UninstallString" exactly 519
        {500, true, false, true},    // "UninstallString" 520
        {510, true, false, true},    // the launcher copy exactly 519
        {511, false, false, true},   // the launcher copy 520
        {519, false, false, true},   // the folder exactly 519
        {520, false, false, false},  // the folder 520
        {700, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        std::wstring filler;
        while (filler.size() < row.folder - 16) filler += L"qorvane-games\\";
        filler.resize(row.folder - 16);
        const std::wstring text = L"D:\\games\\" + filler + L"vmox-kx";  // 9 + filler + 7 characters
        ASSERT_EQ(text.size(), row.folder);
        const std::filesystem::path install = PathText::FromText(text);
        ASSERT_TRUE(Records::SetRegistries(install, L"vmox"));
        const std::wstring folder = PathText::ToText(install);
        const std::wstring copy = PathText::ToText(install / L"vmox.exe");
        ASSERT_EQ(copy.size(), row.folder + 9);
        const std::pair<const wchar_t*, std::wstring> values[] = {
            {L"DisplayIcon", row.iconWhole ? copy : copy.substr(0, 519)},
            {L"UninstallString", row.uninstallWhole ? copy + L" /uninstall" : (copy + L" /uninstall").substr(0, 519)},
            {L"InstallPath", row.folderWhole ? folder : folder.substr(0, 519)},
            {L"DisplayName", L"vmox"},
        };
        Key key;
        ASSERT_EQ(key.Open(Root::CurrentUser, Records::UninstallKey(), os::registry::Access::Read), 0);
        for (const auto& v : values) {
            std::wstring value;
            EXPECT_EQ(key.QueryString(v.first, value), 0) << v.first;
            EXPECT_EQ(value, v.second) << v.first;
            EXPECT_LE(value.size(), 519u) << v.first;
        }
    }
}

TEST_F(RegistryFixture, QueryOfAMissingKeyOrValueGivesEmpty) {
    std::wstring out = L"stale";
    Records::QueryRegistryKey(Records::UninstallKey(), L"InstallPath", out);
    EXPECT_EQ(out, L"");
    ASSERT_TRUE(Records::SetRegistries(L"D:\\vmox-kx", L"vmox"));
    Records::QueryRegistryKey(Records::UninstallKey(), L"NoSuchValue", out);
    EXPECT_EQ(out, L"");
}

TEST_F(RegistryFixture, AKeyWithSubkeysIsNotDeleted) {
    {
        Key key;
        ASSERT_EQ(key.Create(Root::CurrentUser, L"Software\\vmox-test\\child"), 0);
    }
    EXPECT_NE(os::registry::DeleteKey(Root::CurrentUser, L"Software\\vmox-test"), 0);
    EXPECT_EQ(os::registry::DeleteKey(Root::CurrentUser, L"Software\\vmox-test\\child"), 0);
    EXPECT_EQ(os::registry::DeleteKey(Root::CurrentUser, L"Software\\vmox-test"), 0);
    EXPECT_EQ(os::registry::DeleteKey(Root::CurrentUser, L"Software\\vmox-test"), 2);
}

TEST_F(RegistryFixture, TextRoundTripsWithAnyCharacters) {
    Key key;
    ASSERT_EQ(key.Create(Root::CurrentUser, L"Software\\vmox-test"), 0);
    const std::wstring text = L"a b%20\u6e38\u620f=\"x\"\\";
    ASSERT_EQ(key.SetString(L"Odd Name=%", text), 0);
    std::wstring back;
    EXPECT_EQ(key.QueryString(L"odd name=%", back), 0);  // names ignore case
    EXPECT_EQ(back, text);
    uint32_t number = 0;
    EXPECT_EQ(key.QueryDword(L"Odd Name=%", number), 13);
    EXPECT_EQ(key.QueryString(L"Odd Name=%", back, 8), 234);  // too long for the buffer
    ASSERT_EQ(key.SetString(L"", L"default"), 0);
    EXPECT_EQ(key.QueryString(L"", back), 0);
    EXPECT_EQ(back, L"default");
    EXPECT_EQ(key.QueryString(L"Odd Name=%", back), 0);  // the other values stay
    EXPECT_EQ(back, text);
    key.Close();
    os::registry::DeleteKey(Root::CurrentUser, L"Software\\vmox-test");
}

}  // namespace
