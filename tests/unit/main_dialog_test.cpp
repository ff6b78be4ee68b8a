/*
 * Drives CMainDialog, the launcher window's model, against a view that only records calls and a
 * Harness whose service callbacks return fixed values and count what they are asked. The tests
 * cover status text and bar width, redraws only on change, the time-stamped entry address, the
 * page bridge's login results, the game's command line, and the game start. A start needs both an
 * accepted login and the ready state, whichever comes second. Starts finish on a game thread, so
 * tests call WaitForGameThread before checking results. A sample game copied from the file named
 * in VMOX_SAMPLE_GAME stands in for the client, and failures are checked in the Logger singleton's
 * file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/constants.h"
#include "app/logger.h"
#include "os/paths.h"
#include "support/test_env.h"
#include "support/ui_loop.h"
#include "ui/game_command.h"
#include "ui/login_result.h"
#include "ui/main_dialog.h"
#include "ui/ui_post.h"

namespace {

using ui::CMainDialog;
using ui::DialogResult;
using ui::Frame;

// Records what the model asks of its view.
class RecordingView : public ui::IMainView {
public:
    // Each override only appends or counts, so tests can assert how often and in what order the
    // model asked its view for something.
    void Present(const Frame& frame) override { frames.push_back(frame); }
    void LoadPage(const std::wstring& url) override { pages.push_back(url); }
    void HidePage() override { ++pageHidden; }
    void ShowPage() override { ++pageShown; }
    void HideWindow() override { ++windowHidden; }
    void MinimizeWindow() override { ++minimized; }
    void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
    void EndDialog(DialogResult result) override { ended.push_back(result); }
    void MaximizeFirstWindowOf(uint32_t) override { ++maximized; }

    std::vector<Frame> frames;
    std::vector<std::wstring> pages;
    std::vector<std::wstring> messages;
    std::vector<DialogResult> ended;
    // Plain call counters; for example pageHidden is 1 after an accepted login and pageShown is 1
    // after a failed start.
    int pageHidden = 0, pageShown = 0, windowHidden = 0, minimized = 0, maximized = 0;
};

// The callbacks below capture this, so a Harness must stay where it was built. Tests that swap a
// service build a new dialog after the change, because the dialog is given the services at
// construction.
struct Harness {
    RecordingView view;
    int breakPoints = 0, notices = 0;
    bool endedBeforeNotice = false;
    std::vector<int> events;
    std::vector<std::wstring> reports;
    ui::MainDialogServices services;
    std::unique_ptr<CMainDialog> dialog;

    // The default client folder holds no game, so any start fails with the platform's error, as
    // the "missing" case expects.
    explicit Harness(const std::filesystem::path& client = "/nonexistent-client") {
        services.entryUrl = [] { return std::wstring(L"http://127.0.0.1/login/index.html"); };
        services.customParameters = [] { return std::wstring(L"channel=sondrelt&ditch=kx"); };
        services.isFirstInstallation = [] { return false; };
        services.saveBreakPoint = [this] { ++breakPoints; };
        services.notifyPlatform = [this](uint64_t) {
            ++notices;
            // Records whether EndDialog had already been called when the platform was told, which
            // is how CloseSavesNotifiesAndEnds checks the order.
            endedBeforeNotice = !view.ended.empty();
        };
        services.reportEvent = [this](int e) { events.push_back(e); };
        services.reportMessage = [this](const std::wstring& m) { reports.push_back(m); };
        // What the page's GetCommandLine call returns, as BridgeMethods checks.
        services.executablePath = [] { return std::wstring(L"/opt/vmox-kx/vmox"); };
        // A fixed time, so the _t value in the entry address is always 1700000000.
        services.unixSeconds = [] { return int64_t{1700000000}; };
        services.clientPath = client;
        dialog = std::make_unique<CMainDialog>(&view, services);
    }
};

struct StatusCase {
    LauncherState state;
    int percent;
    const wchar_t* error;
    const wchar_t* expected;
};

// Only Downloading and Unzipping show the percent. Initializing and Ready ignore it, Error puts
// the given text after its prefix, and a value outside the enum (7) gives an empty text.
TEST(MainDialogModel, StatusTexts) {
    const StatusCase cases[] = {
        {LauncherState::Initializing, 100, L"", L"正在初始化..."},
        {LauncherState::Downloading, 0, L"", L"正在下载游戏客户端... 0%"},
        {LauncherState::Downloading, 42, L"", L"正在下载游戏客户端... 42%"},
        {LauncherState::Unzipping, 100, L"", L"正在解压游戏客户端... 100%"},
        {LauncherState::Ready, 100, L"", L"游戏客户端已准备就绪！"},
        {LauncherState::Error, 100, L"更新失败,请检查网络:101", L"发生错误：更新失败,请检查网络:101"},
        {static_cast<LauncherState>(7), 100, L"", L""},
    };
    for (const StatusCase& c : cases) EXPECT_EQ(ui::StatusText(c.state, c.percent, c.error), c.expected);
}

TEST(MainDialogModel, FillWidthIsCutNotStretched) {
    // The widths match 665 × percent / 100 rounded down: 1 gives 6.65, so 6; 50 gives 332.5, so
    // 332; 99 gives 658.35, so 658. A negative percent gives 0.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 6}, {50, 332}, {99, 658}, {100, 665}, {-3, 0}};
    for (auto [percent, width] : cases) EXPECT_EQ(ui::FillWidth(percent), width) << percent;
}

TEST(MainDialogModel, FirstFrameIsInitializingWithAFullBar) {
    Harness h;
    h.dialog->OnInitDialog();
    ASSERT_EQ(h.view.frames.size(), 1u);
    EXPECT_EQ(h.view.frames[0].statusText, L"正在初始化...");
    // 665 is the full bar, the same as FillWidth(100).
    EXPECT_EQ(h.view.frames[0].fillWidth, 665);
}

TEST(MainDialogModel, StateOperationsRedrawOnlyOnChange) {
    Harness h;
    CMainDialog& d = *h.dialog;
    // Nine calls give six frames. The repeated progress, the repeated error text and the second
    // ToReadyState each leave the frame as it was, so they present nothing.
    d.UpdateProgress(LauncherState::Downloading, 0);
    d.UpdateProgress(LauncherState::Downloading, 0);  // unchanged
    d.UpdateProgress(LauncherState::Downloading, 1);
    d.UpdateProgress(LauncherState::Unzipping, 1);
    d.ToErrorState(L"解压失败");
    d.ToErrorState(L"解压失败");  // same message
    d.ToErrorState(L"更新失败,请检查网络:104");
    d.ToReadyState();
    d.ToReadyState();  // already ready
    const std::vector<std::wstring> expected = {
        L"正在下载游戏客户端... 0%", L"正在下载游戏客户端... 1%", L"正在解压游戏客户端... 1%",
        L"发生错误：解压失败", L"发生错误：更新失败,请检查网络:104", L"游戏客户端已准备就绪！",
    };
    ASSERT_EQ(h.view.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(h.view.frames[i].statusText, expected[i]) << i;
    // The percent keeps its last value in the ready state.
    EXPECT_EQ(h.view.frames.back().fillWidth, 6);
}

// _t is added with ? when the address has none and with & when it has one, even when that ? comes
// after a # as in the third row. An empty address still gets ?_t=.
TEST(MainDialogModel, EntryUrlCarriesTheTime) {
    const std::tuple<const wchar_t*, const wchar_t*> cases[] = {
        {L"http://h/login/index.html", L"http://h/login/index.html?_t=1700000000"},
        {L"http://h/login/index.html?auto=1", L"http://h/login/index.html?auto=1&_t=1700000000"},
        {L"http://h/login/index.html#top?x", L"http://h/login/index.html#top?x&_t=1700000000"},
        {L"", L"?_t=1700000000"},
    };
    for (auto [entry, expected] : cases) {
        Harness h;
        h.services.entryUrl = [entry = std::wstring(entry)] { return entry; };
        h.dialog = std::make_unique<CMainDialog>(&h.view, h.services);
        h.dialog->InitWebBrowser();
        ASSERT_EQ(h.view.pages.size(), 1u);
        EXPECT_EQ(h.view.pages[0], expected);
    }
}

struct LoginCase {
    const char* name;
    std::vector<std::wstring> results;  // page calls, in order
    std::vector<std::wstring> messages;
    // pageHidden and pending are what each sequence must leave behind: a count of HidePage calls
    // and the value of LoginPending.
    int pageHidden;
    bool pending;
};

TEST(MainDialogModel, LoginGate) {
    // "true" before the bar is accepted in any letter case, even with empty parameters; it hides
    // the page once and leaves the login pending because the client is not ready. A second
    // accepted login changes nothing. Text without a bar is dropped silently, while "false|" shows
    // one message and leaves room for a later acceptance.
    const LoginCase cases[] = {
        {"accepted", {L"true|abc"}, {}, 1, true},
        {"capitals", {L"TRUE|abc"}, {}, 1, true},
        {"emptyParameters", {L"true|"}, {}, 1, true},
        {"noBar", {L"true"}, {}, 0, false},
        {"empty", {L""}, {}, 0, false},
        {"rejected", {L"false|"}, {L"登录验证未通过"}, 0, false},
        {"rejectedThenAccepted", {L"false|x", L"true|abc"}, {L"登录验证未通过"}, 1, true},
        {"twice", {L"true|abc", L"true|def"}, {}, 1, true},
    };
    for (const LoginCase& c : cases) {
        Harness h;
        for (const std::wstring& r : c.results) h.dialog->JavascriptToCPLUSPLUS(L"LoginResult", r);
        EXPECT_EQ(h.view.messages, c.messages) << c.name;
        EXPECT_EQ(h.view.pageHidden, c.pageHidden) << c.name;
        EXPECT_EQ(h.dialog->LoginPending(), c.pending) << c.name;
        // Nothing is ready yet, so nothing starts.
        EXPECT_TRUE(h.events.empty()) << c.name;
    }
}

TEST(MainDialogModel, LoginResultFields) {
    // The first field must equal "true" in any letter case with no blanks, or the result is
    // Rejected. The parameters run only to the next bar, as "a" from a|b|c shows. Text with no bar
    // at all is Malformed.
    const std::tuple<const wchar_t*, ui::LoginResult::Kind, const wchar_t*> cases[] = {
        {L"true|abc", ui::LoginResult::Kind::Accepted, L"abc"},
        {L"tRuE|a|b|c", ui::LoginResult::Kind::Accepted, L"a"},
        {L"true |abc", ui::LoginResult::Kind::Rejected, L""},
        {L"false|abc", ui::LoginResult::Kind::Rejected, L""},
        {L"|abc", ui::LoginResult::Kind::Rejected, L""},
        {L"true", ui::LoginResult::Kind::Malformed, L""},
    };
    for (auto [text, kind, parameters] : cases) {
        ui::LoginResult r = ui::ParseLoginResult(text);
        EXPECT_EQ(r.kind, kind) << text;
        EXPECT_EQ(r.parameters, parameters) << text;
    }
    // Masking keeps the text up to and including the first bar and replaces the rest with ***, so
    // with no bar the whole text becomes ***.
    EXPECT_EQ(ui::MaskLoginResult(L"true|uid=demo&token=secret"), L"true|***");
    EXPECT_EQ(ui::MaskLoginResult(L"true"), L"***");
}

TEST(MainDialogModel, BridgeMethods) {
    Harness h;
    EXPECT_EQ(h.dialog->JavascriptToCPLUSPLUS(L"GetCommandLine", L""), L"/opt/vmox-kx/vmox");
    // Method names are matched with exact letter case. The lower-case calls return empty and do
    // nothing, so no login is pending until the correctly spelled LoginResult arrives.
    EXPECT_EQ(h.dialog->JavascriptToCPLUSPLUS(L"getcommandline", L""), L"");
    EXPECT_EQ(h.dialog->JavascriptToCPLUSPLUS(L"loginresult", L"true|abc"), L"");
    EXPECT_FALSE(h.dialog->LoginPending());
    EXPECT_EQ(h.dialog->JavascriptToCPLUSPLUS(L"Unknown", L"x"), L"");
    EXPECT_EQ(h.dialog->JavascriptToCPLUSPLUS(L"LoginResult", L"true|abc"), L"");
    EXPECT_TRUE(h.dialog->LoginPending());
}

TEST(MainDialogModel, GameCommandLine) {
    const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> cases[] = {
        {L"abc", L"", L"--parameters=YWJj --plat_extra="},
        {L"", L"channel=sondrelt&ditch=kx", L"--parameters= --plat_extra=Y2hhbm5lbD1zb25kcmVsdCZkaXRjaD1reA=="},
        {L"登录", L"ab", L"--parameters=55m75b2V --plat_extra=YWI="},
    };
    for (auto [login, custom, tail] : cases) {
        // With the third argument empty, the executable is client/name/name and the working
        // directory is client/name. Both fields are encoded, as "abc" turning into "YWJj" shows,
        // and the masked line must not contain the encoded login.
        ui::GameCommand c = ui::BuildGameCommand("/c", L"vmox", L"", login, custom);
        EXPECT_EQ(c.executable, std::filesystem::path("/c/vmox/vmox"));
        EXPECT_EQ(c.workingDirectory, std::filesystem::path("/c/vmox"));
        EXPECT_EQ(c.commandLine, c.executable.wstring() + L" " + tail);
        EXPECT_EQ(c.maskedCommandLine.find(L"YWJj"), std::wstring::npos);
    }
    // A client folder with a blank: the executable is quoted in the line.
    ui::GameCommand spaced = ui::BuildGameCommand("/Program Files/c", L"vmox", L"", L"abc", L"");
    const std::wstring quoted = L"\"" + spaced.executable.wstring() + L"\"";
    EXPECT_EQ(spaced.commandLine, quoted + L" --parameters=YWJj --plat_extra=");
    // The masked line replaces only the parameters' value with ***. The executable stays quoted,
    // and plat_extra is shown as built.
    EXPECT_EQ(spaced.maskedCommandLine, quoted + L" --parameters=*** --plat_extra=");
}

// A start that fails tells the player why and shows the page again; a new
// login is then examined as the first was.
TEST(MainDialogModel, FailedStartTellsThePlayerAndShowsThePageAgain) {
    struct FailCase {
        const char* name;
        std::wstring login;
        // When reason is null, the test only checks that some text follows the first line, because
        // the platform's own message is not fixed.
        const wchar_t* reason;  // the box's second line; null: the platform's own text
        const char* logged;     // in the ERROR line
    };
    const FailCase cases[] = {
        // No game in the client folder: the platform's own error.
        {"missing", L"abc", nullptr, "LaunchGame Failed: error "},
        // Parameters no command line can hold are refused before the start.
        {"tooLong", std::wstring(200000, L'x'), L"登录参数过长", "over the limit of"},
    };
    for (const FailCase& c : cases) {
        Harness h;
        // Ready first, so the accepted login that follows starts the game at once.
        h.dialog->ToReadyState();
        h.dialog->OnLoginResult(L"true|" + c.login);
        h.dialog->WaitForGameThread();
        // Each start reports event 9 exactly once, whether or not it succeeds. A failure leaves
        // the window visible and the dialog running.
        EXPECT_EQ(h.events, std::vector<int>{9}) << c.name;
        EXPECT_EQ(h.reports, (std::vector<std::wstring>{L"game start", L"game start failed"})) << c.name;
        EXPECT_EQ(h.view.windowHidden, 0) << c.name;
        EXPECT_TRUE(h.view.ended.empty()) << c.name;
        ASSERT_EQ(h.view.messages.size(), 1u) << c.name;
        const std::wstring& text = h.view.messages[0];
        EXPECT_EQ(text.rfind(L"游戏启动失败,错误id:", 0), 0u) << c.name;
        const size_t lineEnd = text.find(L'\n');
        ASSERT_NE(lineEnd, std::wstring::npos) << c.name;
        if (c.reason) EXPECT_EQ(text.substr(lineEnd + 1), c.reason) << c.name;
        else EXPECT_GT(text.size(), lineEnd + 1) << c.name << ": the platform's reason is missing";
        EXPECT_EQ(h.view.pageHidden, 1) << c.name;
        // The accepted login hid the page and the failure showed it again. LoginPending is then
        // false, so the next login is examined from scratch.
        EXPECT_EQ(h.view.pageShown, 1) << c.name;
        EXPECT_FALSE(h.dialog->LoginPending()) << c.name;
        const std::string log = testenv::ReadFile(Logger::Instance().Path());
        const size_t at = log.rfind(c.logged);
        ASSERT_NE(at, std::string::npos) << c.name;
        // lineStart is one past the last newline before the match, or 0 when the match is on the
        // first line, because npos plus one wraps to 0.
        const size_t lineStart = log.rfind('\n', at) + 1;
        // The seven characters starting 25 past the line's start must read [ERROR], so the reason
        // was logged at error level.
        EXPECT_EQ(log.compare(lineStart + 25, 7, "[ERROR]"), 0) << log.substr(lineStart, at - lineStart);

        // The next login tries again (and fails again here, the same way).
        h.dialog->OnLoginResult(L"true|abc");
        h.dialog->WaitForGameThread();
        EXPECT_EQ(h.events, (std::vector<int>{9, 9})) << c.name;
        EXPECT_EQ(h.view.messages.size(), 2u) << c.name;
    }
}

// Copies the sample game into a client folder laid out as the archive
// unpacks it.
std::filesystem::path InstallSampleGame(const std::filesystem::path& root) {
    std::filesystem::path client = root / "client";
    std::filesystem::path exe = client / GameShortName / (std::wstring(GameShortName) + os::ExecutableSuffix());
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(testenv::Env("VMOX_SAMPLE_GAME"), exe);
    return client;
}

TEST(MainDialogModel, LaunchesOnceWhicheverComesSecond) {
    // Both orders must end the same way: the start happens on whichever of login and ready comes
    // second.
    for (bool loginFirst : {true, false}) {
        testenv::TempDir tmp;
        Harness h(InstallSampleGame(tmp.path()));
        if (loginFirst) {
            h.dialog->OnLoginResult(L"true|uid=demo&token=x");
            EXPECT_TRUE(h.events.empty());
            h.dialog->ToReadyState();
        } else {
            h.dialog->ToReadyState();
            h.dialog->OnLoginResult(L"true|uid=demo&token=x");
        }
        // A second ToReadyState and a later login after the start must not start the game again.
        // One event, one break point, one notice and a single Cancel end prove that.
        h.dialog->ToReadyState();
        h.dialog->OnLoginResult(L"true|again");
        h.dialog->WaitForGameThread();
        EXPECT_EQ(h.events, std::vector<int>{9}) << loginFirst;
        EXPECT_EQ(h.reports, (std::vector<std::wstring>{L"game start", L"game start success"}));
        EXPECT_EQ(h.view.windowHidden, 1);
        EXPECT_EQ(h.view.ended, std::vector<DialogResult>{DialogResult::Cancel});
        EXPECT_EQ(h.breakPoints, 1);
        EXPECT_EQ(h.notices, 1);
        // The sample game writes what reached it into received.txt, so this shows that the first
        // login's parameters (not "again") and the custom parameters arrived intact.
        EXPECT_EQ(testenv::ReadFile(tmp.path() / "client" / GameShortName / "received.txt"),
                  "parameters=uid=demo&token=x\nplat_extra=channel=sondrelt&ditch=kx\n");
    }
}

// The page's login arrives on the window's thread with the client ready: the
// call returns at once, and the window's thread keeps running its tasks for
// the whole game session. When the game ends, the window ends.
TEST(MainDialogModel, TheWindowsThreadRunsTasksWhileTheGameRuns) {
    testenv::TempDir tmp;
    const std::filesystem::path release = tmp.path() / "game-may-end";
    // The environment is process-wide, so it is cleared again after the scope below, once the loop
    // and the harness are gone.
    testenv::SetEnv("VMOX_SAMPLE_GAME_UNTIL", release.string());
    {
        // UiLoop runs this thread's posted tasks only inside RunUntil. Every wait below therefore
        // pumps the window's thread instead of blocking it.
        testenv::UiLoop loop;
        Harness h(InstallSampleGame(tmp.path()));
        h.dialog->ToReadyState();
        h.dialog->OnLoginResult(L"true|abc");  // on this, the window's thread
        const std::filesystem::path received = tmp.path() / "client" / GameShortName / "received.txt";
        ASSERT_TRUE(loop.RunUntil([&] { return std::filesystem::exists(received); }, std::chrono::seconds(30)));

        // The game runs: a task posted from elsewhere runs on this thread.
        std::atomic<bool> answered{false};
        // The task is posted from another thread and can only run here if OnLoginResult returned
        // without waiting for the game.
        std::thread([&] { ui::Post([&] { answered = true; }); }).join();
        EXPECT_TRUE(loop.RunUntil([&] { return answered.load(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(h.view.ended.empty()) << "the game still runs";
        EXPECT_EQ(h.view.windowHidden, 1);

        // Creating the file named in VMOX_SAMPLE_GAME_UNTIL is followed by waiting up to 60
        // seconds for the dialog to end.
        testenv::WriteFile(release, "");
        EXPECT_TRUE(loop.RunUntil([&] { return !h.view.ended.empty(); }, std::chrono::seconds(60)));
        h.dialog->WaitForGameThread();
        EXPECT_EQ(h.view.ended, std::vector<DialogResult>{DialogResult::Cancel});
        EXPECT_EQ(h.reports, (std::vector<std::wstring>{L"game start", L"game start success"}));
        EXPECT_EQ(h.notices, 1);
    }
    testenv::SetEnv("VMOX_SAMPLE_GAME_UNTIL", "");
}

TEST(MainDialogModel, TheGamesPathDoesNotDependOnTheLaunchersName) {
    // The launcher as built, its installed copy, and a copy named with a
    // platform's parameter all start the same game.
    for (const wchar_t* launcher : {L"vmox-launcher", L"vmox.exe", L"vmox_ab12"}) {
        testenv::TempDir tmp;
        Harness h(InstallSampleGame(tmp.path()));
        // Only the launcher's own file name changes. The game is still found under the client
        // folder, and received.txt must be identical for every name.
        h.services.executablePath = [launcher] { return (std::filesystem::path(L"/opt/vmox-kx") / launcher).wstring(); };
        h.dialog = std::make_unique<CMainDialog>(&h.view, h.services);
        h.dialog->ToReadyState();
        h.dialog->OnLoginResult(L"true|abc");
        h.dialog->WaitForGameThread();
        EXPECT_EQ(h.reports, (std::vector<std::wstring>{L"game start", L"game start success"})) << launcher;
        EXPECT_EQ(testenv::ReadFile(tmp.path() / "client" / GameShortName / "received.txt"),
                  "parameters=abc\nplat_extra=channel=sondrelt&ditch=kx\n")
            << launcher;
    }
}

TEST(MainDialogModel, CloseSavesNotifiesAndEnds) {
    Harness h;
    // Close saves the break point, ends the dialog with Ok and then tells the platform.
    // OnWndDestroy saves a second time without repeating the end.
    h.dialog->Close();
    EXPECT_EQ(h.breakPoints, 1);
    EXPECT_EQ(h.notices, 1);
    EXPECT_EQ(h.view.ended, std::vector<DialogResult>{DialogResult::Ok});
    EXPECT_TRUE(h.endedBeforeNotice) << "the dialog ends before the platform's window hears of it";
    h.dialog->OnWndDestroy();
    EXPECT_EQ(h.breakPoints, 2);
}

}  // namespace
