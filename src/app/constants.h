// The compiled-in identity of this build: one game, one sub-channel.
// Everything here is immutable and readable from any thread without locking.
#pragma once

#include <string>

#ifndef VMOX_CONFIG_ORIGIN
#define VMOX_CONFIG_ORIGIN "http://127.0.0.1:18473"
#endif

inline constexpr wchar_t LauncherVersion[] = L"1.0.0.0";
inline constexpr wchar_t GameDisplayName[] = L"Qorvane";
inline constexpr wchar_t GameShortName[] = L"vmox";
inline constexpr wchar_t DitchName[] = L"kx";

// The configuration server's origin is a build setting; the path and the
// launcher id are fixed for this channel.
inline constexpr wchar_t RemoteConfigUrl[] =
    L"" VMOX_CONFIG_ORIGIN "/api/marel/ditches/sondrelt/kx/client_config_kx.php?launcher_id=30756";

// The page's external object answers to this one method name only.
inline constexpr wchar_t ScriptBridgeMethodName[] = L"JavascriptToCsharp";

// Placeholder in configured URLs that stands for DitchName.
inline constexpr wchar_t DitchNamePlaceholder[] = L"{ditch_name}";

struct LayoutRect {
    int left;
    int top;
    int width;
    int height;
    constexpr int right() const { return left + width; }
    constexpr int bottom() const { return top + height; }
    constexpr bool Contains(int x, int y) const {
        return x >= left && x < right() && y >= top && y < bottom();
    }
};

inline constexpr int WindowWidth = 1280;
inline constexpr int WindowHeight = 725;

inline constexpr LayoutRect MinimizeButtonRect{1087, 118, 27, 27};
inline constexpr LayoutRect CloseButtonRect{1136, 108, 39, 39};
inline constexpr LayoutRect ProgressTrackRect{470, 633, 665, 6};
inline constexpr LayoutRect ProgressFillRect{470, 633, 665, 6};
inline constexpr LayoutRect BrowserAreaRect{377, 159, 761, 444};

// Names derived from the constants.
namespace Names {

// "vmox-kx": the install folder's name.
std::wstring InstallFolderName();
// "vmox": the single-instance mutex.
std::wstring MutexName();
// "vmox.zip": the client archive in the install folder.
std::wstring ArchiveFileName();
// "vmox", or "vmox_<fileparam>" when the launcher's file name carries a suffix.
std::wstring LauncherExeName(const std::wstring& fileparam);
// Every "{ditch_name}" in url replaced with DitchName.
std::wstring ReplaceDitchName(const std::wstring& url);
// The configuration URL in force: RemoteConfigUrl with the placeholder
// replaced (development builds honour VMOX_CONFIG_URL instead).
std::wstring EffectiveRemoteConfigUrl();

}  // namespace Names
