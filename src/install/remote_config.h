// The channel's configuration document: key=value lines fetched once per
// start. Keys are compared exactly; the first occurrence of a key wins.
#pragma once

#include <cstddef>
#include <map>
#include <string>

enum class RemoteConfigKey : int {
    ClientVersion = 0,
    ClientMiniUpdateVersion = 1,
    EntryUrl = 2,
    ClientDownloadUrl = 3,
    ErrorReportUrl = 4,
    LostRateReportUrl = 5,
    CustomParameters = 6,
};

using RemoteConfigMap = std::map<std::wstring, std::wstring>;

namespace RemoteConfig {

// The document's key text of an enumerator ("ClientVersion", ...).
const wchar_t* KeyText(RemoteConfigKey key);

// Optional hex SHA-256 of the client archive; when present the archive is
// checked before it is extracted.
inline constexpr wchar_t ClientSha256Key[] = L"ClientSha256";

// Appends one block of response bytes to the text: the block is read as a
// zero-terminated string in the ANSI code page (bytes after a zero byte are
// dropped) and converted on its own.
void AppendBlock(std::wstring& text, const char* data, size_t size);

// Splits the text into lines at each line feed and each line at its first
// "=". Nothing is trimmed: blanks and a carriage return stay part of the key
// or value. A line without "=" gives the empty key. Every line counts,
// including an empty last one.
RemoteConfigMap Parse(const std::wstring& text);

// A document is a few hundred bytes; anything past this is not one, and
// collecting it would only fill the memory.
inline constexpr size_t MaxDocumentBytes = 1024 * 1024;

// The response text as it arrives, with the count of body bytes behind it.
struct ConfigResponse {
    std::wstring text;
    size_t bytes = 0;
    bool tooLarge = false;  // the body went past MaxDocumentBytes: the fetch fails
};

// libcurl write callback collecting the body into a ConfigResponse. Returns
// 0 (libcurl then fails the transfer) without a response, past
// MaxDocumentBytes, or when the text cannot grow.
size_t OnConfigData(char* data, size_t itemSize, size_t itemCount, void* response);

}  // namespace RemoteConfig
