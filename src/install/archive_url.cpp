/*
 * Passes the configured URL through ReplaceDitchName, then replaces every "{version}"; the scan
 * resumes past each insertion, so inserted text is never rescanned.
 */
#include "install/archive_url.h"

#include "app/constants.h"

std::wstring ClientArchiveUrl(const std::wstring& configured, const std::wstring& version) {
    std::wstring text = Names::ReplaceDitchName(configured);
    const std::wstring needle = L"{version}";
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::wstring::npos) {
        text.replace(pos, needle.size(), version);
        pos += version.size();
    }
    return text;
}
