/*
 * Checks ArchiveNames::IsSafe against a table of archive entry names, each paired with whether it
 * may be accepted. Relative names with ordinary or non-ASCII folders pass. Names climbing with
 * ".." under either slash are refused, and so are rooted, drive-qualified, network and
 * device-prefixed paths, the empty name, and Windows device names in any folder.
 */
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
        // Windows devices, in any folder, case and extension.
        {L"vmox/CON", false},
        {L"nul", false},
        {L"vmox/Aux.txt", false},
        {L"vmox/com1.log", false},
        {L"vmox/LPT9", false},
        {L"vmox/conout$", false},
        {L"vmox/prn .txt", false},
        {L"vmox/COM\u00b9", false},
        {L"vmox/console.txt", true},
        {L"vmox/com10", true},
        {L"vmox/nullable/x", true},
    };
    for (const Case& c : cases) {
        // The name is streamed into the failure message, since the row itself is otherwise not
        // identified when a case fails.
        EXPECT_EQ(ArchiveNames::IsSafe(c.name), c.safe) << testing::PrintToString(std::wstring(c.name));
    }
}
