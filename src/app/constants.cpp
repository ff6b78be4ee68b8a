/*
 * Builds names from the compiled-in constants and resolves the configuration URL by substituting
 * the placeholder.
 */
#include "app/constants.h"

#include <cstdlib>

#include "os/text.h"

namespace Names {

std::wstring InstallFolderName() { return std::wstring(GameShortName) + L"-" + DitchName; }

std::wstring MutexName() { return GameShortName; }

std::wstring ArchiveFileName() { return std::wstring(GameShortName) + L".zip"; }

std::wstring LauncherExeName(const std::wstring& fileparam) {
    if (fileparam.empty()) return GameShortName;
    return std::wstring(GameShortName) + L"_" + fileparam;
}

// Copies url piece by piece, replacing each non-overlapping placeholder from left to right;
// scanning resumes after the match, so inserted text is never rescanned.
std::wstring ReplaceDitchName(const std::wstring& url) {
    std::wstring out;
    const std::wstring needle = DitchNamePlaceholder;
    size_t pos = 0;
    for (;;) {
        size_t hit = url.find(needle, pos);
        if (hit == std::wstring::npos) break;
        out.append(url, pos, hit - pos);
        out += DitchName;
        pos = hit + needle.size();
    }
    out.append(url, pos, std::wstring::npos);
    return out;
}

std::wstring EffectiveRemoteConfigUrl() {
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    // Only in development builds: a set, non-empty variable wins, and an empty one falls back to
    // the compiled URL.
    if (const char* env = std::getenv("VMOX_CONFIG_URL"); env && *env) {
        return ReplaceDitchName(os::FromUtf8(env));
    }
#endif
    return ReplaceDitchName(RemoteConfigUrl);
}

}  // namespace Names
