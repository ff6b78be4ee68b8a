#include "ui/main_dialog.h"

#include <chrono>
#include <thread>

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "os/error.h"
#include "os/paths.h"
#include "os/process.h"
#include "ui/game_command.h"
#include "ui/login_result.h"
#include "ui/ui_post.h"
#include "web/entry_url.h"
#include "os/path_text.h"

namespace ui {

namespace {

constexpr int kTrackWidth = ProgressFillRect.width;  // 665
// The bridge's log line is held to the width of the buffer it was made for.
constexpr size_t kBridgeLogCapacity = 2048;

template <typename F>
void Call(const std::function<F>& f) {
    if (f) f();
}

}  // namespace

std::wstring StatusText(LauncherState state, int percent, const std::wstring& errorText) {
    switch (state) {
        case LauncherState::Initializing:
            return L"正在初始化...";
        case LauncherState::Downloading:
            return Util::Format(L"正在下载游戏客户端... %d%%", percent);
        case LauncherState::Unzipping:
            return Util::Format(L"正在解压游戏客户端... %d%%", percent);
        case LauncherState::Ready:
            return L"游戏客户端已准备就绪！";
        case LauncherState::Error:
            return Util::Format(L"发生错误：%s", errorText);
    }
    return {};
}

int FillWidth(int percent) {
    if (percent <= 0) return 0;
    return percent * kTrackWidth / 100;
}

CMainDialog::CMainDialog(IMainView* view, MainDialogServices services)
    : view_(view), services_(std::move(services)) {}

CMainDialog::~CMainDialog() { WaitForGameThread(); }

void CMainDialog::WaitForGameThread() {
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(gameMutex_);
        if (!gameThread_.joinable() || gameThread_.get_id() == std::this_thread::get_id()) return;
        ended = std::move(gameThread_);
    }
    ended.join();
}

void CMainDialog::OnInitDialog() {
    DrawLayeredWindow();
    // The page exists before the worker can ask it to load.
    if (view_) view_->CreatePage();
    if (services_.startInstallWorker) services_.startInstallWorker(this);
}

Frame CMainDialog::CurrentFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Frame frame;
    frame.state = state_;
    frame.percent = percent_;
    frame.statusText = StatusText(state_, percent_, errorText_);
    frame.fillWidth = FillWidth(percent_);
    return frame;
}

bool CMainDialog::LoginPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loginPending_;
}

void CMainDialog::DrawLayeredWindow() {
    if (drawQueued_.exchange(true)) return;
    ui::Post([this] {
        drawQueued_ = false;
        // A draw that finds another in progress is dropped, not queued.
        if (drawing_.test_and_set()) return;
        if (view_) view_->Present(CurrentFrame());
        drawing_.clear();
    });
}

void CMainDialog::UpdateProgress(LauncherState state, int percent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == state && percent_ == percent) return;
        state_ = state;
        percent_ = percent;
    }
    DrawLayeredWindow();
}

void CMainDialog::ToErrorState(const std::wstring& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == LauncherState::Error && errorText_ == message) return;
        state_ = LauncherState::Error;
        errorText_ = message;
    }
    DrawLayeredWindow();
}

void CMainDialog::ToReadyState() {
    bool launch = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == LauncherState::Ready) return;
        state_ = LauncherState::Ready;
        // The login flag and the ready state meet here and in OnLoginResult
        // under the same lock, so exactly one of them launches.
        if (loginPending_ && !launched_) launched_ = launch = true;
    }
    DrawLayeredWindow();
    LOG_INFO_AS("CMainDialog::ToReadyState", L"is ready");
    if (launch) LaunchGame();
}

void CMainDialog::InitWebBrowser() {
    LOG_INFO_AS("CMainDialog::InitWebBrowser", L"InitWebBrowser");
    const std::wstring entry = services_.entryUrl ? services_.entryUrl() : std::wstring();
    const int64_t now = services_.unixSeconds ? services_.unixSeconds() : 0;
    const std::wstring url = web::EntryUrlWithTime(entry, now);
    LOG_INFO_AS("CBrowserDialog::InitWebBrowser", url);
    ui::Post([this, url] {
        if (view_) view_->LoadPage(url);
    });
}

void CMainDialog::OnBrowserStarted() { Call(services_.browserStarted); }

std::wstring CMainDialog::JavascriptToCPLUSPLUS(const std::wstring& method, const std::wstring& parameters) {
    const std::wstring shown = method == L"LoginResult" ? MaskLoginResult(parameters) : parameters;
    LOG_INFO_AS("CMainDialog::JavascriptToCPLUSPLUS",
                Util::FormatBuffer(kBridgeLogCapacity, L"method:%s,parameters:%s", method, shown));
    std::wstring result;
    if (method == L"LoginResult") {
        OnLoginResult(parameters);
    } else if (method == L"GetCommandLine") {
        result = services_.executablePath ? services_.executablePath() : std::wstring();
    }
    return result;
}

void CMainDialog::OnLoginResult(const std::wstring& parameters) {
    const char* fn = "CMainDialog::OnLoginResult";
    if (LoginPending()) {
        LOG_INFO_AS(fn, L"already login");
        return;
    }
    const LoginResult result = ParseLoginResult(parameters);
    if (result.kind == LoginResult::Kind::Malformed) {
        LOG_INFO_AS(fn, L"parameters is error!");
        return;
    }
    if (result.kind == LoginResult::Kind::Rejected) {
        ui::Post([this] {
            if (view_) view_->ShowMessage(L"登录验证未通过");
        });
        return;
    }
    LOG_INFO_AS(fn, L"is logic suc!");
    bool launch = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loginPending_ = true;
        loginParameters_ = result.parameters;
        if (state_ == LauncherState::Ready && !launched_) launched_ = launch = true;
    }
    ui::Post([this] {
        if (view_) view_->HidePage();
    });
    if (launch) LaunchGame();
}

void CMainDialog::LaunchGame() {
    // A page's call and the worker's ready state both arrive here; the game's
    // whole session runs on a thread of its own, so the window keeps
    // answering its messages (and the system's broadcasts) while it runs.
    std::thread previous;
    std::lock_guard<std::mutex> lock(gameMutex_);
    // Only a start that failed leaves a thread behind, and it has ended or
    // is about to: its last act was to post the failure to the window.
    if (gameThread_.joinable()) previous = std::move(gameThread_);
    gameThread_ = std::thread([this, previous = std::move(previous)]() mutable {
        if (previous.joinable()) previous.join();
        RunGame();
    });
}

void CMainDialog::RunGame() {
    const char* fn = "CMainDialog::LaunchGame";
    if (services_.reportEvent) services_.reportEvent(9);
    if (services_.reportMessage) services_.reportMessage(L"game start");

    std::wstring login;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        login = loginParameters_;
    }
    const std::filesystem::path client = services_.clientPath.empty() ? App::ClientPath() : services_.clientPath;
    const std::wstring shortName = services_.gameShortName.empty() ? GameShortName : services_.gameShortName;
    // The game's file name is the platform's, whatever the launcher's own
    // file is called ("vmox.exe" for the installed copy on every platform).
    const std::wstring extension = services_.gameExtensionSet ? services_.gameExtension : os::ExecutableSuffix();
    const std::wstring custom = services_.customParameters ? services_.customParameters() : std::wstring();
    const GameCommand command = BuildGameCommand(client, shortName, extension, login, custom);

    LOG_INFO_AS(fn, PathText::ToText(command.executable));
    LOG_INFO_AS(fn, PathText::ToText(command.workingDirectory));
    LOG_INFO_AS(fn, command.maskedCommandLine);
    LOG_INFO_AS(fn, L"LaunchGame");

    // Parameters that no single command line can hold are refused before the
    // start: the platform would refuse them anyway, or cut them.
    const os::CommandLineSize size = os::MeasureCommandLine(command.executable, command.arguments);
    if (!size.fits()) {
        LOG_ERROR_AS(fn, Util::Format(L"the game's command line needs %u characters, over the limit of %u",
                                      static_cast<uint64_t>(size.used), static_cast<uint64_t>(size.limit)));
        GameStartFailed(L"登录参数过长", size.error);
        return;
    }
    os::StartOptions options;
    options.workingDirectory = command.workingDirectory;
    options.newConsole = true;
    long error = 0;
    std::unique_ptr<os::Process> game = os::StartProcess(command.executable, command.arguments, options, &error);
    if (!game) {
        GameStartFailed(os::ErrorText(error), error);
        return;
    }
    if (services_.reportMessage) services_.reportMessage(L"game start success");
    LOG_INFO_AS(fn, L"LaunchGame Succ");
    ui::Post([this] {
        if (view_) view_->HideWindow();
    });

    if (services_.isFirstInstallation && services_.isFirstInstallation() && view_) {
        // The game's first window is usually up a second after the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        view_->MaximizeFirstWindowOf(game->Id());
    }
    game->Wait();
    LOG_INFO_AS(fn, L"Exit Game");
    if (services_.notifyPlatform) services_.notifyPlatform(view_ ? view_->NativeHandle() : 0);
    Cancel();
}

void CMainDialog::GameStartFailed(const std::wstring& reason, long error) {
    if (services_.reportMessage) services_.reportMessage(L"game start failed");
    LOG_ERROR_AS("CMainDialog::LaunchGame",
                 Util::Format(L"LaunchGame Failed: error %d: %s", static_cast<int64_t>(error), reason));
    // The player learns why, and the page comes back so that a new login can
    // try again (a game file that a virus scanner held back may be there by
    // then); closing the window stays the other way out.
    const std::wstring text = Util::Format(L"游戏启动失败,错误id:%d\n%s", static_cast<int64_t>(error), reason);
    ui::Post([this, text] {
        if (view_) view_->ShowMessage(text);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loginPending_ = false;
            launched_ = false;
        }
        if (view_) view_->ShowPage();
    });
}

void CMainDialog::Cancel() {
    LOG_INFO_AS("CMainDialog::Cancel", L"Launcher Stop");
    Call(services_.saveBreakPoint);
    ui::Post([this] {
        if (view_) view_->EndDialog(DialogResult::Cancel);
    });
}

void CMainDialog::Close() {
    LOG_INFO_AS("CMainDialog::Close", L"Launcher Stop");
    Call(services_.saveBreakPoint);
    // The dialog's end comes first, then the notice to the platform's window
    // (it may bring its own window forward at once).
    const uint64_t sender = view_ ? view_->NativeHandle() : 0;
    ui::Post([this] {
        if (view_) view_->EndDialog(DialogResult::Ok);
    });
    if (services_.notifyPlatform) services_.notifyPlatform(sender);
}

void CMainDialog::Minimize() {
    ui::Post([this] {
        if (view_) view_->MinimizeWindow();
    });
}

void CMainDialog::OnWndDestroy() {
    // The worker stops before the last break point is taken, so the save
    // records what it left on disk and nothing writes after it.
    Call(services_.stopInstallWorker);
    Call(services_.saveBreakPoint);
    LOG_INFO_AS("CLauncher::OnWndDestroy", L"wnd destory");
}

}  // namespace ui
