/*
 * Collects the channel's configuration document from libcurl into one text and turns it into a
 * key-to-value map, and gives each RemoteConfigKey its key text. OnConfigData checks each block
 * against MaxDocumentBytes and hands it to AppendBlock, which converts it from the ANSI code page.
 * Parse then runs over the finished text.
 */
#include "install/remote_config.h"

#include <cstring>

#include "os/text.h"

namespace RemoteConfig {

const wchar_t* KeyText(RemoteConfigKey key) {
    switch (key) {
        case RemoteConfigKey::ClientVersion: return L"ClientVersion";
        case RemoteConfigKey::ClientMiniUpdateVersion: return L"ClientMiniUpdateVersion";
        case RemoteConfigKey::EntryUrl: return L"EntryUrl";
        case RemoteConfigKey::ClientDownloadUrl: return L"ClientDownloadUrl";
        case RemoteConfigKey::ErrorReportUrl: return L"ErrorReportUrl";
        case RemoteConfigKey::LostRateReportUrl: return L"LostRateReportUrl";
        case RemoteConfigKey::CustomParameters: return L"CustomParameters";
    }
    return L"";
}

void AppendBlock(std::wstring& text, const char* data, size_t size) {
    if (!data || size == 0) return;
    const void* zero = std::memchr(data, 0, size);
    // used stops at the first zero byte; for the 5-byte block "ab\0cd" it is 2, so only "ab" is
    // converted.
    size_t used = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
    text += os::FromAnsi(std::string(data, used));
}

RemoteConfigMap Parse(const std::wstring& text) {
    RemoteConfigMap map;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(L'\n', start);
        std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        size_t eq = line.find(L'=');
        std::wstring key = eq == std::wstring::npos ? std::wstring() : line.substr(0, eq);
        // For example, "a=b\nc\n" gives "a" to "b" and then "" to "c"; the empty last line would
        // also map "" to "", so it is dropped because "" is already present.
        std::wstring value = eq == std::wstring::npos ? line : line.substr(eq + 1);
        map.emplace(std::move(key), std::move(value));  // a key already present keeps its first value
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return map;
}

size_t OnConfigData(char* data, size_t itemSize, size_t itemCount, void* response) {
    if (!response) return 0;
    auto* r = static_cast<ConfigResponse*>(response);
    const size_t size = itemSize * itemCount;
    // This is written as a subtraction so that a huge block cannot overflow bytes + size. bytes
    // never exceeds the limit, so the right side stays non-negative. With 1,048,000 bytes held,
    // only 576 more fit.
    if (size > MaxDocumentBytes - r->bytes) {
        r->tooLarge = true;
        return 0;
    }
    r->bytes += size;
    try {
        AppendBlock(r->text, data, size);
    } catch (...) {
        // Nothing may unwind through libcurl; the failed write ends the fetch.
        return 0;
    }
    return size;
}

}  // namespace RemoteConfig
