// The game's command line: where the game lives, where it runs, and how the
// login and the channel's custom parameters reach it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ui {

// Standard Base64 (RFC 4648, "=" padding, no line breaks) of the text's UTF-8 bytes.
std::wstring Base64OfUtf8(const std::wstring& text);

struct GameCommand {
    std::filesystem::path executable;        // <client>/<short>/<short><ext>
    std::filesystem::path workingDirectory;  // <client>/<short>
    std::vector<std::wstring> arguments;     // --parameters=..., --plat_extra=...
    std::wstring commandLine;                // "%s --parameters=%s --plat_extra=%s"
    std::wstring maskedCommandLine;          // the same with the login parameters hidden
};

// `executableExtension` is the platform's program suffix (".exe" on Windows,
// empty on Linux: os::ExecutableSuffix).
GameCommand BuildGameCommand(const std::filesystem::path& clientPath, const std::wstring& shortName,
                             const std::wstring& executableExtension, const std::wstring& loginParameters,
                             const std::wstring& customParameters);

}  // namespace ui
