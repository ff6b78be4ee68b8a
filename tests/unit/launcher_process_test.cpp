// The launcher as a player meets it: started as a process, with the message
// boxes answered and recorded through the development builds' test seam.
// On Linux the user's folders point into a scratch folder; on Windows the
// Wine prefix is a throw-away one and the test cleans up what it made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/install_location.h"
#include "app/launcher.h"
#include "install/records.h"
#include "os/named_mutex.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/shell.h"
#include "os/text.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path LauncherPath() {
    std::string path = testenv::Env("VMOX_LAUNCHER");
#ifdef _WIN32
    // The build hands over a Unix path; Wine sees the Unix root as drive Z.
    if (!path.empty() && path[0] == '/') {
        for (auto& c : path) c = c == '/' ? '\\' : c;
        path = "Z:" + path;
    }
#endif
    return fs::path(os::FromUtf8(path));
}

template <typename F>
bool WaitFor(F done, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The folders a user has, pointed into one scratch folder for the whole run.
class UserFolders : public ::testing::Environment {
public:
    void SetUp() override {
#ifndef _WIN32
        // A child run of this binary keeps the folders of its parent.
        if (!testenv::Env("VMOX_TEST_USER_FOLDERS").empty()) return;
        const fs::path base = dir_.path();
        testenv::SetEnv("VMOX_TEST_USER_FOLDERS", base.string());
        for (const char* sub : {"home", "data", "config", "runtime"}) fs::create_directories(base / sub);
        testenv::SetEnv("HOME", (base / "home").string());
        testenv::SetEnv("XDG_DATA_HOME", (base / "data").string());
        testenv::SetEnv("XDG_CONFIG_HOME", (base / "config").string());
        testenv::SetEnv("XDG_RUNTIME_DIR", (base / "runtime").string());
        chmod((base / "runtime").c_str(), 0700);
        // Message boxes go to the test's file, never to a screen.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
#endif
    }

private:
    testenv::TempDir dir_;
};

const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new UserFolders);

#ifndef _WIN32
bool SetUndeletable(const fs::path& file, bool on) {
    if (::geteuid() != 0) return chmod(file.parent_path().c_str(), on ? 0555 : 0755) == 0;
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}
#endif

class LauncherProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VMOX_ALLOW_CONFIG_OVERRIDE
        GTEST_SKIP() << "the message boxes can be answered only in development builds";
#endif
        ASSERT_FALSE(testenv::Env("VMOX_LAUNCHER").empty());
        messages_ = scratch_.path() / "messages.txt";
        testenv::SetEnv("VMOX_TEST_MESSAGES", messages_.string());
        testenv::SetEnv("VMOX_TEST_ANSWER", "no");
        install_ = App::DefaultInstallPath();
        client_ = install_ / "client";
        // The game test looks at every process of the machine: wait out a
        // program named like the game that something else runs right now.
        ASSERT_TRUE(WaitFor([] { return !CLauncher::IsGameRunning(); }, 60));
    }
    void TearDown() override {
        std::error_code ec;
        Records::RemoveRegistries();
        fs::remove_all(install_, ec);
        if (!Records::StartMenuFolder().empty()) fs::remove_all(Records::StartMenuFolder(), ec);
        if (!Records::DesktopShortcutPath().empty()) fs::remove(Records::DesktopShortcutPath(), ec);
    }

    int RunLauncher(const std::wstring& argument) {
        std::vector<std::wstring> args;
        if (!argument.empty()) args.push_back(argument);
        auto process = os::StartProcess(LauncherPath(), args);
        if (!process) return -1000;
        return process->Wait();
    }
    std::string Messages() const { return testenv::ReadFile(messages_); }
    fs::path LogFile() const { return os::DriveRoot(L'C') / (LauncherPath().stem().wstring() + L".log"); }

    // An installation as the install sequence leaves it.
    void Install() {
        fs::create_directories(client_ / "Data");
        testenv::WriteFile(client_ / "Data" / "level0", "x");
        testenv::WriteFile(install_ / "vmox.exe", "launcher copy");
        ASSERT_TRUE(Records::SetRegistries(install_, L"vmox"));
        Records::CreateShortcuts(install_, L"vmox");
        ASSERT_TRUE(fs::exists(Records::StartMenuFolder()));
        ASSERT_TRUE(fs::exists(Records::DesktopShortcutPath()));
    }
    bool EntryExists() const {
        os::registry::Key key;
        return key.Open(os::registry::Root::CurrentUser, Records::UninstallKey(), os::registry::Access::Read) == 0;
    }

    testenv::TempDir scratch_;
    fs::path messages_;
    fs::path install_;
    fs::path client_;
};

// Run as a child: holds the launcher's mutex until the parent says so.
TEST(LauncherChildRole, HoldMutex) {
    std::string signals = testenv::Env("VMOX_TEST_HOLDER_DIR");
    if (signals.empty()) GTEST_SKIP() << "child role only";
    auto mutex = os::CreateNamedMutex(L"vmox");
    ASSERT_TRUE(mutex);
    testenv::WriteFile(fs::path(signals) / "ready", mutex->AlreadyExisted() ? "existed" : "held");
    WaitFor([&] { return fs::exists(fs::path(signals) / "release"); }, 60);
}

class MutexHolder {
public:
    MutexHolder() {
        testenv::SetEnv("VMOX_TEST_HOLDER_DIR", dir_.path().string());
        process_ = os::StartProcess(os::ExecutablePath(), {L"--gtest_filter=LauncherChildRole.HoldMutex"});
        testenv::SetEnv("VMOX_TEST_HOLDER_DIR", "");
        held_ = process_ && WaitFor([&] { return fs::exists(dir_.path() / "ready"); }, 30) &&
                testenv::ReadFile(dir_.path() / "ready") == "held";
    }
    ~MutexHolder() {
        testenv::WriteFile(dir_.path() / "release", "1");
        if (process_) process_->Wait();
    }
    bool held() const { return held_; }

private:
    testenv::TempDir dir_;
    std::unique_ptr<os::Process> process_;
    bool held_ = false;
};

TEST_F(LauncherProcessTest, SecondInstanceIsRefused) {
    MutexHolder holder;
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(RunLauncher(L"--winid=1"), 0);
    EXPECT_EQ(Messages(), "vmox|游戏已启动\n");
    std::string log = testenv::ReadFile(LogFile());
    EXPECT_NE(log.find("CLauncher::InitApplication"), std::string::npos) << log;
    EXPECT_EQ(log.find("Launcher Start"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(client_));  // the data folders come first
}

TEST_F(LauncherProcessTest, UninstallWhileALauncherRunsRemovesNothing) {
    Install();
    MutexHolder holder;
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(RunLauncher(L"/UNINSTALL"), 0);
    EXPECT_EQ(Messages(), "vmox|游戏正在运行,请关闭游戏后重试\n");
    EXPECT_TRUE(fs::exists(client_ / "Data" / "level0"));
    EXPECT_TRUE(EntryExists());
}

TEST_F(LauncherProcessTest, DeclinedUninstallRemovesNothing) {
    Install();
    EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
    std::string app = os::ToUtf8(LauncherPath().stem().wstring());
    EXPECT_EQ(Messages(), "?" + app + "|确定要卸载吗?\n");
    EXPECT_TRUE(fs::exists(client_ / "Data" / "level0"));
    EXPECT_TRUE(fs::exists(Records::DesktopShortcutPath()));
    EXPECT_TRUE(EntryExists());
    EXPECT_EQ(testenv::ReadFile(LogFile()).find("Begin uninstall"), std::string::npos);
}

TEST_F(LauncherProcessTest, AcceptedUninstallRemovesEverythingAndTheFolderAfterExit) {
    Install();
    fs::remove(Records::DesktopShortcutPath());  // a missing shortcut is no error
    testenv::SetEnv("VMOX_TEST_ANSWER", "yes");
    EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
    EXPECT_EQ(Messages().find("卸载失败"), std::string::npos) << Messages();
    EXPECT_FALSE(fs::exists(client_));
    EXPECT_FALSE(fs::exists(Records::StartMenuFolder()));
    EXPECT_TRUE(fs::exists(Records::StartMenuFolder().parent_path()));  // "Apps" stays
    EXPECT_FALSE(EntryExists());
    std::string log = testenv::ReadFile(LogFile());
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    std::string last = log.substr(log.rfind('\n') + 1);
    EXPECT_NE(last.find("[ERROR][CLauncher::UnInstall::"), std::string::npos) << last;
    EXPECT_NE(last.find("[unistall succ]"), std::string::npos) << last;
    // The install folder goes once the launcher has ended.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(install_); }, 60)) << install_;
}

TEST_F(LauncherProcessTest, FileInUseStopsTheUninstallAtTheClientFolder) {
    Install();
    testenv::SetEnv("VMOX_TEST_ANSWER", "yes");
    fs::path busy = client_ / "Data" / "level0";
#ifdef _WIN32
    HANDLE held = CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
    // A file that cannot be removed: an unwritable folder, or for root (who
    // ignores folder permissions) an immutable file.
    ASSERT_TRUE(SetUndeletable(busy, true));
#endif
    EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
#ifdef _WIN32
    CloseHandle(held);
#else
    SetUndeletable(busy, false);
#endif
    EXPECT_NE(Messages().find("vmox|卸载失败,可能是因为游戏正在运行或文件夹被占用。\n"), std::string::npos) << Messages();
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(Records::StartMenuFolder()));
    EXPECT_TRUE(EntryExists());
    // The removal of the install folder, had it been started, takes it within
    // a few seconds of the launcher's end (the accepted uninstall above); give
    // it well beyond that.
    EXPECT_FALSE(WaitFor([&] { return !fs::exists(install_); }, 12)) << "the install folder went after a failed uninstall";
}


// Keeps a file from being deleted for as long as the object lives: on
// Windows a handle that does not share deletion, on Linux an unwritable
// folder or, for root, an immutable file.
class Undeletable {
public:
    explicit Undeletable(const fs::path& file) : file_(file) {
#ifdef _WIN32
        handle_ = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        held_ = SetUndeletable(file, true);
#endif
    }
    ~Undeletable() {
#ifdef _WIN32
        if (held_) CloseHandle(handle_);
#else
        if (held_) SetUndeletable(file_, false);
#endif
    }
    bool held() const { return held_; }

private:
    fs::path file_;
    bool held_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

// The uninstall's later steps: the second registry key (under the classes
// root, which the launcher never creates), a Start-menu folder that cannot be
// removed (the uninstall stops there and keeps the entry), and a desktop
// shortcut that cannot be removed (the player is told, and the rest goes on).
TEST_F(LauncherProcessTest, UninstallStepsAfterTheClientFolder) {
    const std::wstring classesKey = L"vmox-kx";
    const std::string failed = "vmox|卸载失败,可能是因为游戏正在运行或文件夹被占用。\n";
    enum class Hold { Nothing, StartMenuShortcut, DesktopShortcut };
    const struct {
        const char* name;
        Hold hold;
        bool classesSubkey;  // the classes-root key has a key below it
        bool completes;      // the registry entries are removed and the install folder goes
        bool told;           // the player sees the failure message
        bool classesKeyStays;
    } rows[] = {
        {"the classes-root key is removed with the entry", Hold::Nothing, false, true, false, false},
        {"a classes-root key with a subkey stays; the rest goes", Hold::Nothing, true, true, false, true},
        {"a Start-menu shortcut that cannot be removed stops the uninstall", Hold::StartMenuShortcut, false, false,
         true, true},
        {"a desktop shortcut that cannot be removed is reported, the rest goes", Hold::DesktopShortcut, false, true,
         true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        fs::remove(messages_, ec);
        fs::remove(LogFile(), ec);
        Install();
        {
            os::registry::Key key;
            ASSERT_EQ(key.Create(os::registry::Root::ClassesRoot,
                                 row.classesSubkey ? classesKey + L"\\shell" : classesKey),
                      0);
        }
        const fs::path startMenuShortcut = Records::StartMenuFolder() / (Records::UninstallShortcutName() + os::ShortcutExtension());
        const fs::path desktopShortcut = Records::DesktopShortcutPath();
        ASSERT_TRUE(fs::exists(startMenuShortcut));
        testenv::SetEnv("VMOX_TEST_ANSWER", "yes");
        {
            std::unique_ptr<Undeletable> held;
            if (row.hold != Hold::Nothing) {
                held.reset(new Undeletable(row.hold == Hold::StartMenuShortcut ? startMenuShortcut : desktopShortcut));
                ASSERT_TRUE(held->held());
            }
            EXPECT_EQ(RunLauncher(L"/uninstall"), 0);
        }
        EXPECT_EQ(Messages().find(failed) != std::string::npos, row.told) << Messages();
        EXPECT_FALSE(fs::exists(client_));  // the first step is done in every row
        EXPECT_EQ(fs::exists(Records::StartMenuFolder()), row.hold == Hold::StartMenuShortcut);
        EXPECT_EQ(fs::exists(desktopShortcut), row.hold != Hold::Nothing);
        EXPECT_EQ(EntryExists(), !row.completes);
        os::registry::Key classes;
        EXPECT_EQ(classes.Open(os::registry::Root::ClassesRoot, classesKey, os::registry::Access::Read) == 0,
                  row.classesKeyStays);
        classes.Close();
        const std::string log = testenv::ReadFile(LogFile());
        EXPECT_EQ(log.find("[unistall succ]") != std::string::npos, row.completes) << log;
        if (row.completes) {
            EXPECT_TRUE(WaitFor([&] { return !fs::exists(install_); }, 60)) << install_;
        }

        os::registry::DeleteKey(os::registry::Root::ClassesRoot, classesKey + L"\\shell");
        os::registry::DeleteKey(os::registry::Root::ClassesRoot, classesKey);
        TearDown();
    }
}

// Run as a child: the uninstall of a launcher whose install folder is the
// recorded one (a machine without the drive of the default install folder).
TEST(LauncherChildRole, UninstallFromTheRecordedFolder) {
    const std::string recorded = testenv::Env("VMOX_TEST_RECORDED_FOLDER");
    if (recorded.empty()) GTEST_SKIP() << "child role only";
    App::InstallLocationProbe probe = App::SystemInstallLocationProbe();
    probe.recordedInstallPath = [recorded] { return os::FromUtf8(recorded); };
    probe.driveExists = [](wchar_t) { return false; };
    CLauncher launcher(L"/uninstall", probe);
    ASSERT_TRUE(launcher.InitApplication());
    ASSERT_EQ(launcher.installPath(), fs::u8path(recorded));
    launcher.UnInstall();
}

// The install folder is the recorded one, and the default install folder
// differs from it: both are handed to the removal that runs after the
// launcher has ended.
TEST_F(LauncherProcessTest, UninstallRemovesTheRecordedAndTheDefaultFolder) {
    const fs::path recorded = scratch_.path() / "elsewhere" / "vmox-kx";
    fs::create_directories(recorded / "client" / "Data");
    testenv::WriteFile(recorded / "client" / "Data" / "level0", "x");
    testenv::WriteFile(recorded / "vmox.exe", "launcher copy");
    fs::create_directories(install_);
    testenv::WriteFile(install_ / "vmox.exe", "an older launcher copy");
    ASSERT_NE(recorded, install_);
    testenv::SetEnv("VMOX_TEST_ANSWER", "yes");
    testenv::SetEnv("VMOX_TEST_RECORDED_FOLDER", recorded.u8string());
    auto child = os::StartProcess(os::ExecutablePath(), {L"--gtest_filter=LauncherChildRole.UninstallFromTheRecordedFolder"});
    testenv::SetEnv("VMOX_TEST_RECORDED_FOLDER", "");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(Messages().find("卸载失败"), std::string::npos) << Messages();
    EXPECT_FALSE(fs::exists(recorded / "client"));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(recorded) && !fs::exists(install_); }, 60))
        << fs::exists(recorded) << fs::exists(install_);
}
}  // namespace
