// The client archive's URL for a version: the configured "ClientDownloadUrl"
// with the platform's name in place and "{version}" replaced by the version
// text, as the download and the repair both ask for it.
#pragma once

#include <string>

std::wstring ClientArchiveUrl(const std::wstring& configured, const std::wstring& version);
