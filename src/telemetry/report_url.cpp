/*
 * Builds the report URLs: a common query with the client id, channel name, MAC address and OS
 * text, followed by an event or a message parameter. Free text passes through EscapeSegment, which
 * reads wide text one code point at a time, keeps a fixed set of characters and percent-encodes
 * the UTF-8 bytes of all others, up to a length limit.
 */
#include "telemetry/report_url.h"

#include <cstdint>

#include "app/constants.h"

namespace report_url {

namespace {

bool KeptAsIs(uint32_t c) {
    // The characters that separate query parts, such as '&', '=', '+', '/', '?', '#' and ';', are
    // not in this set, so escaped text cannot break the query apart.
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
    switch (c) {
        case L'-': case L'_': case L'.': case L'~': case L'!': case L'$': case L'\'':
        case L'(': case L')': case L'*': case L',': case L':': case L'@':
            return true;
        default:
            return false;
    }
}

// The UTF-8 bytes of one code point.
size_t EncodeUtf8(uint32_t c, unsigned char out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// The next code point of a wide text (UTF-16 on Windows, UTF-32 on Linux);
// a lone surrogate becomes U+FFFD.
uint32_t NextCodePoint(const std::wstring& text, size_t& i) {
    uint32_t c = static_cast<uint32_t>(text[i++]);
    if (sizeof(wchar_t) == 2) c &= 0xFFFF;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i < text.size()) {
            uint32_t low = static_cast<uint32_t>(text[i]);
            if (sizeof(wchar_t) == 2) low &= 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++i;
                // A pair is combined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        return 0xFFFD;
    }
    if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) return 0xFFFD;
    return c;
}

}  // namespace

std::wstring EscapeSegment(const std::wstring& text, size_t maxLength) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = NextCodePoint(text, i);
        std::wstring piece;
        if (KeptAsIs(c)) {
            piece.assign(1, static_cast<wchar_t>(c));
        } else {
            unsigned char bytes[4];
            // Each byte becomes "%XY": U+00E9 is C3 A9 and gives "%C3%A9", and a space gives
            // "%20".
            size_t n = EncodeUtf8(c, bytes);
            for (size_t k = 0; k < n; ++k) {
                piece += L'%';
                piece += hex[bytes[k] >> 4];
                piece += hex[bytes[k] & 0x0F];
            }
        }
        // The cut falls only at whole pieces, so no escape or multi-byte sequence is split, and
        // the first piece that does not fit ends the text: with maxLength 5, "ab é" gives "ab%20".
        if (out.size() + piece.size() > maxLength) break;
        out += piece;
    }
    return out;
}

std::wstring EventParameter(int eventType) {
    switch (eventType) {
        case 1: return L"&ac=create";
        case 2: return L"&ac=download_start";
        case 3: return L"&ac=unzip_start";
        case 9: return L"&ac=game_start";
        // Any other event type adds no "ac" parameter at all.
        default: return L"";
    }
}

std::wstring CommonPart(const std::wstring& base, const MachineFields& machine) {
    std::wstring url = base;
    url += L"?client_uid=";
    // The client id and MAC address go in unescaped; only the OS text is escaped.
    url += machine.clientUid;
    url += L"&ditch_name=";
    url += DitchName;
    url += L"&mac=";
    url += machine.macAddress;
    url += L"&os_version=";
    url += EscapeSegment(machine.osVersion);
    return url;
}

std::wstring EventReportUrl(const std::wstring& base, const MachineFields& machine, int eventType) {
    return CommonPart(base, machine) + EventParameter(eventType);
}

std::wstring MessageReportUrl(const std::wstring& base, const MachineFields& machine, const std::wstring& message) {
    // The message is escaped with the default limit of EscapeSegment.
    return CommonPart(base, machine) + L"&error_msg=" + EscapeSegment(message);
}

}  // namespace report_url
