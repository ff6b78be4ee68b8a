/*
 * Appends the current Unix time as a "_t" parameter to the entry address, joined with "&" or "?".
 */
#include "web/entry_url.h"

#include "app/format.h"

namespace web {

std::wstring EntryUrlWithTime(const std::wstring& entryUrl, int64_t unixSeconds) {
    const std::wstring time = Util::Format(L"%lld", static_cast<long long>(unixSeconds));
    const wchar_t* joint = entryUrl.find(L'?') != std::wstring::npos ? L"&_t=" : L"?_t=";
    return entryUrl + joint + time;
}

}  // namespace web
