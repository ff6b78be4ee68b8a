// printf-style formatting of wide text that behaves the same on both
// platforms. (The C library's wide printf reads "%s" as narrow text on glibc
// and as wide text on Windows; the launcher's formats use "%s" for wide text.)
//
// Supported: %s (wide or narrow text; narrow is taken as UTF-8), %d %i %u %x
// %X with the l/ll/h length modifiers, %c, %%, the flags "-" and "0", a width
// and a precision ("%0.4d" pads to 4 digits, "%.3s" cuts text). Missing
// arguments format as nothing; extra arguments are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Util {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Text } kind;
    int64_t s = 0;
    uint64_t u = 0;
    std::wstring text;

    template <typename T, typename std::enable_if<std::is_integral<T>::value && std::is_signed<T>::value, int>::type = 0>
    FormatArg(T v) : kind(Kind::Signed), s(v) {}
    template <typename T, typename std::enable_if<std::is_integral<T>::value && !std::is_signed<T>::value, int>::type = 0>
    FormatArg(T v) : kind(Kind::Unsigned), u(v) {}
    FormatArg(const std::wstring& v) : kind(Kind::Text), text(v) {}
    FormatArg(const wchar_t* v) : kind(Kind::Text), text(v ? v : L"") {}
    FormatArg(const std::string& v);
    FormatArg(const char* v);
};

std::wstring FormatV(const std::wstring& format, const std::vector<FormatArg>& args);

template <typename... Args>
std::wstring Format(const std::wstring& format, const Args&... args) {
    return FormatV(format, std::vector<FormatArg>{FormatArg(args)...});
}

// Formats into a buffer of `capacity` characters the way a fixed array would:
// the result keeps at most capacity - 1 characters.
template <typename... Args>
std::wstring FormatBuffer(size_t capacity, const std::wstring& format, const Args&... args) {
    std::wstring out = Format(format, args...);
    if (capacity > 0 && out.size() > capacity - 1) out.resize(capacity - 1);
    return out;
}

}  // namespace Util
