// Archive entry names: the bytes that a zip file names its entries with,
// decoded and checked as the extractor does before it joins them to the
// client folder. An accepted name must never lead out of that folder, read
// the way either system reads a path.
#include <cwctype>
#include <vector>

#include "fuzz_support.h"
#include "install/archive_names.h"
#include "os/path_text.h"

namespace {

const std::filesystem::path kClient = "/install/vmox-kx/client";

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::vector<std::wstring> Components(const std::wstring& name) {
    std::vector<std::wstring> out(1);
    for (wchar_t c : name) {
        if (IsSeparator(c)) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// Windows opens a device, not a file, for these names in any folder, with
// any extension and any letter case.
bool IsWindowsDeviceName(const std::wstring& component) {
    std::wstring base = component.substr(0, component.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$") {
        return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        wchar_t d = base[3];
        return (d >= L'0' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
    }
    return false;
}

// The name joined to the client folder as Windows resolves it: both
// separators, "." and "..", trailing dots and blanks dropped from every
// component (so "..." and ". ." are parents too), drive letters and devices.
bool StaysInsideOnWindows(const std::wstring& name) {
    if (name.size() >= 2 && name[1] == L':') return false;
    if (!name.empty() && IsSeparator(name[0])) return false;
    int depth = 0;
    for (std::wstring component : Components(name)) {
        if (IsWindowsDeviceName(component)) return false;
        if (component == L".") continue;
        if (component.find_first_not_of(L". ") != std::wstring::npos) {
            ++depth;
        } else if (component.find(L'.') != std::wstring::npos) {
            if (--depth < 0) return false;
        }
        // Empty or only blanks: Windows drops the component.
    }
    return true;
}

// The name joined as the Linux build joins it: "\" is a plain character.
bool StaysInsideOnLinux(const std::wstring& name) {
    const std::filesystem::path target = (kClient / PathText::FromText(name)).lexically_normal();
    const std::filesystem::path relative = target.lexically_relative(kClient);
    if (relative.empty()) return false;
    auto first = relative.begin();
    return first == relative.end() || *first != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The extractor reads names into a 512-byte buffer and refuses longer ones.
    if (size >= ArchiveNames::NameBufferBytes) return 0;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::wstring name = os::FromAnsi(raw);
    if (!ArchiveNames::IsSafe(name)) return 0;

    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(StaysInsideOnLinux(name));
    FUZZ_CHECK(StaysInsideOnWindows(name));
    return 0;
}
