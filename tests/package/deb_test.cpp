// The Debian package for Linux players, as the test run's CPack made it from
// this build: its name and fields, its files, what lintian,
// desktop-file-validate and appstreamcli say of it, and its contents
// unpacked into a scratch root (dpkg-deb -x), from where the menu entry's
// command installs and starts the sample game against the demo channel,
// under an X server of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x_display.h"
#include "support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kExpectedGame[] = "parameters=uid=demo&token=demo-demo-7f3a&server=1\nplat_extra=channel=sondrelt&ditch=kx\n";

struct Outcome {
    int code = -1;
    std::string out;  // standard output and standard error
};

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Outcome Shell(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
    const int status = pclose(pipe);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The value of a key of a Desktop Entry's main group.
std::string DesktopKey(const std::string& entry, const std::string& key) {
    std::istringstream in(entry);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// Every file and folder below root, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// A PNG's width and height from its header.
std::pair<int, int> PngSize(const fs::path& file) {
    const std::string bytes = testenv::ReadFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {-1, -1};
    auto word = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

// A program started with its own environment, found on that environment's
// PATH as a desktop finds the program of an Exec line.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (std::string& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        for (std::string& s : argvCopy) args.push_back(s.data());
        args.push_back(nullptr);
        // posix_spawnp searches the PATH of the caller: the child's is set
        // for the search, then put back.
        const std::string savedPath = testenv::Env("PATH");
        setenv("PATH", env.at("PATH").c_str(), 1);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        setenv("PATH", savedPath.c_str(), 1);
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code, or -1 after the time limit.
    int Wait(int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testenv::TempDir();
        const Outcome unpacked = Shell("dpkg-deb -x " + Quoted(Package().string()) + " " + Quoted(Root().string()));
        unpackError_ = unpacked.code == 0 ? "" : unpacked.out;
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fs::exists(Package())) << "no package at " << Package();
        ASSERT_EQ(unpackError_, "");
    }

    static fs::path Package() { return testenv::Env("VMOX_TEST_PACKAGE"); }
    static fs::path Root() { return root_->path() / "root"; }
    static std::string AppId() { return testenv::Env("VMOX_TEST_APP_ID"); }
    static std::string Field(const std::string& name) {
        return Trim(Shell("dpkg-deb -f " + Quoted(Package().string()) + " " + name).out);
    }

    static testenv::TempDir* root_;
    static std::string unpackError_;
};
testenv::TempDir* DebianPackage::root_ = nullptr;
std::string DebianPackage::unpackError_;

// package_version_architecture.deb, with the fields that say so: a lower-case
// name, an upstream version and a Debian revision, the machine's
// architecture, and dependencies computed from the programs' libraries.
TEST_F(DebianPackage, NamedVersionedAndDependingAsDebianHasIt) {
    const std::string name = Field("Package"), version = Field("Version"), arch = Field("Architecture");
    EXPECT_EQ(name, "vmox-launcher");
    EXPECT_TRUE(std::regex_match(name, std::regex("[a-z0-9][a-z0-9+.-]+"))) << name;
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9][A-Za-z0-9.+~]*-[0-9]+"))) << version;
    EXPECT_EQ(arch, Trim(Shell("dpkg --print-architecture").out));
    EXPECT_EQ(Package().filename().string(), name + "_" + version + "_" + arch + ".deb");
    // The version the launcher has compiled in.
    const std::string constants = testenv::ReadFile(fs::path(testenv::Env("VMOX_TEST_SOURCE_DIR")) / "src/app/constants.h");
    EXPECT_NE(constants.find("LauncherVersion[] = L\"" + version.substr(0, version.find('-')) + "\""), std::string::npos);

    const std::string depends = Field("Depends");
    for (const char* library : {"libc6 (>=", "libgtk-3-0 (>=", "libwebkit2gtk-4.1-0 (>=", "libcurl4 (>=", "zlib1g (>=",
                                "libdeflate0 (>=", "libstdc++6 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
    for (const char* field : {"Maintainer", "Description", "Section", "Priority", "Installed-Size"})
        EXPECT_FALSE(Field(field).empty()) << field;
}

TEST_F(DebianPackage, HoldsWhatAPlayerNeedsUnderUsr) {
    const std::string id = AppId();
    const struct {
        std::string path;
        bool executable;
    } files[] = {
        {"usr/bin/vmox-launcher", true},
        {"usr/bin/vmox-install", true},
        {"usr/share/applications/" + id + ".desktop", false},
        {"usr/share/metainfo/" + id + ".metainfo.xml", false},
        {"usr/share/man/man1/vmox-install.1.gz", false},
        {"usr/share/man/man1/vmox-launcher.1.gz", false},
        {"usr/share/doc/vmox-launcher/copyright", false},
        {"usr/share/doc/vmox-launcher/changelog.Debian.gz", false},
    };
    for (const auto& f : files) {
        const fs::path p = Root() / f.path;
        ASSERT_TRUE(fs::is_regular_file(p)) << f.path;
        const bool runnable = (fs::status(p).permissions() & fs::perms::others_exec) != fs::perms::none;
        EXPECT_EQ(runnable, f.executable) << f.path;
    }
    // The icon at the theme's sizes, each a PNG of its own size.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon = Root() / "usr/share/icons/hicolor" / dim / "apps" / (id + ".png");
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
    // Nothing outside /usr: no system file of the player's is touched, and
    // removing the package leaves nothing behind (no maintainer scripts).
    for (const std::string& entry : Tree(Root())) EXPECT_EQ(entry.rfind("usr", 0), 0u) << entry;
    const std::string control = Shell("dpkg-deb --ctrl-tarfile " + Quoted(Package().string()) + " | tar -t").out;
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
        EXPECT_EQ(control.find(script), std::string::npos) << control;
    // The manual page is one.
    const Outcome man = Shell("MANWIDTH=80 man --warnings -l " +
                              Quoted((Root() / "usr/share/man/man1/vmox-install.1.gz").string()));
    EXPECT_EQ(man.code, 0) << man.out;
    EXPECT_NE(man.out.find("--quiet"), std::string::npos) << man.out;
}

TEST_F(DebianPackage, LintianFindsNoError) {
    const Outcome lintian = Shell("lintian --pedantic --display-info " + Quoted(Package().string()));
    // Its warnings and notes stay in the test's output.
    std::cout << lintian.out;
    std::istringstream in(lintian.out);
    std::string line;
    while (std::getline(in, line)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_EQ(lintian.code, 0) << lintian.out;
}

// One reverse-DNS id names the menu entry's file, its icon and the metainfo,
// and both validators accept them.
TEST_F(DebianPackage, MenuEntryAndMetainfoAgreeAndValidate) {
    const std::string id = AppId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[a-z][a-z0-9]*(\\.[a-z][a-z0-9]*){2,}"))) << id;
    const fs::path desktop = Root() / "usr/share/applications" / (id + ".desktop");
    const fs::path metainfo = Root() / "usr/share/metainfo" / (id + ".metainfo.xml");

    const Outcome desktopCheck = Shell("desktop-file-validate " + Quoted(desktop.string()));
    EXPECT_EQ(desktopCheck.code, 0) << desktopCheck.out;
    EXPECT_EQ(desktopCheck.out, "");
    for (const char* call : {"validate --no-net ", "validate-tree --no-net "}) {
        const std::string target = std::string(call).rfind("validate-tree", 0) == 0 ? Root().string() : metainfo.string();
        const Outcome check = Shell(std::string("appstreamcli ") + call + Quoted(target));
        EXPECT_EQ(check.code, 0) << call << check.out;
    }

    const std::string entry = testenv::ReadFile(desktop);
    EXPECT_EQ(DesktopKey(entry, "Icon"), id);
    EXPECT_EQ(DesktopKey(entry, "Type"), "Application");
    EXPECT_EQ(DesktopKey(entry, "Exec"), "vmox-launcher");
    EXPECT_EQ(DesktopKey(entry, "Name"), "Qorvane");
    const std::string meta = testenv::ReadFile(metainfo);
    EXPECT_NE(meta.find("<id>" + id + "</id>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<icon type=\"stock\">" + id + "</icon>"), std::string::npos) << meta;
}

// From the unpacked root, as the menu starts it: the Exec line's program
// found on the PATH. It installs the client for the user (under
// $XDG_DATA_HOME, never beside itself), logs in through the demo page, and
// starts the game; the root stays as the package left it.
TEST_F(DebianPackage, FromTheMenuEntryTheUnpackedLauncherInstallsAndStartsTheGame) {
    const std::string base = testenv::ChannelBaseUrl();
    ASSERT_FALSE(base.empty()) << "no demo channel";
    e2e::XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

    // The channel's own document, with the demo page logging in by itself.
    const fs::path original = testenv::ChannelDir() / "www/api/marel/ditches/sondrelt/kx/client_config_kx.php";
    std::string config = testenv::ReadFile(original);
    config = std::regex_replace(config, std::regex("EntryUrl=[^\n]*"), "EntryUrl=" + base + "/login/index.html?auto=1");
    const std::string rel = "api/package-" + std::to_string(getpid()) + "/config.txt";
    testenv::WriteFile(testenv::ChannelDir() / "www" / rel, config);

    testenv::TempDir home;
    const fs::path h = home.path();
    for (const char* d : {"data", "config", "runtime", "home"}) fs::create_directories(h / d);
    fs::permissions(h / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> env = {
        {"PATH", (Root() / "usr/bin").string() + ":/usr/bin:/bin"},
        {"DISPLAY", server.display()},
        {"HOME", (h / "home").string()},
        {"XDG_DATA_HOME", (h / "data").string()},
        {"XDG_CONFIG_HOME", (h / "config").string()},
        {"XDG_RUNTIME_DIR", (h / "runtime").string()},
        {"VMOX_CONFIG_URL", base + "/" + rel},
        {"VMOX_TEST_MESSAGES", (h / "messages.txt").string()},
    };
    const std::set<std::string> before = Tree(Root());

    const std::string exec = DesktopKey(testenv::ReadFile(Root() / "usr/share/applications" / (AppId() + ".desktop")), "Exec");
    ASSERT_EQ(exec.find_first_of("%\"'\\"), std::string::npos) << "an Exec line this test does not read: " << exec;
    std::vector<std::string> argv;
    std::istringstream words(exec);
    for (std::string w; words >> w;) argv.push_back(w);
    ASSERT_FALSE(argv.empty());
    Child launcher(argv, env);
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.Wait(120), 0);

    const fs::path install = h / "data" / "vmox-kx";
    EXPECT_EQ(testenv::ReadFile(install / "client" / "vmox" / "received.txt"), kExpectedGame);
    EXPECT_EQ(testenv::ReadFile(install / "client" / "game_client_version.txt"), "1.0.0.1");
    // Its own copy in the install folder is the packaged program.
    EXPECT_EQ(testenv::ReadFile(install / "vmox.exe"), testenv::ReadFile(Root() / "usr/bin/vmox-launcher"));
    const std::string log = testenv::ReadFile(h / "data" / "vmox-launcher.log");
    EXPECT_NE(log.find("LaunchGame Succ"), std::string::npos) << log;
    EXPECT_EQ(Tree(Root()), before) << "the launcher wrote beside itself";

    // vmox-install from the same root installs the same client.
    const Outcome tool = Shell("env -u DISPLAY XDG_RUNTIME_DIR=" + Quoted((h / "runtime").string()) + " XDG_DATA_HOME=" +
                               Quoted((h / "data").string()) + " " + Quoted((Root() / "usr/bin/vmox-install").string()) +
                               " --install-dir " + Quoted((h / "tool").string()) + " --config-url " +
                               Quoted(base + "/" + rel));
    EXPECT_EQ(tool.code, 0) << tool.out;
    EXPECT_EQ(Trim(tool.out).substr(Trim(tool.out).rfind('\n') + 1), "Ready 100") << tool.out;
    EXPECT_EQ(testenv::ReadFile(h / "tool" / "client" / "game_client_version.txt"), "1.0.0.1");

    std::error_code ec;
    fs::remove_all((testenv::ChannelDir() / "www" / rel).parent_path(), ec);
}

}  // namespace
