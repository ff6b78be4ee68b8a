#include <gtest/gtest.h>

#include "install/archive_names.h"

TEST(ArchiveNames, SafeAndUnsafeNames) {
    struct Case {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"vmox/", true},
        {L"vmox/vmox.exe", true},
        {L"vmox/data/readme.txt", true},
        {L"./vmox/a.txt", true},
        {L"a..b/c..", true},
        {L"\u00e9t\u00e9/\u6e38\u620f.txt", true},
        {L"../evil.txt", false},
        {L"vmox/../../evil.txt", false},
        {L"vmox\\..\\..\\evil.txt", false},
        {L"..", false},
        {L"vmox/..", false},
        {L"vmox/.../x", false},
        {L"vmox/.. /x", false},
        {L"/etc/passwd", false},
        {L"\\Windows\\win.ini", false},
        {L"C:/Windows/win.ini", false},
        {L"c:evil.txt", false},
        {L"\\\\server\\share\\x", false},
        {L"//server/share/x", false},
        {L"\\\\?\\C:\\x", false},
        {L"\\\\.\\PhysicalDrive0", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchiveNames::IsSafe(c.name), c.safe) << testing::PrintToString(std::wstring(c.name));
    }
}
