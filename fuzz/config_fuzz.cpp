// The configuration document as the server sends it: bytes in blocks of any
// size through the libcurl write callback, then split into the map.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "fuzz_support.h"
#include "install/remote_config.h"

namespace {

// The map written back as a document: one "key=value" line per entry.
std::wstring Serialize(const RemoteConfigMap& map) {
    std::wstring text;
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) text += L'\n';
        first = false;
        text += key + L"=" + value;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const size_t blockSize = fdp.ConsumeIntegralInRange<size_t>(1, 300);
    std::vector<char> body = fdp.ConsumeRemainingBytes<char>();

    // libcurl hands the body over in blocks; every block counts as taken
    // (the fuzzer's inputs stay far below the document limit).
    RemoteConfig::ConfigResponse response;
    for (size_t at = 0; at < body.size(); at += blockSize) {
        size_t n = std::min(blockSize, body.size() - at);
        // libcurl's buffer is its own: the callback must not read past it.
        std::vector<char> block(body.begin() + at, body.begin() + at + n);
        FUZZ_CHECK(RemoteConfig::OnConfigData(block.data(), 1, n, &response) == n);
    }
    FUZZ_CHECK(response.bytes == body.size() && !response.tooLarge);
    FUZZ_CHECK(RemoteConfig::OnConfigData(body.data(), 1, body.size(), nullptr) == 0);
    const std::wstring& text = response.text;

    // Blocks are converted one by one; a body of plain ASCII reads the same
    // however it was cut.
    const bool ascii = std::none_of(body.begin(), body.end(), [](char c) { return c == 0 || (c & 0x80); });
    if (ascii) FUZZ_CHECK(text == os::FromAnsi(std::string(body.begin(), body.end())));

    const RemoteConfigMap map = RemoteConfig::Parse(text);
    // Every document has at least one line, the empty one included.
    FUZZ_CHECK(!map.empty());
    for (const auto& [key, value] : map) {
        FUZZ_CHECK(key.find(L'=') == std::wstring::npos);
        FUZZ_CHECK(key.find(L'\n') == std::wstring::npos);
        FUZZ_CHECK(value.find(L'\n') == std::wstring::npos);
    }
    // The first line's key always keeps its own value.
    const std::wstring firstLine = text.substr(0, text.find(L'\n'));
    const size_t eq = firstLine.find(L'=');
    const std::wstring firstKey = eq == std::wstring::npos ? std::wstring() : firstLine.substr(0, eq);
    FUZZ_CHECK(map.at(firstKey) == (eq == std::wstring::npos ? firstLine : firstLine.substr(eq + 1)));

    // The map written back and read again is the same map.
    FUZZ_CHECK(RemoteConfig::Parse(Serialize(map)) == map);

    // The enumerators' keys are plain text the document can carry.
    for (int k = 0; k <= 6; ++k) {
        const wchar_t* key = RemoteConfig::KeyText(static_cast<RemoteConfigKey>(k));
        FUZZ_CHECK(key && *key && std::wcschr(key, L'=') == nullptr);
    }
    return 0;
}
