// Points HOME and the XDG folders of this test process at a scratch folder
// (unless the harness has already set them), so that installation records (desktop entries, the registry store) and the
// log written by the code under test stay out of the real user's folders.
// Removed when the process ends. No-op on Windows, where the Wine prefix is
// thrown away after the run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testenv {

class IsolatedHome {
public:
    static void Ensure() { static IsolatedHome home; }

private:
    IsolatedHome() {
#ifndef _WIN32
        // The test harness may already have given the process folders of its own.
        if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return;
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("vmox-test-home-" + std::to_string(rd()));
        std::error_code ec;
        std::filesystem::create_directories(path_ / "Desktop", ec);
        const std::string p = path_.string();
        setenv("HOME", p.c_str(), 1);
        setenv("XDG_DATA_HOME", p.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (p + "/config").c_str(), 1);
#endif
    }
    ~IsolatedHome() {
        std::error_code ec;
        if (!path_.empty() && !std::getenv("VMOX_KEEP_TEST_HOME")) std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};

}  // namespace testenv
