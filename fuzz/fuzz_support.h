// What the fuzz targets share: turning fuzz bytes into launcher text, the
// decoders that check the launcher's encoders by a round trip, a scratch
// folder, and a check that stops the run with a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/logger.h"
#include "os/text.h"

// A property that does not hold is a finding: report it and abort, so that
// libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

namespace fuzz {

// UTF-16 units as this platform's wide text: where wchar_t is 32 bits, a
// surrogate pair becomes its one character; lone surrogates stay as they are.
inline std::wstring FromUtf16Units(const std::u16string& units) {
    std::wstring out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (sizeof(wchar_t) == 4 && c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

// Wide text as it can reach the launcher. Outside bytes arrive in the ANSI
// code page; page script and the command line hand over UTF-16 units, which
// may hold lone surrogates; on Linux a wide character may even hold a value
// no code page can make. The provider's next byte picks the form.
inline std::wstring ConsumeWide(FuzzedDataProvider& fdp, size_t maxBytes = 4096) {
    const int form = fdp.ConsumeIntegralInRange<int>(0, 2);
    std::string bytes = fdp.ConsumeRandomLengthString(maxBytes);
    std::wstring out;
    switch (form) {
        case 0:
            out = os::FromAnsi(bytes);
            break;
        case 1: {
            std::u16string units;
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8));
            }
            out = FromUtf16Units(units);
            break;
        }
        default:
            for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
                uint32_t v = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                             (static_cast<unsigned char>(bytes[i + 2]) << 16) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24);
                if (sizeof(wchar_t) == 2) v &= 0xFFFF;
                out += static_cast<wchar_t>(v);
            }
            break;
    }
    return out;
}

// The text as the launcher's encoders see it: every unit that is no Unicode
// scalar value (a lone surrogate, a value past U+10FFFF) reads as U+FFFD.
inline std::wstring AsScalarValues(const std::wstring& text) { return os::FromUtf8(os::ToUtf8(text)); }

// Standard Base64 with "=" padding; nothing when the text is not in that form.
inline std::optional<std::string> DecodeBase64(const std::wstring& text) {
    auto value = [](wchar_t c) -> int {
        if (c >= L'A' && c <= L'Z') return c - L'A';
        if (c >= L'a' && c <= L'z') return c - L'a' + 26;
        if (c >= L'0' && c <= L'9') return c - L'0' + 52;
        if (c == L'+') return 62;
        if (c == L'/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            wchar_t c = text[i + k];
            if (c == L'=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

// "%XX" sequences back to their bytes, the bytes read as UTF-8. Nothing when
// a "%" is not followed by two hex digits.
inline std::optional<std::wstring> PercentDecode(const std::wstring& text) {
    auto hex = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            if (static_cast<uint32_t>(c) > 0x7F) return std::nullopt;  // escaped output is ASCII
            bytes += static_cast<char>(c);
        }
    }
    return os::FromUtf8(bytes);
}

// A folder of the run's own, "vmox-fuzz-<pid>", made on first use. It lives
// in memory (/dev/shm) where there is one: a target that writes a file per
// input runs fifty times faster there than on a disk. libFuzzer ends its
// runs without running exit handlers, so each run first removes the folders
// of runs that are gone.
inline const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("vmox-fuzz-", 0) != 0) continue;
            if (!std::filesystem::exists("/proc/" + name.substr(10), ec)) std::filesystem::remove_all(entry.path(), ec);
        }
        const std::filesystem::path made = base / ("vmox-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(made, ec);
        FUZZ_CHECK(!ec);
        return made;
    }();
    return dir;
}

// The process log would grow by every input's lines; a fuzz run keeps its
// drive C in the scratch folder and closes the log before the first input.
inline void QuietLog() {
    setenv("XDG_DATA_HOME", (ScratchDir() / "data").c_str(), 1);
    Logger::Instance().Close();
}

}  // namespace fuzz
