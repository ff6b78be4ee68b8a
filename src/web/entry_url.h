// The login page's address as loaded: the configured "EntryUrl" with a
// cache-busting "_t" parameter of the current time.
#pragma once

#include <cstdint>
#include <string>

namespace web {

// "&_t=<seconds>" when the URL holds a "?" anywhere (even in its fragment),
// "?_t=<seconds>" otherwise. Nothing else in the URL changes.
std::wstring EntryUrlWithTime(const std::wstring& entryUrl, int64_t unixSeconds);

}  // namespace web
