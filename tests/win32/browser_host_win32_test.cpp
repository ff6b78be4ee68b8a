// The browser control's host as the browser sees it, at the COM level: the
// document host answers of the site, the key filter with real key presses,
// and the event sink driven through IDispatch::Invoke with the arguments the
// browser passes. Wine creates the WebBrowser control but renders no page, so
// these calls stand in for the page.
#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser_fixture.h"
#include "os/text.h"
#include "support/test_env.h"
#include "web/win32/browser_events.h"
#include "web/win32/host_policy.h"

namespace {

using browsertest::BrowserDialogTest;
using browsertest::CountedDispatch;
using browsertest::FireNavigationEvent;
using browsertest::HeldKeys;

// Opens the dialog with the fixture's external object and a message shower that records each box
// instead of showing one. The shower returns whatever answer_ holds at the moment of the call, so
// the ShowMessage tests can check owner, text, caption and style, and can choose the button that
// was pressed.
class DocHostTest : public BrowserDialogTest {
protected:
    void SetUp() override {
        BrowserDialogTest::SetUp();
        // A fatal failure in the base SetUp leaves no usable fixture, so the dialog is not opened
        // on top of it.
        if (HasFatalFailure()) return;
        web::win32::CBrowserDialog::Options options;
        options.external = &external_;
        // The lambda reads answer_ on each call rather than copying it here, which lets a test
        // change the answer between two boxes, as the confirm test does.
        options.showMessage = [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
            boxes_.push_back({owner, text, caption, style});
            return answer_;
        };
        OpenDialog(std::move(options));
    }

    // Both interfaces come from the host of the dialog opened in SetUp, so they are only valid
    // once SetUp has finished.
    IDocHostUIHandler* handler() { return host().uiHandler(); }
    IDocHostShowUI* showUI() { return host().showUI(); }

    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT style;
    };
    std::vector<Box> boxes_;
    // Defaults to OK, so an alert reports OK unless a test chooses otherwise.
    int answer_ = IDOK;  // the player's button in the next boxes
};

// The calls that the host leaves to the browser, or answers with nothing of
// its own; the host information, the external object, script messages and
// keys have behaviour tests of their own below.
TEST_F(DocHostTest, EachMethodAnswersAsTheHostPolicySays) {
    // A method name for the failure message, a call through one of the two interfaces, and the
    // HRESULT the host must give back. Each row uses only one of the two pointers it is handed.
    struct Row {
        const char* method;
        std::function<HRESULT(IDocHostUIHandler*, IDocHostShowUI*)> call;
        HRESULT expected;
    };
    // Preset to an arbitrary non-null value that is only ever compared, so the check below can
    // tell whether GetOptionKeyPath wrote through the pointer. The other out parameters start null
    // for the same reason.
    LPOLESTR keyPath = reinterpret_cast<LPOLESTR>(0x1234);
    IDropTarget* dropTarget = nullptr;
    LPWSTR urlOut = nullptr;
    IDataObject* dataOut = nullptr;
    // A writable array, because TranslateUrl takes a non-const string.
    wchar_t url[] = L"http://127.0.0.1/";
    POINT point{10, 10};
    RECT border{0, 0, 10, 10};
    const std::vector<Row> rows = {
        {"ShowContextMenu", [&](auto* h, auto*) { return h->ShowContextMenu(0, &point, nullptr, nullptr); }, S_FALSE},
        {"ShowUI", [&](auto* h, auto*) { return h->ShowUI(0, nullptr, nullptr, nullptr, nullptr); }, S_OK},
        {"HideUI", [&](auto* h, auto*) { return h->HideUI(); }, S_OK},
        {"UpdateUI", [&](auto* h, auto*) { return h->UpdateUI(); }, S_OK},
        {"EnableModeless", [&](auto* h, auto*) { return h->EnableModeless(TRUE); }, E_NOTIMPL},
        {"OnDocWindowActivate", [&](auto* h, auto*) { return h->OnDocWindowActivate(TRUE); }, E_NOTIMPL},
        {"OnFrameWindowActivate", [&](auto* h, auto*) { return h->OnFrameWindowActivate(TRUE); }, E_NOTIMPL},
        {"ResizeBorder", [&](auto* h, auto*) { return h->ResizeBorder(&border, nullptr, TRUE); }, E_NOTIMPL},
        {"GetOptionKeyPath", [&](auto* h, auto*) { return h->GetOptionKeyPath(&keyPath, 0); }, E_NOTIMPL},
        {"GetDropTarget", [&](auto* h, auto*) { return h->GetDropTarget(nullptr, &dropTarget); }, E_NOTIMPL},
        {"TranslateUrl", [&](auto* h, auto*) { return h->TranslateUrl(0, url, &urlOut); }, E_NOTIMPL},
        {"FilterDataObject", [&](auto* h, auto*) { return h->FilterDataObject(nullptr, &dataOut); }, E_NOTIMPL},
        {"ShowHelp", [&](auto*, auto* s) { return s->ShowHelp(host().window(), nullptr, 0, 0, point, nullptr); },
         S_OK},
    };
    // The method name goes into the failure message, so a failing row can be told apart from the
    // others.
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(handler(), showUI()), row.expected) << row.method;
    }
    // Returning E_NOTIMPL alone is not enough; none of the out parameters may be touched either.
    EXPECT_EQ(keyPath, reinterpret_cast<LPOLESTR>(0x1234)) << "the key path is not written";
    EXPECT_EQ(dropTarget, nullptr);
    EXPECT_EQ(urlOut, nullptr);
    EXPECT_EQ(dataOut, nullptr);
}

// The host replaces dwFlags outright instead of adding bits to it, sets dwDoubleClick to zero and
// leaves every other field as the caller filled it.
TEST_F(DocHostTest, HostInfoAsksForNoBorderAndNoScrollBarsAndLeavesTheRest) {
    OLECHAR css[] = L"body{}";
    OLECHAR ns[] = L"vmox";
    DOCHOSTUIINFO info{};
    // An invalid size that is checked below to be unchanged: the host neither rejects the call
    // because of it nor rewrites it.
    info.cbSize = 1234;
    // Every bit is set, so a host that only ORed its flags in would leave extra bits behind and
    // fail the next check.
    info.dwFlags = 0xFFFFFFFF;
    info.dwDoubleClick = 7;
    info.pchHostCss = css;
    info.pchHostNS = ns;
    ASSERT_EQ(handler()->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO));
    // Also pins the numeric value of the two flags together.
    EXPECT_EQ(info.dwFlags, 0x0Cu);
    EXPECT_EQ(info.dwDoubleClick, 0u);
    EXPECT_EQ(info.cbSize, 1234u);
    EXPECT_EQ(info.pchHostCss, css);
    EXPECT_EQ(info.pchHostNS, ns);
}

// GetExternal hands back the same object on every call and adds one reference each time: two calls
// raise the count by two, and two Releases bring it back to the starting count.
TEST_F(DocHostTest, ExternalIsTheBridgeObjectWithOneMoreReferencePerCall) {
    const LONG before = external_.refs();
    IDispatch* first = nullptr;
    ASSERT_EQ(handler()->GetExternal(&first), S_OK);
    EXPECT_EQ(first, static_cast<IDispatch*>(&external_));
    EXPECT_EQ(external_.refs(), before + 1);
    IDispatch* second = nullptr;
    ASSERT_EQ(handler()->GetExternal(&second), S_OK);
    EXPECT_EQ(external_.refs(), before + 2);
    first->Release();
    second->Release();
    EXPECT_EQ(external_.refs(), before);
}

// alert() as the browser asks for it: MB_OK with its own icon.
TEST_F(DocHostTest, ScriptAlertBecomesTheLaunchersErrorBoxOwnedByTheBrowsersWindow) {
    wchar_t text[] = L"密码错误,请重新输入";
    wchar_t caption[] = L"Message from webpage";
    wchar_t helpFile[] = L"help.chm";
    // Preset, so the check at the end proves the host wrote the answer.
    LRESULT result = 4242;
    // The browser control's own window is the first child of the host window; the host window is
    // used only if it has no child.
    HWND browserWindow = GetWindow(host().window(), GW_CHILD);
    if (!browserWindow) browserWindow = host().window();
    ASSERT_EQ(showUI()->ShowMessage(browserWindow, text, caption, MB_OK | MB_ICONWARNING, helpFile, 7, &result),
              S_OK);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].owner, browserWindow);
    EXPECT_EQ(boxes_[0].text, text);
    // The caption passed by the browser is replaced by the launcher's fixed caption, and the
    // warning icon that was asked for becomes the error icon. The help file and context are
    // ignored.
    EXPECT_EQ(boxes_[0].caption, L"提示");
    EXPECT_EQ(boxes_[0].style, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(result, IDOK);
}

// confirm() as the browser asks for it: MB_OKCANCEL, and the answer goes back
// to the script (IDOK is true, anything else false).
TEST_F(DocHostTest, ScriptConfirmOffersOkAndCancelAndReturnsTheAnswer) {
    wchar_t text[] = L"确定吗?";
    // One box per answer. Each call must return exactly the button the shower reported, so the
    // script receives true for OK and false for Cancel.
    for (int answer : {IDOK, IDCANCEL}) {
        answer_ = answer;
        LRESULT result = 4242;
        // A null caption is accepted; the box still gets the fixed caption, as the loop below
        // checks.
        ASSERT_EQ(showUI()->ShowMessage(host().window(), text, nullptr, MB_OKCANCEL | MB_ICONQUESTION, nullptr, 0,
                                        &result),
                  S_OK);
        EXPECT_EQ(result, answer);
    }
    ASSERT_EQ(boxes_.size(), 2u);
    for (const Box& box : boxes_) {
        EXPECT_EQ(box.style, static_cast<UINT>(MB_ICONERROR | MB_OKCANCEL));
        EXPECT_EQ(box.caption, L"提示");
        EXPECT_EQ(box.text, text);
    }
}

// The shower throws. The exception must not leave ShowMessage across the COM boundary: the call
// still succeeds and reports Cancel.
TEST_F(DocHostTest, AFailingMessageBoxStaysInsideTheHost) {
    // Replaces, on the already open dialog, the recording shower installed in SetUp.
    host().SetMessageShower([](HWND, const std::wstring&, const std::wstring&, UINT) -> int {
        throw std::runtime_error("no box");
    });
    wchar_t text[] = L"x";
    LRESULT result = 4242;
    EXPECT_EQ(showUI()->ShowMessage(host().window(), text, nullptr, MB_OKCANCEL, nullptr, 0, &result), S_OK);
    EXPECT_EQ(result, IDCANCEL) << "a box that was never shown confirms nothing";
}

#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
// Without a shower of its own the host shows the box through the launcher's
// message boxes, which development builds record for tests.
TEST_F(BrowserDialogTest, ScriptMessageWithoutAShowerIsRecordedInTestRuns) {
    // Uses the plain fixture, so the host has no shower of its own. The variable is set before
    // OpenDialog and cleared right after the call, so later tests in the same process record
    // nothing.
    testenv::TempDir dir;
    const std::filesystem::path file = dir.path() / "messages.txt";
    testenv::SetEnv("VMOX_TEST_MESSAGES", os::ToUtf8(file.wstring()));
    OpenDialog();
    wchar_t text[] = L"请先登录";
    // A null result pointer is accepted. The recorded line has the form caption, a bar, then the
    // text, followed by a newline.
    const HRESULT hr = host().showUI()->ShowMessage(host().window(), text, nullptr, 0, nullptr, 0, nullptr);
    testenv::SetEnv("VMOX_TEST_MESSAGES", "");
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(testenv::ReadFile(file), "提示|请先登录\n");
}
#endif

// The key filter with the keyboard really in that state: the keys are held
// down through SendInput, so GetAsyncKeyState and GetKeyState read them.
TEST_F(DocHostTest, KeyFilterConsumesRefreshOpenPrintAndNewWindowOnly) {
    // S_OK means the filter consumed the key; S_FALSE passes it on to the browser. The filter
    // looks at the held keys and not only at the message: A is consumed while F5 is down. Key-up
    // and character messages always pass through, even for Control+O, whose character is 0x0F.
    struct Row {
        const char* keys;
        std::vector<WORD> held;
        UINT message;
        WPARAM key;
        HRESULT expected;
    };
    const std::vector<Row> rows = {
        {"F5", {VK_F5}, WM_KEYDOWN, VK_F5, S_OK},
        {"Control+F5", {VK_CONTROL, VK_F5}, WM_KEYDOWN, VK_F5, S_OK},
        {"Control+O", {VK_CONTROL, 'O'}, WM_KEYDOWN, 'O', S_OK},
        {"Control+P", {VK_CONTROL, 'P'}, WM_KEYDOWN, 'P', S_OK},
        {"Control+N", {VK_CONTROL, 'N'}, WM_KEYDOWN, 'N', S_OK},
        {"A while F5 is held", {VK_F5, 'A'}, WM_KEYDOWN, 'A', S_OK},
        {"Control+C", {VK_CONTROL, 'C'}, WM_KEYDOWN, 'C', S_FALSE},
        {"Control+V", {VK_CONTROL, 'V'}, WM_KEYDOWN, 'V', S_FALSE},
        {"Control+R", {VK_CONTROL, 'R'}, WM_KEYDOWN, 'R', S_FALSE},
        {"O", {'O'}, WM_KEYDOWN, 'O', S_FALSE},
        {"N", {'N'}, WM_KEYDOWN, 'N', S_FALSE},
        {"A", {'A'}, WM_KEYDOWN, 'A', S_FALSE},
        {"context-menu key", {VK_APPS}, WM_KEYDOWN, VK_APPS, S_FALSE},
        {"Control+O key-up", {VK_CONTROL, 'O'}, WM_KEYUP, 'O', S_FALSE},
        {"Control+O character", {VK_CONTROL, 'O'}, WM_CHAR, 0x0F, S_FALSE},
    };
    // Foreground and focus make the input that SendInput injects reach this thread's key state,
    // which the filter reads.
    SetForegroundWindow(dialog_.hwnd());
    SetFocus(dialog_.control());
    for (const Row& row : rows) {
        // One HeldKeys per row, scoped to the loop body, so each row starts from its own set of
        // held keys.
        HeldKeys keys(row.held);
        ASSERT_TRUE(keys.ok()) << row.keys << ": the keyboard state did not follow SendInput";
        // Only the window, the message and the key matter; lParam is zero.
        MSG msg{dialog_.control(), row.message, row.key, 0};
        EXPECT_EQ(handler()->TranslateAccelerator(&msg, nullptr, 0), row.expected) << row.keys;
    }
}

// --- events ---

struct NewWindowResult {
    // What Invoke returned, and what the sink wrote through the two by-reference arguments.
    HRESULT hr;
    VARIANT_BOOL cancel;
    IDispatch* newWindow;
};

// NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl) as the browser
// passes it: reversed, so rgvarg[0] is the URL.
NewWindowResult FireNewWindow3(IDispatch* sink, const wchar_t* address, LONG flags = 0x2 /* NWMF_USERINITED */) {
    // Starts as a failure with nothing written, so any field the sink leaves alone stands out.
    NewWindowResult out{E_FAIL, VARIANT_FALSE, nullptr};
    VARIANT args[5];
    V_VT(&args[0]) = VT_BSTR;
    V_BSTR(&args[0]) = SysAllocString(address);
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = SysAllocString(L"http://127.0.0.1/login.html");
    V_VT(&args[2]) = VT_I4;
    V_I4(&args[2]) = flags;
    V_VT(&args[3]) = VT_BOOL | VT_BYREF;
    // Cancel and ppDisp point into out, so the sink's writes land in the struct that is returned.
    V_BOOLREF(&args[3]) = &out.cancel;
    V_VT(&args[4]) = VT_DISPATCH | VT_BYREF;
    V_DISPATCHREF(&args[4]) = &out.newWindow;
    // Five positional arguments and no named ones.
    DISPPARAMS params{args, nullptr, 5, 0};
    out.hr = sink->Invoke(DISPID_NEWWINDOW3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                          nullptr, nullptr);
    // Only the two strings belong to this function; the by-reference arguments point into out and
    // are not freed.
    SysFreeString(V_BSTR(&args[0]));
    SysFreeString(V_BSTR(&args[1]));
    return out;
}

// The address reaches the opener unchanged, query string included, and exactly once.
TEST_F(BrowserDialogTest, NewWindowIsCancelledAndItsAddressOpenedInTheSystemBrowser) {
    OpenDialog();
    const wchar_t* address = L"http://127.0.0.1:18473/news.html?id=7&from=login";
    const NewWindowResult result = FireNewWindow3(host().eventSink(), address);
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.cancel, VARIANT_TRUE);
    EXPECT_EQ(result.newWindow, nullptr) << "no window is handed back to the browser";
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], address);
}

// The flag that marks a window the player asked for is required, and even with it only web
// addresses are opened. Every row is still cancelled, so the browser opens no window of its own.
TEST_F(BrowserDialogTest, NewWindowWithoutThePlayersActionOpensNothing) {
    OpenDialog();
    struct Row {
        const wchar_t* address;
        LONG flags;
    };
    const Row rows[] = {
        {L"http://127.0.0.1/popup.html", 0},                   // a script's own window.open
        {L"file:///C:/windows/win.ini", 0x2},                  // clicked, but no web address
        {L"vmoxgame://start", 0x2},
    };
    for (const Row& row : rows) {
        const NewWindowResult result = FireNewWindow3(host().eventSink(), row.address, row.flags);
        EXPECT_EQ(result.hr, S_OK);
        // path only serves to turn the wide address into a narrow string for the failure message.
        EXPECT_EQ(result.cancel, VARIANT_TRUE) << std::filesystem::path(row.address).string();
    }
    EXPECT_TRUE(opened_.empty());
}

// The opener throws; the event still succeeds and the window is still cancelled.
TEST_F(BrowserDialogTest, NewWindowIsCancelledEvenWhenTheOpenerFails) {
    web::win32::CBrowserDialog::Options options;
    options.openInSystemBrowser = [](const std::wstring&) -> bool { throw std::runtime_error("no shell"); };
    OpenDialog(std::move(options));
    const NewWindowResult result = FireNewWindow3(host().eventSink(), L"http://127.0.0.1/x");
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.cancel, VARIANT_TRUE);
}

// The sink's rule on its own, with the ready state a real page would reach:
// the control is shown when the document of the frame that navigated last is
// complete, and for nothing else.
TEST_F(BrowserDialogTest, DocumentCompleteShowsTheControlForTheLastNavigatedFrameOnly) {
    // Each row builds its own sink, so the last navigated frame of one row never carries over into
    // the next. The ready state comes from the row, and the control is hidden before each row so
    // that only this row can show it.
    OpenDialog();
    CountedDispatch top, subframe;
    struct Row {
        const char* name;
        std::vector<IDispatch*> navigated;
        IDispatch* completed;
        long readyState;
        bool shown;
    };
    const std::vector<Row> rows = {
        {"the navigated frame, complete", {&top}, &top, READYSTATE_COMPLETE, true},
        {"another frame", {&top}, &subframe, READYSTATE_COMPLETE, false},
        {"not complete yet", {&top}, &top, READYSTATE_INTERACTIVE, false},
        {"nothing navigated", {}, &top, READYSTATE_COMPLETE, false},
        {"an earlier frame", {&top, &subframe}, &top, READYSTATE_COMPLETE, false},
        {"the latest frame", {&top, &subframe}, &subframe, READYSTATE_COMPLETE, true},
    };
    for (const Row& row : rows) {
        long readyState = row.readyState;
        web::win32::BrowserEvents::Handlers handlers;
        handlers.readyState = [&readyState] { return readyState; };
        handlers.showControl = [this] { ShowWindow(dialog_.control(), SW_SHOW); };
        web::win32::ComPtr<web::win32::BrowserEvents> sink(new web::win32::BrowserEvents(handlers));
        ShowWindow(dialog_.control(), SW_HIDE);
        for (IDispatch* frame : row.navigated) {
            EXPECT_EQ(FireNavigationEvent(sink.get(), DISPID_NAVIGATECOMPLETE2, frame), S_OK);
        }
        EXPECT_EQ(FireNavigationEvent(sink.get(), DISPID_DOCUMENTCOMPLETE, row.completed), S_OK);
        EXPECT_EQ(IsWindowVisible(dialog_.control()) != FALSE, row.shown) << row.name;
    }
    EXPECT_EQ(top.refs(), 1) << "frames are remembered by identity, not kept";
    EXPECT_EQ(subframe.refs(), 1);
}

// Through the popup's own sink the ready state is the browser's. Wine's
// browser never completes a document (it has no HTML engine), so the control
// stays hidden although the frames match.
TEST_F(BrowserDialogTest, DocumentCompleteAsksTheBrowsersReadyState) {
    OpenDialog();
    ASSERT_TRUE(host().hasBrowser());
    READYSTATE state = READYSTATE_COMPLETE;
    ASSERT_EQ(host().browser()->get_ReadyState(&state), S_OK);
    if (state == READYSTATE_COMPLETE) GTEST_SKIP() << "this browser completes documents";
    CountedDispatch frame;
    ShowWindow(dialog_.control(), SW_HIDE);
    // The return values are ignored here; only the visibility of the control is checked.
    FireNavigationEvent(host().eventSink(), DISPID_NAVIGATECOMPLETE2, &frame);
    FireNavigationEvent(host().eventSink(), DISPID_DOCUMENTCOMPLETE, &frame);
    EXPECT_FALSE(IsWindowVisible(dialog_.control()));
}

// Only http and https are web addresses, with the scheme compared regardless of case. Near misses
// such as httpx, other schemes, bare paths and the empty string are refused.
TEST(SystemBrowser, OnlyWebAddressesLeaveTheLauncher) {
    struct Row {
        const wchar_t* url;
        bool web;
    };
    const Row rows[] = {
        {L"http://127.0.0.1/news.html", true},
        {L"https://127.0.0.1/pay?x=1", true},
        {L"HTTPS://127.0.0.1/", true},
        {L"file:///C:/windows/system32/notepad.exe", false},
        {L"C:\\windows\\system32\\notepad.exe", false},
        {L"notepad.exe", false},
        {L"javascript:alert(1)", false},
        {L"about:blank", false},
        {L"httpx://127.0.0.1/", false},
        {L"", false},
    };
    for (const Row& row : rows) {
        const bool web = web::IsWebAddress(row.url);
        EXPECT_EQ(web, row.web) << os::ToUtf8(row.url);
        // Only refusals reach the opener here: a web address would start the
        // system browser.
        if (!web) EXPECT_FALSE(web::win32::OpenInSystemBrowser(row.url)) << os::ToUtf8(row.url);
    }
}

}  // namespace
