// A scratch install folder and a private corner of the demo channel's site
// for one install-sequence test: its own configuration document and archive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "install/break_point.h"
#include "install/install_sequence.h"
#include "os/process.h"
#include "os/text.h"
#include "support/isolated_home.h"
#include "support/recording_window.h"
#include "support/test_env.h"
#include "support/zip_builder.h"

namespace install_test {

// Incompressible, repeatable bytes.
inline std::string NoiseBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed ? seed : 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

// The game client archive of a version: a folder, a large file, a small one.
inline std::string GameArchive(const std::string& version, size_t payload = 3 * 1024 * 1024) {
    return testenv::ZipBytes({{"vmox/", ""},
                              {"vmox/game.bin", NoiseBytes(payload, 7)},
                              {"vmox/readme.txt", "client " + version}});
}

class InstallRun : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::IsolatedHome::Ensure();
        base_ = testenv::ChannelBaseUrl();
        ASSERT_FALSE(base_.empty()) << "the demo channel is not running";
        std::random_device rd;
        std::ostringstream name;
        name << "it" << rd() << std::chrono::steady_clock::now().time_since_epoch().count();
        unique_ = name.str();
        site_ = testenv::ChannelDir() / "www" / "t" / unique_;
        std::filesystem::create_directories(site_);
        install_ = dir_.path() / "install";
        client_ = install_ / "client";
        std::filesystem::create_directories(client_);
        App::SetPaths(install_, client_);
        InstallSettings settings;
        settings.limits.configTotalSeconds = 10;
        settings.limits.downloadStallSeconds = 3;
        // The table rows speak the single stream's protocol; the tests of the
        // download over several connections ask for them.
        settings.limits.downloadConnections = 1;
        run_ = std::make_unique<InstallSequence>(settings);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(site_, ec);
        std::filesystem::remove_all(testenv::ChannelDir() / "www" / "client" / unique_, ec);
    }

    // The test's current run of the sequence.
    InstallSequence& remote() { return *run_; }
    // A new run with the same settings, as the launcher's next start makes.
    void NewRun() { run_ = std::make_unique<InstallSequence>(run_->settings()); }

    // The site's own URL path ("/t/<id>").
    std::string SitePath() const { return "/t/" + unique_; }
    std::string SiteUrl() const { return base_ + SitePath(); }

    // Serves the document and points the launcher at it.
    void PublishConfig(const std::string& body) {
        testenv::WriteFile(site_ / "config.txt", body);
        remote().SetRemoteConfigUrl(os::FromUtf8(SiteUrl() + "/config.txt"));
    }
    // The usual document: current 1.0.0.9, minimum 1.0.0.3, archive in the site.
    std::string Config(const std::string& downloadUrl, const char* minimum = "1.0.0.3",
                       const std::string& extra = "") const {
        std::string body = "ClientVersion=1.0.0.9\n";
        if (minimum) body += std::string("ClientMiniUpdateVersion=") + minimum + "\n";
        body += "EntryUrl=" + base_ + "/login/index.html\n";
        body += "ClientDownloadUrl=" + downloadUrl + "\n";
        body += extra;
        return body;
    }
    std::string ArchiveUrlTemplate() const { return SiteUrl() + "/game-{version}.zip"; }
    void PublishArchive(const std::string& bytes, const std::string& name = "game-1.0.0.9.zip") {
        testenv::WriteFile(site_ / name, bytes);
    }

    void WriteInstalledVersion(const std::string& text) { testenv::WriteFile(client_ / "game_client_version.txt", text); }
    void WriteBreakPoint(const std::string& version, int64_t offset, int64_t total) {
        testenv::WriteFile(install_ / "tempdownload.dat",
                           BreakPoint::Format(Versions::Parse(os::FromUtf8(version)), offset, total));
    }
    std::string BreakPointValue(const char* key) const {
        return BreakPoint::ReadValue(install_ / "tempdownload.dat", key);
    }

    // One launcher run: a fresh window, the whole sequence, then the close
    // flow's break-point save.
    testenv::RecordingWindow& Run() {
        NewRun();
        windows_.emplace_back(new testenv::RecordingWindow());
        remote().InitRemoteConfig(windows_.back().get());
        remote().SaveBreakPoint();
        return *windows_.back();
    }

    // Status codes of the channel's answers to requests whose path contains `part`.
    std::vector<int> Statuses(const std::string& part) const {
        std::vector<int> out;
        std::istringstream log(testenv::ReadFile(testenv::ChannelDir() / "logs" / "access.log"));
        std::string line;
        while (std::getline(log, line)) {
            size_t at = line.find("\"GET " + part);
            if (at == std::string::npos) continue;
            size_t close = line.find("\" ", at + 1);
            if (close == std::string::npos) continue;
            out.push_back(std::atoi(line.c_str() + close + 2));
        }
        return out;
    }

    // The Range headers of those requests, in order ("-" for none).
    std::vector<std::string> RangeHeaders(const std::string& part) const {
        std::vector<std::string> out;
        std::istringstream log(testenv::ReadFile(testenv::ChannelDir() / "logs" / "access.log"));
        std::string line;
        while (std::getline(log, line)) {
            if (line.find("\"GET " + part) == std::string::npos) continue;
            size_t end = line.rfind('"');
            size_t start = end == std::string::npos || end == 0 ? std::string::npos : line.rfind('"', end - 1);
            if (start == std::string::npos) continue;
            out.push_back(line.substr(start + 1, end - start - 1));
        }
        return out;
    }

    std::string InstalledReadme() const { return testenv::ReadFile(client_ / "vmox" / "readme.txt"); }
    std::string InstalledVersionFile() const { return testenv::ReadFile(client_ / "game_client_version.txt"); }
    bool ArchiveOnDisk() const { return std::filesystem::exists(install_ / "vmox.zip"); }

    std::string base_;
    std::string unique_;
    std::filesystem::path site_;
    testenv::TempDir dir_;
    std::filesystem::path install_;
    std::filesystem::path client_;
    std::vector<std::unique_ptr<testenv::RecordingWindow>> windows_;
    std::unique_ptr<InstallSequence> run_;
};

// vmox-install of this build (vmox-install.exe in the Windows build).
inline std::filesystem::path ToolPath() {
    std::filesystem::path sample = testenv::Env("VMOX_SAMPLE_GAME");
    return std::filesystem::path(testenv::Env("VMOX_TEST_BINARY_DIR")) / "tools" / "vmox-install" /
           ("vmox-install" + sample.extension().string());
}

// Runs the tool to its end; its exit code (-1 when it could not start).
inline int RunTool(const std::vector<std::wstring>& args) {
    auto process = os::StartProcess(ToolPath(), args);
    return process ? process->Wait() : -1;
}

// The tool takes the launcher's single-instance lock. On Linux the lock file
// lives in $XDG_RUNTIME_DIR: each test gets its own, so that a launcher
// running elsewhere on the machine cannot hold it. (Windows keeps named
// mutexes per Wine prefix.)
class ToolRun : public InstallRun {
protected:
    void SetUp() override {
        InstallRun::SetUp();
        savedRuntimeDir_ = testenv::Env("XDG_RUNTIME_DIR");
        std::filesystem::create_directories(dir_.path() / "run");
        testenv::SetEnv("XDG_RUNTIME_DIR", (dir_.path() / "run").u8string());
    }
    void TearDown() override {
        testenv::SetEnv("XDG_RUNTIME_DIR", savedRuntimeDir_);
        InstallRun::TearDown();
    }

private:
    std::string savedRuntimeDir_;
};

// The tool on this test's install folder and document, with the stall
// limit the fixture gives the in-process runs.
inline int RunToolOn(const std::filesystem::path& install, const std::string& configUrl) {
    return RunTool({L"--install-dir", os::FromUtf8(install.u8string()), L"--config-url", os::FromUtf8(configUrl),
                    L"--stall-timeout", L"3", L"--connections", L"1"});
}

inline const std::wstring kError103 = L"更新失败,请检查网络:103";
inline const std::wstring kError104 = L"更新失败,请检查网络:104";
inline const std::wstring kError102 = L"更新失败,请检查网络:102";
inline const std::wstring kUnzipFailed = L"解压失败";

}  // namespace install_test
