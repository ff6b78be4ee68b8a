#include "install/archive_names.h"

namespace ArchiveNames {

namespace {
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// "..", "...", ". ." and the like: Windows strips trailing dots and blanks
// from a component, so each of these can end up meaning the parent folder.
bool IsDotsOnly(const std::wstring& component) {
    if (component.empty() || component == L".") return false;
    for (wchar_t c : component) {
        if (c != L'.' && c != L' ') return false;
    }
    return component.find(L'.') != std::wstring::npos;
}

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// "CON", "nul.txt", "Com1 .log", "LPT1": in any folder and with any
// extension, Windows opens the device of that name instead of a file, so
// the entry would be written somewhere outside the client folder.
bool IsDeviceName(const std::wstring& component) {
    std::wstring base = component.substr(0, component.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) c = UpperAscii(c);
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices) {
        if (base == device) return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        const wchar_t n = base[3];
        return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
    }
    return false;
}
}  // namespace

bool IsSafe(const std::wstring& name) {
    if (name.empty() || IsSeparator(name[0])) return false;
    if (name.size() >= 2 && name[1] == L':') return false;
    if (name.find(L'\0') != std::wstring::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::wstring component = name.substr(start, end - start);
        if (IsDotsOnly(component) || IsDeviceName(component)) return false;
        if (end >= name.size()) break;
        start = end + 1;
    }
    return true;
}

}  // namespace ArchiveNames
