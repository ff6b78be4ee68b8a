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
        if (IsDotsOnly(component)) return false;
        if (end >= name.size()) break;
        start = end + 1;
    }
    return true;
}

}  // namespace ArchiveNames
