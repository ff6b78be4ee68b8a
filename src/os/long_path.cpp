/*
 * Rewrites absolute drive and UNC paths into extended-length form by splitting what lies below the
 * root into names, resolving "." and "..", and rejoining them with single backslashes; any other
 * shape comes back unchanged. SystemPath applies this only from kLongPathChars characters on.
 */
#include "os/long_path.h"

#include <vector>

namespace os {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The names after the root, with "." dropped and ".." taking the name
// before it away (never the root).
std::vector<std::wstring> Names(const std::wstring& rest) {
    std::vector<std::wstring> names;
    size_t at = 0;
    // Testing at <= size still reads the last name, or an empty one after a trailing separator,
    // and at = end + 1 then steps past the end; "a\..\b" yields {b}.
    while (at <= rest.size()) {
        size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        std::wstring name = rest.substr(at, end - at);
        if (name == L"..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(std::move(name));
        }
        at = end + 1;
    }
    return names;
}

std::wstring Joined(std::wstring root, const std::vector<std::wstring>& names, bool trailing) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) root += L'\\';
        root += names[i];
    }
    // A trailing separator is kept only when a name precedes it, so "C:\" keeps just its root's
    // own backslash.
    if (trailing && !names.empty()) root += L'\\';
    return root;
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path) {
    const size_t n = path.size();
    const bool trailing = n > 0 && IsSeparator(path.back());
    // "C:\..." (drive letter, colon, separator).
    if (n >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
        std::wstring root = L"\\\\?\\";
        root += path[0];
        root += L":\\";
        return Joined(root, Names(path.substr(3)), trailing);
    }
    if (n >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // Device and already extended paths: "\\?\", "\\.\".
        if (n >= 4 && (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3])) return path;
        // "\\server\share\...": server and share are taken as they are, and
        // ".." never climbs above the share.
        size_t serverEnd = 2;
        while (serverEnd < n && !IsSeparator(path[serverEnd])) ++serverEnd;
        // A missing server name, or nothing after it ("\\server"), leaves the path as it is.
        if (serverEnd == 2 || serverEnd >= n) return path;
        size_t shareEnd = serverEnd + 1;
        while (shareEnd < n && !IsSeparator(path[shareEnd])) ++shareEnd;
        if (shareEnd == serverEnd + 1) return path;
        const std::wstring server = path.substr(2, serverEnd - 2);
        const std::wstring share = path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
        // A server or share named "." or ".." is returned unrewritten.
        if (server == L"." || server == L".." || share == L"." || share == L"..") return path;
        const std::vector<std::wstring> below = Names(shareEnd < n ? path.substr(shareEnd + 1) : std::wstring());
        const std::wstring root = L"\\\\?\\UNC\\" + server + L"\\" + share;
        // "\\srv\sh\" gives "\\?\UNC\srv\sh\", and "\\srv\sh\a\..\b" gives "\\?\UNC\srv\sh\b".
        if (below.empty()) return trailing ? root + L"\\" : root;
        return Joined(root + L"\\", below, trailing);
    }
    // "\??\..." is the system's own form; the rest is relative.
    return path;
}

std::wstring SystemPath(const std::wstring& path) {
    // Shorter paths, relative ones included, reach the system exactly as written.
    return path.size() < kLongPathChars ? path : ExtendedLengthPath(path);
}

}  // namespace os
