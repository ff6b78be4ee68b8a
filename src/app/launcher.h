// CLauncher: the application object. Start-up decides, in this order, where
// the game is installed (creating the data folders), whether this start is
// an uninstall, whether another launcher or the game already runs, and then
// runs the main window for the rest of the process's life.
//
// Driven by RunApplication (application_runner.h): InitApplication, then
// InitInstance, then ExitInstance, unless a hook ends the run early.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/install_location.h"
#include "os/named_mutex.h"
#include "os/process.h"

class CLauncher {
public:
    // commandTail: the command line after the program name, as given.
    explicit CLauncher(std::wstring commandTail, App::InstallLocationProbe probe = App::SystemInstallLocationProbe());
    ~CLauncher();
    CLauncher(const CLauncher&) = delete;
    CLauncher& operator=(const CLauncher&) = delete;

    // Reports the start, resolves and creates the install and client
    // folders, installs the crash dump writer. False when a folder cannot be
    // created (the player has been told).
    bool InitApplication();
    // The uninstall branch, the single-instance test and the main window's
    // run. Always false; EarlyExitCode() tells whether the run ended early
    // (uninstall, refused start), in which case ExitInstance is not run.
    bool InitInstance();
    int ExitInstance();

    // The uninstall: confirms, removes the client folder, the shortcuts and
    // the registry entries, and leaves the install folder's removal to a
    // process that runs on after this one.
    void UnInstall();
    // True when a process that counts as the running game (below) runs,
    // other than this one, or when the process list is unavailable.
    static bool IsGameRunning();
    // Whether a process with this executable file name counts as the
    // running game: its name is exactly the game's short name, and it is
    // neither the game itself (short name plus the platform's program
    // suffix, `gameSuffix`) nor a copy of the launcher (whose file name
    // always ends in ".exe").
    static bool CountsAsRunningGame(const std::wstring& fileName, const std::wstring& gameSuffix);
    // Whether any of `processes` other than `self` counts as the running game
    // under the rule above.
    static bool AnyCountsAsRunningGame(const std::vector<os::ProcessEntry>& processes, uint32_t self,
                                       const std::wstring& gameSuffix);

    // True for exactly "/uninstall", in any case, and nothing else.
    static bool IsUninstallCommand(const std::wstring& commandTail);
    // The removal may be handed only a folder that is absolute, is named
    // "vmox-kx" and holds nothing the command interpreter would expand.
    static bool IsRemovableInstallFolder(const std::filesystem::path& folder);

    const std::filesystem::path& installPath() const { return installPath_; }
    const std::filesystem::path& clientPath() const { return clientPath_; }
    std::optional<int> EarlyExitCode() const { return earlyExitCode_; }

private:
    void RunMainWindow();

    std::wstring commandTail_;
    App::InstallLocationProbe probe_;
    std::filesystem::path installPath_;
    std::filesystem::path clientPath_;
    std::unique_ptr<os::NamedMutex> instanceMutex_;
    bool crashWriterInstalled_ = false;
    bool instanceServicesUp_ = false;
    std::optional<int> earlyExitCode_;
};
