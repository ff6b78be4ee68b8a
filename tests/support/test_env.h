// What the tests share: where the demo channel is, scratch folders, and
// re-running the test binary as a child process.
#pragma once

#include <filesystem>
#include <string>

namespace testenv {

// An environment variable, or "" when unset.
std::string Env(const char* name);

// Sets an environment variable for this process and the children it starts.
void SetEnv(const char* name, const std::string& value);

// Installs what the launcher's entry installs for the desktop (GTK dialogs
// and the browser's user agent on Linux; nothing on Windows).
void InstallDesktopHooks();

// The running demo channel's base URL ("http://127.0.0.1:PORT"), read from
// the file that channel/serve writes. Empty when no channel runs.
std::string ChannelBaseUrl();
// The channel's state folder: www/ is served, logs/access.log records requests.
std::filesystem::path ChannelDir();

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);
// What a shell command line prints on its standard output (on Windows the
// console's code page: keep the texts ASCII).
std::string CommandOutput(const std::string& command);
// The text as one word of a POSIX shell's command line (single-quoted).
std::string ShellQuoted(const std::string& text);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testenv
