/*
 * Converts between wide text and UTF-8, Latin-1 and the log's byte form, by hand and without any
 * locale. ToUtf8 and ToLogBytes walk the wide text through ForEachCodePoint, which already turns
 * bad surrogates into U+FFFD, and then emit each code point. FromUtf8 decodes byte by byte and
 * hands each code point to AppendWide, which splits it into a surrogate pair where wchar_t is 16
 * bits. Malformed input never fails: each bad starting byte becomes one U+FFFD and decoding
 * resumes at the next byte.
 */
#include "os/text.h"

#include <cstdint>

namespace os {

namespace {

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example U+00E9: 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is 0xA9, giving C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Callers only pass values up to 0x10FFFF, so this lead byte stays at most 0xF4.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks wide text as code points: UTF-16 where wchar_t is 16 bits (pairs
// joined, lone surrogates become U+FFFD), UTF-32 elsewhere.
template <typename F>
void ForEachCodePoint(const std::wstring& text, F&& f) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2) {
            // Keeps only the low 16 bits, whatever the widening of wchar_t to uint32_t produced.
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                uint32_t lo = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // For example D83D DE00: 0x10000 + (0x3D<<10) + 0x200 = 0x1F600, and the low
                    // unit is consumed.
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                } else {
                    // The unit after the unpaired high surrogate is not consumed; the next turn
                    // reads it on its own.
                    c = 0xFFFD;
                }
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A lone low surrogate, or a high one as the last unit.
                c = 0xFFFD;
            }
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // With UTF-32 wchar_t, values beyond Unicode and surrogate values are replaced too.
            c = 0xFFFD;
        }
        f(c);
    }
}

// Reverses the pairing: U+1F600 less 0x10000 is 0xF600, giving 0xD800+0x3D and 0xDC00+0x200.
void AppendWide(std::wstring& out, uint32_t cp) {
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

}  // namespace

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](uint32_t cp) { AppendUtf8(out, cp); });
    return out;
}

std::wstring FromUtf8(const std::string& bytes) {
    std::wstring out;
    // There is never more than one wide unit per byte: a four-byte sequence yields at most two
    // units.
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        uint32_t cp;
        int extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            // A continuation byte (10xxxxxx) or 0xF8..0xFF cannot start a sequence.
            AppendWide(out, 0xFFFD);
            ++i;
            continue;
        }
        bool ok = i + extra < n;  // a truncated sequence at the end is invalid
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms fail the minimum for their length: C0 80 decodes to 0 with one extra
        // byte, so C0 gives U+FFFD and 80 is then read as its own bad byte, two U+FFFD in all.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
            (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) {
            AppendWide(out, 0xFFFD);
            ++i;
            continue;
        }
        AppendWide(out, cp);
        i += extra + 1;
    }
    return out;
}

std::wstring FromLatin1(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    // The cast through unsigned char keeps bytes 0x80..0xFF from sign-extending.
    for (char c : bytes) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::string ToLogBytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](uint32_t cp) {
        // Only code points above 0xFF become UTF-8, so é is the single byte E9 while € is E2 82
        // AC.
        if (cp <= 0xFF) {
            out += static_cast<char>(cp);
        } else {
            AppendUtf8(out, cp);
        }
    });
    return out;
}

bool EqualsIgnoreCaseAscii(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    // Only A..Z fold; letters such as É must match exactly.
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace os
