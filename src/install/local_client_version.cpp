#include "install/local_client_version.h"

#include <limits>
#include <tuple>

#include "app/format.h"

bool operator<(const LocalClientVersion& a, const LocalClientVersion& b) {
    return std::tie(a.major, a.minor, a.build, a.revision) < std::tie(b.major, b.minor, b.build, b.revision);
}

bool operator==(const LocalClientVersion& a, const LocalClientVersion& b) {
    return a.major == b.major && a.minor == b.minor && a.build == b.build && a.revision == b.revision;
}

namespace Versions {

namespace {

// The same six characters as isspace in the "C" locale.
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

// Reads a signed decimal number, clamping at [lo, hi].
int64_t ParseClamped(const std::wstring& text, int64_t lo, int64_t hi) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Accumulate as a negative magnitude bounded by the limit, so that the
    // limits themselves (including INT64_MIN) are reachable without overflow.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
    uint64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Digits after a clamp are still consumed, so the number ends at the same place.
        if (clamped) continue;
        uint64_t digit = static_cast<uint64_t>(text[i] - L'0');
        // Equivalent to value * 10 + digit > limit without computing it: with limit 2147483647 and
        // value 214748364, digit 8 clamps, digit 7 gives 2147483647.
        if (value > (limit - digit) / 10) {
            value = limit;
            clamped = true;
        } else {
            value = value * 10 + digit;
        }
    }
    // Negating value - 1 keeps 2^63 out of int64_t, so that magnitude maps to INT64_MIN.
    if (negative) return value == 0 ? 0 : -static_cast<int64_t>(value - 1) - 1;
    return static_cast<int64_t>(value);
}

}  // namespace

int64_t ParseInt64(const std::wstring& text) {
    return ParseClamped(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

int32_t ParseInt32(const std::wstring& text) {
    // ParseClamped already keeps the result inside the int32_t range, so the cast keeps its value.
    return static_cast<int32_t>(
        ParseClamped(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::wstring ToText(const LocalClientVersion& v) {
    return Util::Format(L"%d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
}

LocalClientVersion Parse(const std::wstring& text) {
    std::wstring parts[4];
    size_t start = 0;
    for (int n = 0; n < 4; ++n) {
        if (start == std::wstring::npos) break;
        size_t dot = text.find(L'.', start);
        // "1.2" gives "1", "2", "", ""; "1.2.3.4.5" gives a fourth part "4", and the rest is
        // ignored.
        parts[n] = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        start = dot == std::wstring::npos ? std::wstring::npos : dot + 1;
    }
    LocalClientVersion v;
    v.major = ParseInt32(parts[0]);
    v.minor = ParseInt32(parts[1]);
    v.build = ParseInt32(parts[2]);
    v.revision = ParseInt32(parts[3]);
    return v;
}

}  // namespace Versions
