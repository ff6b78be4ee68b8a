// Linux: a launcher that this test process starts finds its user's folders
// (HOME, the XDG data, configuration and runtime folders) below one scratch
// folder, records and answers its message boxes through the development
// builds' test seam (VMOX_TEST_MESSAGES = base/messages.txt; the answer is
// the test's own), and reaches no real channel and no display.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace testenv {

inline void UseScratchUser(const std::filesystem::path& base) {
    for (const char* sub : {"home", "data", "config", "runtime"}) std::filesystem::create_directories(base / sub);
    setenv("HOME", (base / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base / "runtime").c_str(), 1);
    setenv("VMOX_TEST_MESSAGES", (base / "messages.txt").c_str(), 1);
    setenv("VMOX_CONFIG_URL", "http://127.0.0.1:9/none", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace testenv
