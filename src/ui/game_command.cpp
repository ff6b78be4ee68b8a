#include "ui/game_command.h"

#include "app/format.h"
#include "os/text.h"
#include "os/path_text.h"

namespace ui {

std::wstring Base64OfUtf8(const std::wstring& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = os::ToUtf8(text);
    std::wstring out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += L"==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += L'=';
    }
    return out;
}

GameCommand BuildGameCommand(const std::filesystem::path& clientPath, const std::wstring& shortName,
                             const std::wstring& executableExtension, const std::wstring& loginParameters,
                             const std::wstring& customParameters) {
    GameCommand command;
    command.workingDirectory = clientPath / shortName;
    command.executable = command.workingDirectory / (shortName + executableExtension);
    const std::wstring login = Base64OfUtf8(loginParameters);
    const std::wstring custom = Base64OfUtf8(customParameters);
    command.arguments = {L"--parameters=" + login, L"--plat_extra=" + custom};
    // A path with a blank is quoted, as the process start quotes it: an
    // unquoted one would let a program planted at its first word start
    // instead. The line logged is the line used.
    std::wstring exe = PathText::ToText(command.executable);
    if (exe.find_first_of(L" \t") != std::wstring::npos) exe = L"\"" + exe + L"\"";
    // The line is built whole: cutting it at a fixed width would hand the game
    // a damaged Base64 text. Its length only matters to the logs.
    command.commandLine = Util::Format(L"%s --parameters=%s --plat_extra=%s", exe, login, custom);
    command.maskedCommandLine = Util::Format(L"%s --parameters=%s --plat_extra=%s", exe,
                                             login.empty() ? L"" : L"***", custom);
    return command;
}

}  // namespace ui
