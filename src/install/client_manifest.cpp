// The installed client's manifest (see install/client_manifest.h).
#include "install/client_manifest.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "app/app_context.h"
#include "install/archive_names.h"
#include "os/file.h"
#include "os/path_text.h"
#include "os/text.h"

namespace {

// Format writes this line first, and Parse refuses any file whose first line is not exactly this
// text.
constexpr char kHeader[] = "vmox-client-manifest 1";

// Percent-encodes each byte below 0x21 (space and control characters), 0x7F and '%' itself as %XX
// in uppercase hex. A stored name then holds no space or newline, so a record can be split on
// spaces. For example "a b%" becomes "a%20b%25". Bytes 0x80 and above pass through unchanged.
std::string Escape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x21 || c == 0x7f || c == '%') {
            out += '%';
            // The high nibble comes first, then the low one: 0x20 gives '2' then '0'.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Gives the value of one hex digit in either case, or -1 for any other character. Escape writes
// uppercase, but lowercase is read too.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape. Any byte other than '%' is copied as it is, so escapes that Escape would not
// write (such as %41) decode as well. It returns false when a '%' is not followed by two hex
// digits, and out then holds only part of the text.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // This leaves fewer than two characters after the '%'. In "ab%4", i is 2 and only 2
        // characters remain, so the text is refused.
        if (text.size() - i < 3) return false;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        // This skips the two digits; the loop's ++i then steps past the second one.
        i += 2;
    }
    return true;
}

// A decimal number that fills the field exactly.
template <typename T>
bool Number(const std::string& field, int base, T& value) {
    // Refuses an empty field and any leading sign, because strtoull would accept a '-' and negate
    // the value. It also refuses more than 20 characters, the digit count of the largest 64-bit
    // value.
    if (field.empty() || field.size() > 20 || field[0] == '-' || field[0] == '+') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(field.c_str(), &end, base);
    // The parse must reach the terminator: "12x" stops at 'x' and fails.
    if (*end != '\0') return false;
    value = static_cast<T>(v);
    // Catches values too wide for T. Parsing "100000000" in base 16 into a uint32_t casts to 0,
    // the comparison differs, and the field is refused.
    return static_cast<unsigned long long>(value) == v;
}

// The limit of 21 characters allows a sign plus 20 digits.
bool SignedNumber(const std::string& field, int64_t& value) {
    if (field.empty() || field.size() > 21) return false;
    char* end = nullptr;
    const long long v = std::strtoll(field.c_str(), &end, 10);
    if (*end != '\0') return false;
    value = v;
    return true;
}

}  // namespace

std::filesystem::path ClientManifest::Path() { return PathIn(App::InstallPath()); }

std::filesystem::path ClientManifest::PathIn(const std::filesystem::path& installFolder) {
    return installFolder / "client-manifest.txt";
}

// For example, size 1024, crc 0xAB, time 5 and name "a b" give the line "file 1024 000000ab 5
// a%20b". The CRC is zero-padded lowercase hex, which Parse accepts.
std::string ClientManifest::Format() const {
    std::string out = std::string(kHeader) + "\nversion " + Escape(version) + "\n";
    // The three numbers and their separators take at most 56 bytes, so they fit. The name goes
    // outside the buffer because its length has no bound.
    char line[96];
    for (const ManifestFile& f : files) {
        std::snprintf(line, sizeof line, "file %llu %08x %lld ", static_cast<unsigned long long>(f.size),
                      static_cast<unsigned>(f.crc), static_cast<long long>(f.modified));
        out += line;
        out += Escape(f.name);
        out += '\n';
    }
    return out;
}

// Clears both members first. A bad line clears files and sets why to "line N: reason", but version
// keeps whatever was already read. Accepted order: the header, then exactly one version line, then
// file lines.
bool ClientManifest::Parse(const std::string& text, std::wstring& why) {
    version.clear();
    files.clear();
    std::istringstream in(text);
    std::string line;
    bool header = false, haveVersion = false;
    size_t number = 0;
    const auto bad = [&](const char* what) {
        why = os::FromUtf8("line " + std::to_string(number) + ": " + what);
        files.clear();
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!header) {
            if (line != kHeader) return bad("not a client manifest");
            header = true;
            continue;
        }
        // A second version line fails this test and is refused below as an unknown record.
        if (line.compare(0, 8, "version ") == 0 && !haveVersion) {
            if (!Unescape(line.substr(8), version)) return bad("a bad version");
            haveVersion = true;
            continue;
        }
        // An empty line, or a file line before the version line, is refused here too.
        if (line.compare(0, 5, "file ") != 0 || !haveVersion) return bad("an unknown record");
        // file <size> <crc> <time> <name>
        std::string fields[4];
        // Splits off the first three fields at single spaces; everything after them is the escaped
        // name. Two spaces in a row give an empty field, which Number refuses.
        size_t at = 5;
        for (int i = 0; i < 3; ++i) {
            const size_t space = line.find(' ', at);
            if (space == std::string::npos) return bad("a cut file record");
            fields[i] = line.substr(at, space - at);
            at = space + 1;
        }
        fields[3] = line.substr(at);
        ManifestFile f;
        // The CRC must be exactly 8 hex digits, and the name must not be empty.
        if (!Number(fields[0], 10, f.size) || fields[1].size() != 8 || !Number(fields[1], 16, f.crc) ||
            !SignedNumber(fields[2], f.modified) || fields[3].empty() || !Unescape(fields[3], f.name)) {
            return bad("a bad file record");
        }
        files.push_back(std::move(f));
    }
    // This covers empty text, and a header line with no version line after it.
    if (!header || !haveVersion) return bad("not a client manifest");
    return true;
}

bool ClientManifest::Load(const std::filesystem::path& path, std::wstring& why) {
    FILE* f = os::OpenFile(path, "rb");
    if (!f) {
        why = L"there is no manifest";
        return false;
    }
    std::string text;
    char buffer[64 * 1024];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        why = L"the manifest cannot be read";
        return false;
    }
    return Parse(text, why);
}

// Writes path plus ".tmp" and renames it over path only when the write, flush and close all
// succeed. Otherwise it removes the temporary file and leaves the old manifest untouched.
bool ClientManifest::Save(const std::filesystem::path& path) const {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const std::string text = Format();
    FILE* f = os::OpenFile(temporary, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // ok is placed last so that fflush and fclose run even after a failed write, and the file is
    // always closed.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || !os::MoveFileOver(temporary, path)) {
        os::RemoveFile(temporary);
        return false;
    }
    return true;
}

// Gives an empty path for an empty name, a folder entry (ending in '/'), a name too long for
// ArchiveNames::NameBufferBytes, or a name that ArchiveNames::IsSafe refuses. ClientScan counts an
// empty target as absent or damaged.
std::filesystem::path ClientManifest::Target(const std::filesystem::path& clientFolder, const std::string& name) {
    if (name.empty() || name.back() == '/' || name.size() >= ArchiveNames::NameBufferBytes) return {};
    const std::wstring wide = os::FromAnsi(name);
    if (!ArchiveNames::IsSafe(wide)) return {};
    return clientFolder / PathText::FromText(wide);
}

bool ClientManifest::ModifiedTime(const std::filesystem::path& file, int64_t& modified) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file, ec);
    if (ec) return false;
    // These are raw ticks, with no unit conversion, so a value compares only with times taken from
    // the same clock.
    modified = static_cast<int64_t>(time.time_since_epoch().count());
    return true;
}
