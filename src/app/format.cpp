/*
 * FormatArg constructors tag each argument as signed, unsigned or text, converting narrow text
 * from UTF-8. FormatV then walks the format once, copying literal text and taking one argument per
 * conversion, in order.
 */
#include "app/format.h"

#include "os/text.h"

namespace Util {

FormatArg::FormatArg(const std::string& v) : kind(Kind::Text), text(os::FromUtf8(v)) {}
FormatArg::FormatArg(const char* v) : kind(Kind::Text), text(os::FromUtf8(v ? v : "")) {}

namespace {

// Prepends digits, least significant first, and the do-while yields "0" for zero; for example, 255
// in base 16, upper case, gives "FF".
std::wstring Digits(uint64_t v, unsigned base, bool upper) {
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring out;
    do {
        out.insert(out.begin(), set[v % base]);
        v /= base;
    } while (v);
    return out;
}

}  // namespace

std::wstring FormatV(const std::wstring& format, const std::vector<FormatArg>& args) {
    std::wstring out;
    size_t next = 0;
    const size_t n = format.size();
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = format[i];
        if (c != L'%') {
            out += c;
            continue;
        }
        // start marks the percent sign, so an incomplete or unknown directive can be copied as
        // written.
        size_t start = i;
        ++i;
        if (i < n && format[i] == L'%') {
            out += L'%';
            continue;
        }
        bool left = false, zero = false;
        // Plus and space are accepted and dropped; only minus and zero change the output.
        for (; i < n && (format[i] == L'-' || format[i] == L'0' || format[i] == L'+' || format[i] == L' '); ++i) {
            if (format[i] == L'-') left = true;
            if (format[i] == L'0') zero = true;
        }
        size_t width = 0;
        for (; i < n && format[i] >= L'0' && format[i] <= L'9'; ++i) width = width * 10 + (format[i] - L'0');
        bool hasPrecision = false;
        size_t precision = 0;
        if (i < n && format[i] == L'.') {
            hasPrecision = true;
            for (++i; i < n && format[i] >= L'0' && format[i] <= L'9'; ++i) precision = precision * 10 + (format[i] - L'0');
        }
        // Length modifiers, I64 included, are skipped, because the argument's own kind decides how
        // its value is read.
        while (i < n && (format[i] == L'l' || format[i] == L'h' || format[i] == L'z' || format[i] == L'I' ||
                         format[i] == L'6' || format[i] == L'4')) {
            ++i;
        }
        // A directive cut off by the end of the format is copied as written and takes no argument.
        if (i >= n) {
            out.append(format, start, std::wstring::npos);
            break;
        }
        wchar_t conv = format[i];
        const FormatArg* arg = next < args.size() ? &args[next] : nullptr;
        // The counter advances even when the argument is missing, so later conversions stay
        // aligned; a missing numeric argument prints 0.
        ++next;
        std::wstring body;
        bool numeric = false;
        bool negative = false;
        switch (conv) {
            case L's':
                if (arg) {
                    if (arg->kind == FormatArg::Kind::Text) {
                        body = arg->text;
                    } else if (arg->kind == FormatArg::Kind::Signed) {
                        body = std::to_wstring(arg->s);
                    } else {
                        body = std::to_wstring(arg->u);
                    }
                }
                if (hasPrecision && body.size() > precision) body.resize(precision);
                break;
            case L'c':
                if (arg && arg->kind != FormatArg::Kind::Text) {
                    body = std::wstring(1, static_cast<wchar_t>(arg->kind == FormatArg::Kind::Signed ? arg->s : arg->u));
                }
                break;
            case L'd':
            case L'i':
            case L'u':
            case L'x':
            case L'X': {
                numeric = true;
                uint64_t mag = 0;
                if (arg) {
                    if (arg->kind == FormatArg::Kind::Signed) {
                        if (conv == L'd' || conv == L'i') {
                            negative = arg->s < 0;
                            // Negating through unsigned arithmetic gives the magnitude even for
                            // INT64_MIN, whose negation as int64_t would overflow.
                            mag = negative ? 0 - static_cast<uint64_t>(arg->s) : static_cast<uint64_t>(arg->s);
                        } else {
                            // For u, x and X, a negative value prints as its two's-complement
                            // bits: -1 with %x gives ffffffffffffffff.
                            mag = static_cast<uint64_t>(arg->s);
                        }
                    } else if (arg->kind == FormatArg::Kind::Unsigned) {
                        mag = arg->u;
                    }
                }
                unsigned base = (conv == L'x' || conv == L'X') ? 16 : 10;
                body = Digits(mag, base, conv == L'X');
                // Precision sets a minimum digit count: 7 with %.3d gives 007.
                if (hasPrecision && body.size() < precision) body.insert(0, precision - body.size(), L'0');
                break;
            }
            // An unknown conversion is copied as written, but it still uses up an argument slot.
            default:
                // Unknown conversion: keep the text as written.
                out.append(format, start, i - start + 1);
                continue;
        }
        std::wstring sign = negative ? L"-" : L"";
        size_t len = sign.size() + body.size();
        // Width counts the sign plus the body, and a longer result is never cut.
        if (len < width) {
            size_t pad = width - len;
            if (left) {
                out += sign + body + std::wstring(pad, L' ');
            } else if (zero && numeric && !hasPrecision) {
                out += sign + std::wstring(pad, L'0') + body;
            } else {
                out += std::wstring(pad, L' ') + sign + body;
            }
        } else {
            out += sign + body;
        }
    }
    return out;
}

}  // namespace Util
