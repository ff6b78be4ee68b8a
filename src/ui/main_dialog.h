// CMainDialog: the launcher's window as a model. It holds every rule of the
// window (states, texts, the fill width, the login gate and the one game
// launch, the page's calls); the toolkit view only draws and forwards.
//
// Threads: the install worker calls the IMainWindow operations; the UI thread
// calls everything else. Changes reach the view through ui::Post. The game is
// started and waited for on a thread of the model's own, so neither the
// window's thread nor the worker ever blocks for a game session.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ui/main_view.h"
#include "install/install_port.h"
#include "install/install_settings.h"

namespace ui {

// What the window needs from the rest of the launcher. The defaults
// (DefaultMainDialogServices) reach the install sequence, the reporter and
// the platform hand-off; tests give their own.
struct MainDialogServices {
    std::function<std::wstring()> entryUrl;          // configuration "EntryUrl"
    std::function<std::wstring()> customParameters;  // configuration "CustomParameters"
    std::function<bool()> isFirstInstallation;       // no local client version file at start
    std::function<void()> saveBreakPoint;
    std::function<void(uint64_t)> notifyPlatform;     // show-window notice, with the sender window
    std::function<void(IMainWindow*)> startInstallWorker;
    // Asks the worker to stop (its transfer aborts) and waits for it a
    // bounded time; called once the window is going away.
    std::function<void()> stopInstallWorker;
    std::function<void(int)> reportEvent;
    std::function<void(const std::wstring&)> reportMessage;
    std::function<std::wstring()> executablePath;     // the launcher's own full path
    std::function<int64_t()> unixSeconds;
    // The page's browser engine runs (views that start it after the first
    // frame): the reports may read its user agent now.
    std::function<void()> browserStarted;
    std::filesystem::path clientPath;                 // empty: App::ClientPath()
    std::wstring gameShortName;                       // empty: GameShortName
    std::wstring gameExtension;                       // the game's file suffix when gameExtensionSet;
    bool gameExtensionSet = false;                    // otherwise os::ExecutableSuffix()
};

// The launcher's services; its install runs take `settings` (the launcher's
// own by default).
MainDialogServices DefaultMainDialogServices(InstallSettings settings = {});

// The status line for a state (empty for unknown states).
std::wstring StatusText(LauncherState state, int percent, const std::wstring& errorText);
// Width in pixels of the cut fill picture: percent * 665 / 100, truncated.
int FillWidth(int percent);

class CMainDialog : public IMainWindow {
public:
    CMainDialog(IMainView* view, MainDialogServices services);
    ~CMainDialog() override;

    // The first frame; then the worker starts. UI thread.
    void OnInitDialog();

    // IMainWindow (worker thread).
    void UpdateProgress(LauncherState state, int percent) override;
    void ToErrorState(const std::wstring& message) override;
    void ToReadyState() override;
    void InitWebBrowser() override;

    // The page's calls (UI thread). Returns the text handed back to script.
    std::wstring JavascriptToCPLUSPLUS(const std::wstring& method, const std::wstring& parameters);
    void OnLoginResult(const std::wstring& parameters);
    // Hands the game's start to the game thread and returns: it starts the
    // game, hides the launcher, waits for the game and ends the window. A
    // start that fails is logged, told to the player, and shows the page
    // again so that a new login can try once more.
    void LaunchGame();
    // Waits until the game thread, if any, has ended (the game has exited or
    // could not start). The destructor waits the same way.
    void WaitForGameThread();

    // The close button's action (UI thread).
    void Close();
    // The minimise button's action (UI thread).
    void Minimize();
    // The window is going away (UI thread).
    void OnWndDestroy();
    // The view has started the page's browser engine (UI thread).
    void OnBrowserStarted();

    // The frame the view draws now.
    Frame CurrentFrame() const;
    bool LoginPending() const;

private:
    void DrawLayeredWindow();
    void Cancel();
    // The game thread's work: the start, the wait, the end of the window.
    void RunGame();
    // A failed start: the message to the player, then the page again.
    void GameStartFailed(const std::wstring& reason, long error);

    IMainView* view_;
    MainDialogServices services_;

    mutable std::mutex mutex_;  // state, percent, errorText, loginPending, launched
    bool loginPending_ = false;
    LauncherState state_ = LauncherState::Initializing;
    int percent_ = 100;
    std::wstring errorText_;
    std::wstring loginParameters_;
    bool launched_ = false;

    std::mutex gameMutex_;  // gameThread_
    std::thread gameThread_;

    // A draw request already queued picks up the newest state when it runs,
    // so further requests are dropped until it has started.
    std::atomic<bool> drawQueued_{false};
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
};

}  // namespace ui
