// Four-part client versions: the installed one, the configured ones and the
// one of a partly downloaded archive. Compared field by field as signed numbers.
#pragma once

#include <cstdint>
#include <string>

struct LocalClientVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    int32_t revision = 0;
};

bool operator<(const LocalClientVersion& a, const LocalClientVersion& b);
bool operator==(const LocalClientVersion& a, const LocalClientVersion& b);
inline bool operator!=(const LocalClientVersion& a, const LocalClientVersion& b) { return !(a == b); }

namespace Versions {

// "%d.%d.%d.%d".
std::wstring ToText(const LocalClientVersion& v);

// Cuts the text at "." into four parts (missing parts are empty, text after a
// fourth dot is ignored) and reads each as a signed decimal number the way
// atoi would: leading white space, an optional sign, digits up to the first
// non-digit; no digits give 0; out-of-range values clamp to the 32-bit limits.
LocalClientVersion Parse(const std::wstring& text);

// The same number reading, 64 bits wide (the break-point file's offsets).
int64_t ParseInt64(const std::wstring& text);
int32_t ParseInt32(const std::wstring& text);

}  // namespace Versions
