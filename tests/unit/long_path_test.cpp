// Windows paths in extended-length form: which ones are converted, and to what.
#include <gtest/gtest.h>

#include <string>

#include "os/long_path.h"

namespace {

// One table row: name is traced on failure, path is the input and extended is the exact result
// expected from ExtendedLengthPath.
struct Case {
    const wchar_t* name;
    const wchar_t* path;
    const wchar_t* extended;
};

// A drive path, or a UNC path with both server and share, gets the prefix, UNC paths in the UNC
// form. Separators become single backslashes, dot and dot-dot are resolved with dot-dot stopping
// at the drive root or the share, and a trailing separator stays. Every other input comes back
// unchanged: extended, device, system-form, relative, drive-relative, rooted without a drive,
// Linux and empty.
const Case kCases[] = {
    {L"drive path", L"C:\\vmox-kx\\client\\vmox\\game.bin", L"\\\\?\\C:\\vmox-kx\\client\\vmox\\game.bin"},
    {L"lower-case drive", L"d:\\games\\a", L"\\\\?\\d:\\games\\a"},
    {L"drive root", L"C:\\", L"\\\\?\\C:\\"},
    {L"trailing separator kept", L"C:\\vmox-kx\\client\\", L"\\\\?\\C:\\vmox-kx\\client\\"},
    {L"forward slashes", L"C:/vmox-kx/client/vmox/a.txt", L"\\\\?\\C:\\vmox-kx\\client\\vmox\\a.txt"},
    {L"mixed and repeated separators", L"C:\\vmox-kx//client\\\\vmox/a.txt", L"\\\\?\\C:\\vmox-kx\\client\\vmox\\a.txt"},
    {L"dot and dot-dot resolved", L"C:\\vmox-kx\\.\\client\\x\\..\\a.txt", L"\\\\?\\C:\\vmox-kx\\client\\a.txt"},
    {L"dot-dot stops at the drive root", L"C:\\..\\..\\a.txt", L"\\\\?\\C:\\a.txt"},
    {L"names outside ASCII", L"C:\\\u6e38\u620f\\\u5ba2\u6237\u7aef.txt", L"\\\\?\\C:\\\u6e38\u620f\\\u5ba2\u6237\u7aef.txt"},
    {L"UNC path", L"\\\\server\\share\\games\\vmox-kx", L"\\\\?\\UNC\\server\\share\\games\\vmox-kx"},
    {L"UNC share alone", L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
    {L"UNC with forward slashes", L"//server/share/a/b", L"\\\\?\\UNC\\server\\share\\a\\b"},
    {L"UNC dot-dot stops at the share", L"\\\\server\\share\\a\\..\\..\\b", L"\\\\?\\UNC\\server\\share\\b"},
    {L"UNC without a share left alone", L"\\\\server", L"\\\\server"},
    {L"UNC with an empty server left alone", L"\\\\\\share\\a", L"\\\\\\share\\a"},
    {L"already extended", L"\\\\?\\C:\\vmox-kx\\client", L"\\\\?\\C:\\vmox-kx\\client"},
    {L"already extended UNC", L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
    {L"device path", L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
    {L"system's own form", L"\\??\\C:\\a", L"\\??\\C:\\a"},
    {L"relative", L"client\\vmox\\a.txt", L"client\\vmox\\a.txt"},
    {L"relative with dot-dot", L"..\\a\\b", L"..\\a\\b"},
    {L"drive-relative", L"C:vmox\\a.txt", L"C:vmox\\a.txt"},
    {L"rooted without a drive", L"\\vmox-kx\\a.txt", L"\\vmox-kx\\a.txt"},
    {L"Linux path", L"/home/player/.local/share/vmox-kx", L"/home/player/.local/share/vmox-kx"},
    {L"empty", L"", L""},
};

}  // namespace

TEST(LongPathTest, ExtendedLengthForms) {
    for (const Case& c : kCases) {
        // The same check serves every row, so the trace adds the row's name to any failure.
        SCOPED_TRACE(std::wstring(c.name));
        EXPECT_EQ(os::ExtendedLengthPath(c.path), std::wstring(c.extended));
    }
}

// Only long paths are handed over in the extended form; the threshold leaves
// a folder's path room for an 8.3 name under MAX_PATH.
TEST(LongPathTest, OnlyLongPathsAreConverted) {
    const std::wstring root = L"C:\\vmox-kx\\client\\";
    // Builds a path of exactly n characters by padding the 18-character root with 'a';
    // ofLength(248) is root plus 230. n must be at least 18, or the unsigned subtraction wraps.
    const auto ofLength = [&](size_t n) { return root + std::wstring(n - root.size(), L'a'); };
    const struct {
        const wchar_t* name;
        std::wstring path;
        std::wstring expected;
    } rows[] = {
        {L"short drive path", root + L"vmox\\a.txt", root + L"vmox\\a.txt"},
        {L"one below the threshold", ofLength(os::kLongPathChars - 1), ofLength(os::kLongPathChars - 1)},
        {L"at the threshold", ofLength(os::kLongPathChars), L"\\\\?\\" + ofLength(os::kLongPathChars)},
        {L"past MAX_PATH", ofLength(300), L"\\\\?\\" + ofLength(300)},
        {L"long UNC path", L"\\\\server\\share\\" + std::wstring(300, L'b'),
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'b')},
        {L"long relative path", std::wstring(300, L'c'), std::wstring(300, L'c')},
        {L"long and already extended", L"\\\\?\\" + ofLength(300), L"\\\\?\\" + ofLength(300)},
    };
    // Pins the threshold, so the rows around it test 247 and 248 characters.
    EXPECT_EQ(os::kLongPathChars, 248u);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::wstring(row.name));
        // Unlike ExtendedLengthPath, SystemPath converts only at or above the threshold, and
        // leaves relative and already-extended paths alone however long they are.
        EXPECT_EQ(os::SystemPath(row.path), row.expected);
    }
}
