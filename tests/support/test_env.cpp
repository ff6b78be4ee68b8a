/*
 * Gives the tests environment variables, whole-file reads and writes, scratch folders, and shell
 * commands run through popen. The demo channel is found only through the VMOX_TEST_CHANNEL_FILE
 * and VMOX_TEST_CHANNEL_DIR variables, so both lookups are empty when those are unset.
 */
#include "support/test_env.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include "ui/gtk/desktop_hooks_gtk.h"
#endif

namespace testenv {

// Unset and set to empty both give an empty string.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void InstallDesktopHooks() {
#ifndef _WIN32
    ui::InstallGtkDesktopHooks();
#endif
}

// Trailing CR, LF and spaces are stripped, so a file that ends in a line break still gives a
// usable URL.
std::string ChannelBaseUrl() {
    std::string file = Env("VMOX_TEST_CHANNEL_FILE");
    if (file.empty()) return {};
    std::string url = ReadFile(file);
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r' || url.back() == ' ')) url.pop_back();
    return url;
}

std::filesystem::path ChannelDir() { return Env("VMOX_TEST_CHANNEL_DIR"); }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The name mixes a random number, a clock stamp and a per-process counter; up to 100 names are
// tried, and if all exist path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "vmox-test-" << rd() << "-" << stamp << "-" << counter++;
        auto candidate = std::filesystem::temp_directory_path() / name.str();
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// The exit status is dropped; an empty result may also mean popen failed.
std::string CommandOutput(const std::string& command) {
#ifdef _WIN32
    FILE* pipe = _popen(command.c_str(), "rt");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    std::string out;
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
#ifdef _WIN32
    _pclose(pipe);
#else
    pclose(pipe);
#endif
    return out;
}

// Each single quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace testenv
