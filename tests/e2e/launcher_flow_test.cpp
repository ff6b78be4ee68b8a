// The launcher as a player runs it: a fresh install against the demo
// channel, under its own X server, with the demo login page logging in by
// itself. Screenshots of the screen land in <build>/screenshots/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x_display.h"
#include "install/break_point.h"
#include "support/loopback_listener.h"
#include "support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kExpectedGame[] = "parameters=uid=demo&token=demo-demo-7f3a&server=1\nplat_extra=channel=sondrelt&ditch=kx\n";

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            size_t eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : extraEnv) env[k] = v;
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (std::string& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        for (std::string& s : argvCopy) args.push_back(s.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The exit code, or -1 after the time limit (the child is killed then).
    int Wait(int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// The program and arguments of a Desktop Entry's Exec key, read the way a
// desktop starts it: the value's escapes undone, then split at blanks with
// double-quoted arguments, "%%" a percent sign. Any other field code makes
// the line unusable here (an empty result).
std::vector<std::string> ExecArguments(const fs::path& entry) {
    std::istringstream in(testenv::ReadFile(entry));
    std::string line, value;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) value = line.substr(5);
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const char n = value[++i];
        text += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    }
    std::vector<std::string> args;
    std::string current;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%') {
                current += '%';
                inWord = true;
                ++i;
                continue;
            }
            return {};
        }
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) current += text[++i];
            else if (c == '"') quoted = false;
            else current += c;
        } else if (c == ' ') {
            if (inWord) args.push_back(current);
            current.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '"') quoted = true;
            else current += c;
        }
    }
    if (inWord) args.push_back(current);
    return args;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LauncherFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new e2e::XServer(); }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        base_ = testenv::ChannelBaseUrl();
        ASSERT_FALSE(base_.empty()) << "no demo channel";
        for (const char* d : {"data", "config", "runtime", "home"}) fs::create_directories(home_.path() / d);
        fs::permissions(home_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The desktop's handler for every address a page might hand over: a
        // recorder, so that nothing handed over wrongly starts a real program.
        const fs::path h = home_.path();
        testenv::WriteFile(h / "recorder.sh", "#!/bin/sh\necho \"$1\" >> " + (h / "opened.txt").string() + "\n");
        fs::permissions(h / "recorder.sh", fs::perms::owner_all);
        testenv::WriteFile(h / "data/applications/vmox-recorder.desktop",
                           "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (h / "recorder.sh").string() +
                               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\n");
        testenv::WriteFile(h / "config/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=vmox-recorder.desktop\n"
                           "x-scheme-handler/https=vmox-recorder.desktop\ntext/plain=vmox-recorder.desktop\n");
    }
    void TearDown() override {
        std::error_code ec;
        for (const fs::path& p : served_) fs::remove_all(p, ec);
    }
    // A page of the channel's login folder, written for this test.
    std::string ServePage(const std::string& name, const std::string& html) {
        const std::string rel = "login/e2e-" + std::to_string(getpid()) + "/" + name;
        testenv::WriteFile(testenv::ChannelDir() / "www" / rel, html);
        served_.push_back((testenv::ChannelDir() / "www" / rel).parent_path());
        return base_ + "/" + rel;
    }

    // A configuration document of our own, served by the channel, with the
    // entry page's mode and (optionally) another archive address.
    std::string ServeConfig(const std::string& loginMode, const std::string& downloadUrl = "",
                            const std::string& entryUrl = "") {
        static int counter = 0;
        const fs::path original = testenv::ChannelDir() / "www/api/marel/ditches/sondrelt/kx/client_config_kx.php";
        std::istringstream in(testenv::ReadFile(original));
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.rfind("EntryUrl=", 0) == 0)
                line = "EntryUrl=" + (entryUrl.empty() ? base_ + "/login/index.html?auto=" + loginMode : entryUrl);
            if (!downloadUrl.empty() && line.rfind("ClientDownloadUrl=", 0) == 0) line = "ClientDownloadUrl=" + downloadUrl;
            out += line + "\n";
        }
        const std::string rel = "api/e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "/config.txt";
        testenv::WriteFile(testenv::ChannelDir() / "www" / rel, out);
        return base_ + "/" + rel;
    }

    std::map<std::string, std::string> Env(const std::string& configUrl) const {
        const fs::path h = home_.path();
        return {{"DISPLAY", server_->display()},
                {"XDG_DATA_HOME", (h / "data").string()},
                {"XDG_CONFIG_HOME", (h / "config").string()},
                {"XDG_RUNTIME_DIR", (h / "runtime").string()},
                {"HOME", (h / "home").string()},
                {"VMOX_CONFIG_URL", configUrl},
                {"VMOX_TEST_MESSAGES", (h / "messages.txt").string()}};
    }

    fs::path LogPath() const { return home_.path() / "data" / "vmox-launcher.log"; }
    std::string Log() const { return testenv::ReadFile(LogPath()); }
    std::string GameReport() const {
        return testenv::ReadFile(home_.path() / "data" / "vmox-kx" / "client" / "vmox" / "received.txt");
    }
    bool WaitForLog(const std::string& text, int seconds) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Screenshot of the whole screen; returns the number of pixels of the
    // page area that differ from the empty page bed (the background's dark
    // well), located through the window's position on screen.
    // The launcher window's place on screen, from xwininfo.
    bool WindowOrigin(int* wx, int* wy) {
        const fs::path info = home_.path() / "xwininfo.txt";
        if (RunCommand("xwininfo -display " + server_->display() + " -name Qorvane > " + info.string() + " 2>/dev/null") != 0)
            return false;
        *wx = *wy = -1;
        std::istringstream in(testenv::ReadFile(info));
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("Absolute upper-left X:") != std::string::npos) *wx = std::stoi(line.substr(line.find(':') + 1));
            if (line.find("Absolute upper-left Y:") != std::string::npos) *wy = std::stoi(line.substr(line.find(':') + 1));
        }
        return *wx >= 0 && *wy >= 0;
    }

    int ShotPageArea(const std::string& name) {
        fs::path dir = fs::path(testenv::Env("VMOX_TEST_BINARY_DIR")) / "screenshots";
        fs::create_directories(dir);
        const fs::path png = dir / (name + ".png");
        const std::string display = server_->display();
        if (RunCommand("import -display " + display + " -window root " + png.string()) != 0) return -1;
        int wx = -1, wy = -1;
        if (!WindowOrigin(&wx, &wy)) return -1;
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.string().c_str());
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return -1;
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        int differing = 0;
        for (int y = 159 + 2; y < 603 - 2; ++y)
            for (int x = 377 + 2; x < 1138 - 2; ++x) {
                uint32_t p = *reinterpret_cast<const uint32_t*>(data + (wy + y) * stride + (wx + x) * 4);
                int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (std::abs(r - 24) + std::abs(g - 18) + std::abs(b - 40) > 12) ++differing;
            }
        cairo_surface_destroy(s);
        return differing;
    }

    // Screenshots until the page area's count satisfies `ok`, for at most
    // `seconds`; the last one stays on disk.
    template <typename Ok>
    bool WaitForShot(const std::string& name, Ok ok, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const int area = ShotPageArea(name);
            if (ok(area)) return true;
            if (std::chrono::steady_clock::now() >= until) {
                ADD_FAILURE() << name << ": the page area still counts " << area;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // A real click (XTest): press at one point of the window, release at another.
    bool Click(int pressX, int pressY, int releaseX, int releaseY) {
        using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
        using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
        void* lib = dlopen("libXtst.so.6", RTLD_NOW);
        auto motion = lib ? reinterpret_cast<FakeMotion>(dlsym(lib, "XTestFakeMotionEvent")) : nullptr;
        auto button = lib ? reinterpret_cast<FakeButton>(dlsym(lib, "XTestFakeButtonEvent")) : nullptr;
        int wx, wy;
        if (!motion || !button || !WindowOrigin(&wx, &wy)) return false;
        Display* d = XOpenDisplay(server_->display().c_str());
        if (!d) return false;
        auto step = [&] {
            XFlush(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        };
        motion(d, 0, wx + pressX, wy + pressY, 0);
        step();
        button(d, 1, True, 0);
        step();
        motion(d, 0, wx + releaseX, wy + releaseY, 0);
        step();
        button(d, 1, False, 0);
        step();
        XCloseDisplay(d);
        return true;
    }

    static e2e::XServer* server_;
    std::string base_;
    testenv::TempDir home_;
    std::vector<fs::path> served_;
};
e2e::XServer* LauncherFlow::server_ = nullptr;

size_t Position(const std::string& log, const std::string& text) { return log.find(text); }

TEST_F(LauncherFlow, FreshInstallReachesReadyLogsInAndLaunches) {
    Child launcher({testenv::Env("VMOX_LAUNCHER")}, Env(ServeConfig("1")));
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.Wait(120), 0);
    EXPECT_EQ(GameReport(), kExpectedGame);
    const std::string log = Log();
    EXPECT_NE(log.find("first frame presented"), std::string::npos);
    EXPECT_NE(log.find("page shown"), std::string::npos);
    EXPECT_NE(log.find("method:GetCommandLine,parameters:"), std::string::npos);
    EXPECT_NE(log.find("method:LoginResult,parameters:true|***"), std::string::npos);
    EXPECT_NE(log.find("--parameters=*** --plat_extra=Y2hhbm5lbD1zb25kcmVsdCZkaXRjaD1reA=="), std::string::npos);
    EXPECT_LT(Position(log, "LaunchGame Succ"), Position(log, "Exit Game"));
    EXPECT_LT(Position(log, "Exit Game"), Position(log, "wnd destory"));
    // The login parameters never reach the log, in clear or encoded.
    EXPECT_EQ(log.find("demo-demo-7f3a"), std::string::npos);
    EXPECT_EQ(log.find("dWlkPWRlbW8mdG9rZW49ZGVtby1kZW1vLTdmM2Emc2VydmVyPTE="), std::string::npos);
}

TEST_F(LauncherFlow, LoginWhileDownloadingHidesThePageAndLaunchesAfterReady) {
    const fs::path archive = testenv::ChannelDir() / "www/client/kx/vmox-1.0.0.1.zip";
    ASSERT_TRUE(fs::exists(archive));
    const fs::path portFile = home_.path() / "slow.port";
    const std::string script = testenv::Env("VMOX_TEST_SOURCE_DIR") + "/tests/e2e/slow_server.py";
    // Spread over long enough that the login comes first on a loaded machine.
    Child slow({"/usr/bin/python3", script, archive.string(), "20", portFile.string()}, {});
    ASSERT_TRUE(slow.started());
    const auto portDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testenv::ReadFile(portFile).empty() && std::chrono::steady_clock::now() < portDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string port = testenv::ReadFile(portFile);
    ASSERT_FALSE(port.empty());

    Child launcher({testenv::Env("VMOX_LAUNCHER")},
                   Env(ServeConfig("1", "http://127.0.0.1:" + port + "/vmox-{version}.zip")));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(WaitForLog("is logic suc!", 60));
    // The page goes while the download still runs; the bed under it shows.
    EXPECT_TRUE(WaitForShot("launcher-login-while-downloading", [](int area) { return area >= 0 && area < 200; }, 30));
    EXPECT_EQ(Log().find("is ready"), std::string::npos) << "the page was still shown when the download ended";
    EXPECT_EQ(launcher.Wait(120), 0);
    EXPECT_EQ(GameReport(), kExpectedGame);
    const std::string log = Log();
    EXPECT_LT(Position(log, "is logic suc!"), Position(log, "is ready"));
    EXPECT_LT(Position(log, "is ready"), Position(log, "LaunchGame Succ"));
}

TEST_F(LauncherFlow, RejectedLoginShowsTheMessageAndALaterSuccessLaunches) {
    Child launcher({testenv::Env("VMOX_LAUNCHER")}, Env(ServeConfig("reject")));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(WaitForLog("page shown", 60));
    EXPECT_TRUE(WaitForShot("launcher-login-page", [](int area) { return area > 5000; }, 30))
        << "the login page is not on screen";
    EXPECT_EQ(launcher.Wait(120), 0);
    EXPECT_NE(testenv::ReadFile(home_.path() / "messages.txt").find("登录验证未通过"), std::string::npos);
    EXPECT_EQ(GameReport(), kExpectedGame);
    const std::string log = Log();
    EXPECT_NE(log.find("method:LoginResult,parameters:false|***"), std::string::npos);
    EXPECT_EQ(log.find("already login"), std::string::npos);
}

TEST_F(LauncherFlow, CloseWhileDownloadingSavesTheBreakPointAndEnds) {
    const fs::path archive = testenv::ChannelDir() / "www/client/kx/vmox-1.0.0.1.zip";
    const fs::path portFile = home_.path() / "slow.port";
    const std::string script = testenv::Env("VMOX_TEST_SOURCE_DIR") + "/tests/e2e/slow_server.py";
    Child slow({"/usr/bin/python3", script, archive.string(), "20", portFile.string()}, {});
    for (int i = 0; i < 250 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string port = testenv::ReadFile(portFile);
    ASSERT_FALSE(port.empty());

    Child launcher({testenv::Env("VMOX_LAUNCHER")},
                   Env(ServeConfig("0", "http://127.0.0.1:" + port + "/vmox-{version}.zip")));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(WaitForLog("page shown", 60));
    const fs::path partial = home_.path() / "data" / "vmox-kx" / "vmox.zip";
    auto onDisk = [&] {
        std::error_code ec;
        auto size = fs::file_size(partial, ec);
        return ec ? uintmax_t{0} : size;
    };
    for (int i = 0; i < 3000 && onDisk() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(onDisk(), 0u) << "no part of the archive reached the disk";
    // Pressed on the close button, released beside it: still a click.
    ASSERT_TRUE(Click(1155, 127, 1100, 300));
    EXPECT_EQ(launcher.Wait(30), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("[CMainDialog::Close::"), std::string::npos);
    EXPECT_LT(Position(log, "Launcher Stop"), Position(log, "wnd destory"));
    EXPECT_EQ(log.find("is ready"), std::string::npos);
    // The break point names exactly the part on disk.
    const fs::path breakPoint = home_.path() / "data" / "vmox-kx" / "tempdownload.dat";
    const std::string offset = BreakPoint::ReadValue(breakPoint, "offset");
    ASSERT_FALSE(offset.empty()) << testenv::ReadFile(breakPoint);
    EXPECT_GT(std::stoll(offset), 0);
    EXPECT_EQ(std::stoll(offset), static_cast<long long>(onDisk()));
}

// The game's file has gone (a virus scanner took it) when the player logs
// in: the start fails with the platform's reason in an ERROR line and in the
// launcher's message box, the page comes back, and a later login (once the
// file is back) starts the game.
TEST_F(LauncherFlow, AGameThatCannotStartIsToldAndALaterLoginStartsIt) {
    {
        Child first({testenv::Env("VMOX_LAUNCHER")}, Env(ServeConfig("1")));
        ASSERT_TRUE(first.started());
        ASSERT_EQ(first.Wait(120), 0);
    }
    const fs::path game = home_.path() / "data" / "vmox-kx" / "client" / "vmox" / "vmox";
    const fs::path away = game.string() + ".quarantined";
    fs::rename(game, away);
    fs::remove(game.parent_path() / "received.txt");
    fs::remove(LogPath());
    // The page logs in every second, as a player would press the button again.
    const std::string login = ServePage("retry.html", R"(<!DOCTYPE html><html><body style="background:#fff">
<h1>login</h1><script>
setInterval(function () {
  window.external.JavascriptToCsharp("LoginResult", "true|uid=demo&token=demo-demo-7f3a&server=1");
}, 1000);
</script></body></html>)");
    // The archive is gone from the server as well, so the launcher's check of
    // the kept client at start cannot put the file back (it logs that and
    // gets ready as before).
    Child launcher({testenv::Env("VMOX_LAUNCHER")}, Env(ServeConfig("", base_ + "/fault/404", login)));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(WaitForLog("LaunchGame Failed", 60));
    EXPECT_TRUE(WaitForShot("launcher-page-after-failed-start", [](int area) { return area > 5000; }, 30))
        << "the page did not come back after the failed start";
    fs::rename(away, game);
    EXPECT_EQ(launcher.Wait(120), 0);
    EXPECT_EQ(GameReport(), kExpectedGame);

    const std::string log = Log();
    const size_t failed = log.find("LaunchGame Failed");
    const size_t lineStart = log.rfind('\n', failed) + 1;
    const std::string line = log.substr(lineStart, log.find('\n', failed) - lineStart);
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
    EXPECT_NE(line.find("error 2: No such file or directory"), std::string::npos) << line;
    EXPECT_EQ(Count(log, "LaunchGame Succ"), 1u);
    EXPECT_NE(log.find("1 missing or cut files could not be repaired"), std::string::npos) << log;
    const std::string messages = testenv::ReadFile(home_.path() / "messages.txt");
    EXPECT_NE(messages.find("游戏启动失败,错误id:2\nNo such file or directory"), std::string::npos) << messages;
}

// Closed while the configuration server has not answered: the fetch stops at
// once, and the single-instance lock goes with the window, so a start right
// after the window has gone runs (no "游戏已启动").
TEST_F(LauncherFlow, ClosedDuringASlowConfigurationFetchARestartRunsAtOnce) {
    testnet::LoopbackListener silent;  // takes connections, never answers
    ASSERT_TRUE(silent.ok());
    const std::string configUrl = silent.BaseUrl() + "/config.txt";
    const std::string display = server_->display();
    auto windowShown = [&] {
        return RunCommand("xwininfo -display " + display + " -name Qorvane >/dev/null 2>&1") == 0;
    };
    Child first({testenv::Env("VMOX_LAUNCHER")}, Env(configUrl));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(WaitForLog("first frame presented", 60));
    ASSERT_TRUE(WaitForLog("/config.txt", 60)) << "the fetch never began";
    ASSERT_TRUE(Click(1155, 127, 1155, 127));
    for (int i = 0; i < 600 && windowShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(windowShown()) << "the window did not close";
    // The worker has stopped before the window went; a new start begins a
    // new log, so this one is read now.
    const std::string firstLog = Log();
    EXPECT_NE(firstLog.find("the configuration fetch stopped: the launcher is closing"), std::string::npos)
        << firstLog;
    EXPECT_EQ(firstLog.find("did not stop in time"), std::string::npos) << firstLog;
    fs::remove(LogPath());

    Child second({testenv::Env("VMOX_LAUNCHER")}, Env(configUrl));
    ASSERT_TRUE(second.started());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find("Launcher Start") == std::string::npos && std::chrono::steady_clock::now() < until &&
           testenv::ReadFile(home_.path() / "messages.txt").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testenv::ReadFile(home_.path() / "messages.txt").find("游戏已启动"), std::string::npos);
    EXPECT_NE(Log().find("Launcher Start"), std::string::npos) << Log();
    EXPECT_EQ(first.Wait(30), 0);
}

// A player's second start: from the desktop shortcut the first run made, on
// the installed copy of the launcher ("vmox.exe"), exactly as the desktop
// runs its Exec line. The login page embeds a frame of another origin that
// tries to log in with its own parameters, and opens windows without a click;
// none of that gets anywhere, and the game starts once with the page's
// parameters.
TEST_F(LauncherFlow, StartedFromTheDesktopEntryTheGameStartsOnce) {
    {
        Child first({testenv::Env("VMOX_LAUNCHER")}, Env(ServeConfig("1")));
        ASSERT_TRUE(first.started());
        ASSERT_EQ(first.Wait(120), 0);
        ASSERT_EQ(GameReport(), kExpectedGame);
    }
    const fs::path gameReport = home_.path() / "data" / "vmox-kx" / "client" / "vmox" / "received.txt";
    fs::remove(gameReport);

    const fs::path entry = home_.path() / "home" / "Desktop" / "Qorvane.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::vector<std::string> argv = ExecArguments(entry);
    ASSERT_FALSE(argv.empty()) << testenv::ReadFile(entry);
    EXPECT_EQ(fs::path(argv[0]), home_.path() / "data" / "vmox-kx" / "vmox.exe");

    std::string other = base_;
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    ServePage("frame.html", R"(<!DOCTYPE html><html><body><script>
var call = '["LoginResult","true|uid=frame&token=frame"]';
try { window.webkit.messageHandlers.vmoxBridge.postMessage(["LoginResult", "true|uid=frame&token=frame"]); } catch (e) {}
try { parent.external.JavascriptToCsharp("LoginResult", "true|uid=frame&token=frame"); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent("vmox-bridge-call", {detail: call})); } catch (e) {}
document.dispatchEvent(new CustomEvent("vmox-bridge-call", {detail: call}));
window.open(")" + base_ + R"(/login/index.html?from=frame");
</script></body></html>)");
    const std::string login = ServePage("login.html", R"(<!DOCTYPE html><html><body>
<iframe src=")" + other + "/login/e2e-" + std::to_string(getpid()) + R"(/frame.html"></iframe>
<script>
window.open(")" + base_ + R"(/login/index.html?from=top");
window.open("file:///etc/hostname");
setTimeout(function () {
  window.external.JavascriptToCsharp("LoginResult", "true|uid=demo&token=demo-demo-7f3a&server=1");
}, 1500);
</script></body></html>)");

    Child second(argv, Env(ServeConfig("", "", login)));
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.Wait(120), 0);
    EXPECT_EQ(testenv::ReadFile(gameReport), kExpectedGame);
    // The installed copy writes its log under its own name.
    const std::string log = testenv::ReadFile(home_.path() / "data" / "vmox.log");
    EXPECT_EQ(Count(log, "LaunchGame Succ"), 1u) << log;
    EXPECT_EQ(Count(log, "method:LoginResult"), 1u) << log;
    EXPECT_EQ(log.find("LaunchGame Failed"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "new window dropped"), 3u) << log;
    EXPECT_TRUE(testenv::ReadFile(home_.path() / "opened.txt").empty()) << "a window left for the desktop";
}

// After a first installation the launcher shows the game's first window
// maximised a second after the start; a later start (the client installed,
// nothing installed on this run) leaves the window as the game made it. The
// sample game shows a plain X window and reports what became of it. Under
// this bare X server no window manager carries out a maximise, so what the
// game sees is the request that would have a window manager do it (a
// _NET_WM_STATE message to the root window naming its window).
TEST_F(LauncherFlow, FirstInstallationMaximisesTheGameWindowALaterStartDoesNot) {
    const fs::path windowReport = home_.path() / "data" / "vmox-kx" / "client" / "vmox" / "window.txt";
    // The game ends as soon as it is maximised; left alone it stays long
    // enough that a maximise a second after the start cannot be missed.
    auto env = [&] {
        std::map<std::string, std::string> e = Env(ServeConfig("1"));
        e["VMOX_SAMPLE_GAME_WINDOW"] = "1";
        e["VMOX_SAMPLE_GAME_LINGER_MS"] = "8000";
        return e;
    };
    {
        Child first({testenv::Env("VMOX_LAUNCHER")}, env());
        ASSERT_TRUE(first.started());
        ASSERT_EQ(first.Wait(120), 0);
    }
    ASSERT_EQ(GameReport(), kExpectedGame);
    EXPECT_EQ(testenv::ReadFile(windowReport), "shown\nmaximized\n");

    fs::remove(windowReport);
    fs::remove(LogPath());
    {
        Child later({testenv::Env("VMOX_LAUNCHER")}, env());
        ASSERT_TRUE(later.started());
        ASSERT_EQ(later.Wait(120), 0);
    }
    const std::string log = Log();
    EXPECT_NE(log.find("local_client_version:1.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("DownLoadClient begin"), std::string::npos) << "the later start installed again";
    EXPECT_NE(log.find("LaunchGame Succ"), std::string::npos) << log;
    EXPECT_EQ(testenv::ReadFile(windowReport), "shown\n");
}

// A login parameter with a NUL inside reaches the game whole, as on Windows:
// the page's text is read with its length, not up to its first NUL.
TEST_F(LauncherFlow, ALoginWithANulInsideReachesTheGameWhole) {
    const std::string login = ServePage("nul.html", R"(<!DOCTYPE html><html><body><script>
window.external.JavascriptToCsharp("LoginResult", "true|uid=demo\u0000&token=after-nul&server=1");
</script></body></html>)");
    Child launcher({testenv::Env("VMOX_LAUNCHER")}, Env(ServeConfig("", "", login)));
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.Wait(120), 0);
    using namespace std::string_literals;
    EXPECT_EQ(GameReport(), "parameters=uid=demo\0&token=after-nul&server=1\nplat_extra=channel=sondrelt&ditch=kx\n"s);
    EXPECT_EQ(Log().find("after-nul"), std::string::npos) << "the login parameters stay out of the log";
}

// The page area is there from the first frame, with the engine's empty
// page, before any page loads; a configuration that cannot be fetched (102)
// leaves it in place.
TEST_F(LauncherFlow, PageAreaStaysAfterAConfigurationError) {
    Child launcher({testenv::Env("VMOX_LAUNCHER")}, Env(base_ + "/api/no-such-config.txt"));
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(WaitForLog("first frame presented", 60));
    ASSERT_TRUE(WaitForLog("httpStatusCode:404", 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Log().find("page shown"), std::string::npos) << "a page was loaded";
    // Nearly all of the page area is covered by the empty page, not the bed.
    EXPECT_GT(ShotPageArea("launcher-page-area-after-102"), 300000);
    ASSERT_TRUE(Click(1155, 127, 1155, 127));
    EXPECT_EQ(launcher.Wait(30), 0);
}

}  // namespace
