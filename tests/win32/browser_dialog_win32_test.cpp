// The page popup as the main window uses it: made from the launcher's dialog
// template 102 with the WebBrowser control in place in control 1005, kept
// borderless and filled by the control, with the message rules of its
// PreTranslateMessage, its cursor and drag icon, and its teardown. Also the
// main window's bare template 130.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browser_fixture.h"
#include "os/paths.h"
#include "os/process.h"
#include "resource_ids.h"
#include "support/test_env.h"

namespace {

using browsertest::BrowserDialogTest;
using browsertest::Pump;

// The window class name that control 1005 must report, compared as text with GetClassNameW's
// result. It is checked again when no browser is loaded, so the control window keeps this class
// whether or not the browser loads.
const wchar_t kBrowserClassId[] = L"{8856F961-340A-11D0-A96B-00C04FD705A2}";

// The buffer starts zeroed, so a failed GetClassNameW gives an empty name and the comparison
// fails. A name longer than 127 characters is cut short.
std::wstring ClassOf(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

// Width and height only, so rectangles in screen and client coordinates can be compared.
SIZE SizeOf(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

// Compares sizes and ignores position, because callers compare window rectangles in screen
// coordinates with client rectangles that start at 0,0.
bool SameSize(const RECT& a, const RECT& b) {
    return SizeOf(a).cx == SizeOf(b).cx && SizeOf(a).cy == SizeOf(b).cy;
}

// The control's place in the dialog's client coordinates.
RECT PlaceInParent(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // MapWindowPoints reads the RECT as two POINTs, top-left and bottom-right, which is why the
    // count is 2.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> out;
    // Only direct children, from the top of the z-order down through GW_HWNDNEXT. Grandchildren
    // are left out, so a test can tell whether the browser's window sits in the dialog or in the
    // control.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) out.push_back(child);
    return out;
}

// Records the keyboard, wheel and destroy messages that reach some windows,
// by replacing their window procedures for its lifetime.
class MessageRecorder {
public:
    // The lParam is not kept: the tests tell messages apart by window, message and wParam alone.
    struct Message {
        HWND window;
        UINT message;
        WPARAM wParam;
    };

    // Only windows that are still alive are restored. A window destroyed earlier has already
    // unhooked itself and left the map at WM_NCDESTROY.
    ~MessageRecorder() {
        for (const auto& [window, original] : originals_) {
            if (IsWindow(window)) {
                SetWindowLongPtrW(window, GWLP_WNDPROC, original);
                RemovePropW(window, kProperty);
            }
        }
    }
    // Null and repeated windows are ignored. Hooking a window twice would store Proc itself as the
    // original and make Proc call itself forever. The property is set before the swap so Proc can
    // find the recorder on the very first message.
    void Watch(HWND window) {
        if (!window || originals_.count(window)) return;
        SetPropW(window, kProperty, this);
        originals_[window] = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc));
    }
    // Every watched window's recorded messages, in one list in the order they arrived.
    std::vector<Message> messages;

private:
    // The window property that carries the recorder's pointer to the shared static Proc.
    static constexpr const wchar_t* kProperty = L"vmox.test.recorder";

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = static_cast<MessageRecorder*>(GetPropW(window, kProperty));
        // A window without the property gets default handling, since there is no original
        // procedure to forward to.
        if (!self) return DefWindowProcW(window, message, wParam, lParam);
        if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_MOUSEWHEEL || message == WM_DESTROY) {
            self->messages.push_back({window, message, wParam});
        }
        // The original is read before the WM_NCDESTROY branch erases it, because that last message
        // still has to be forwarded.
        const LONG_PTR original = self->originals_[window];
        // WM_NCDESTROY is the last message a window gets. Unhooking here keeps a dead, reusable
        // handle out of the map and out of the destructor.
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_WNDPROC, original);
            RemovePropW(window, kProperty);
            self->originals_.erase(window);
        }
        // Every message, recorded or not, goes on to the original procedure, so the watched
        // windows behave as they did before.
        return CallWindowProcW(reinterpret_cast<WNDPROC>(original), window, message, wParam, lParam);
    }
    std::map<HWND, LONG_PTR> originals_;
};

TEST_F(BrowserDialogTest, PopupFromTemplateCarriesTheBrowserControlWithoutCaptionOrEdges) {
    OpenDialog();
    const HWND dialog = dialog_.hwnd();
    // The popup's owner is the fixture's owner window.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner_);
    const LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME);

    // Exactly one control: 1005, of the class named by the browser's class id.
    const std::vector<HWND> children = ChildrenOf(dialog);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], dialog_.control());
    // Looking the control up by IDC_BROWSER must give the same window as the literal id 1005.
    EXPECT_EQ(GetDlgItem(dialog, IDC_BROWSER), dialog_.control());
    EXPECT_EQ(GetDlgCtrlID(dialog_.control()), 1005);
    EXPECT_EQ(ClassOf(dialog_.control()), kBrowserClassId);
    const LONG_PTR controlStyle = GetWindowLongPtrW(dialog_.control(), GWL_STYLE);
    EXPECT_TRUE(controlStyle & WS_CHILD);
    EXPECT_TRUE(controlStyle & WS_VISIBLE);
    EXPECT_FALSE(controlStyle & WS_CAPTION);
    // None of the edge extended styles may be set, so the control has no border inside the client
    // area.
    EXPECT_FALSE(GetWindowLongPtrW(dialog_.control(), GWL_EXSTYLE) &
                 (WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE));

    // The template's 320 x 200 dialog units, all of it taken by the control.
    RECT units{0, 0, 320, 200};
    // MapDialogRect turns the template's dialog units into pixels using the dialog's font. This
    // gives the exact pixel size the unresized popup must have.
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_TRUE(SameSize(client, units));
    const RECT place = PlaceInParent(dialog_.control());
    EXPECT_EQ(place.left, 0);
    EXPECT_EQ(place.top, 0);
    EXPECT_TRUE(SameSize(place, client));

    // The template's font.
    const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW face{};
    // GetObjectW returns the number of bytes written, and zero on failure, which fails the
    // assertion.
    ASSERT_TRUE(font && GetObjectW(font, sizeof face, &face));
    EXPECT_STREQ(face.lfFaceName, L"MS Shell Dlg");

    // Wine's WebBrowser control, active in place inside control 1005.
    ASSERT_TRUE(host().hasBrowser());
    // The browser's window must be the single child of control 1005, not of the dialog.
    const std::vector<HWND> browserWindows = ChildrenOf(dialog_.control());
    ASSERT_EQ(browserWindows.size(), 1u);
    EXPECT_EQ(ClassOf(browserWindows[0]), L"Shell Embedding");
}

TEST_F(BrowserDialogTest, ControlKeepsCoveringTheClientAreaWhenTheDialogIsResized) {
    OpenDialog();
    // Three sizes, one smaller and one larger than the first.
    for (SIZE size : {SIZE{761, 444}, SIZE{500, 300}, SIZE{1000, 600}}) {
        // SetWindowPos sets the outer size. The popup has no caption or frame, so the client area
        // should match it exactly, as the next check expects.
        SetWindowPos(dialog_.hwnd(), nullptr, 377, 159, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        // Lets the control and the browser's window follow the size change before they are
        // measured.
        Pump(20);
        RECT client{};
        GetClientRect(dialog_.hwnd(), &client);
        EXPECT_EQ(SizeOf(client).cx, size.cx);
        const RECT place = PlaceInParent(dialog_.control());
        EXPECT_EQ(place.left, 0);
        EXPECT_EQ(place.top, 0);
        EXPECT_TRUE(SameSize(place, client)) << size.cx << "x" << size.cy;
        // The browser's own window follows the control's.
        HWND browserWindow = GetWindow(dialog_.control(), GW_CHILD);
        ASSERT_TRUE(browserWindow);
        RECT inner{};
        GetWindowRect(browserWindow, &inner);
        EXPECT_TRUE(SameSize(inner, client)) << size.cx << "x" << size.cy;
    }
}

// Returning FALSE for every message leaves all handling to the default dialog procedure, so only
// the template shapes the window.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(MainWindowTemplate, IsABarePopupWithoutControls) {
    // The window has no owner and no fixture, and is made from this test program's own resources.
    const HWND window =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN_DIALOG), nullptr, PlainDialogProc, 0);
    ASSERT_TRUE(window);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_BORDER | WS_DLGFRAME | WS_THICKFRAME));
    EXPECT_FALSE(GetWindow(window, GW_CHILD));
    // Destroyed here because nothing else tears this window down.
    DestroyWindow(window);
}

TEST_F(BrowserDialogTest, LaunchersCursorEverywhereAndItsIconWhenDragged) {
    web::win32::CBrowserDialog::Options options;
    options.cursor = LoadCursorW(module(), MAKEINTRESOURCEW(IDC_LAUNCHER_CURSOR));
    options.icon = LoadIconW(module(), MAKEINTRESOURCEW(IDI_APPLICATION_ICON));
    ASSERT_TRUE(options.cursor);
    ASSERT_TRUE(options.icon);
    // The handles are copied before the options are moved into the popup.
    const HCURSOR cursor = options.cursor;
    const HICON icon = options.icon;
    OpenDialog(std::move(options));
    // The cursor starts as the arrow, so a change to the launcher's cursor shows the popup set it.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    // Over the control the request reaches the dialog through the control's
    // default handling.
    for (HWND target : {dialog_.hwnd(), dialog_.control()}) {
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        // A mouse move over the client area. TRUE means the request was handled, and the current
        // cursor must then be the launcher's.
        EXPECT_EQ(SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
                  TRUE);
        EXPECT_EQ(GetCursor(), cursor);
    }
    // WM_QUERYDRAGICON must return the handle passed in the options, not a copy.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(dialog_.hwnd(), WM_QUERYDRAGICON, 0, 0)), icon);
}

TEST_F(BrowserDialogTest, PreTranslateKeepsEscapeAndReturnForThePageAndDropsControlWheel) {
    OpenDialog();
    HWND browserWindow = GetWindow(dialog_.control(), GW_CHILD);
    ASSERT_TRUE(browserWindow);
    // The enum values index targets, so both must keep the same order. Outside is the owner, which
    // is not part of the popup.
    enum Target { Control, Browser, Dialog, Outside };
    const HWND targets[] = {dialog_.control(), browserWindow, dialog_.hwnd(), owner_};
    struct Row {
        const char* name;
        Target target;
        UINT message;
        WPARAM wParam;
        // handled is PreTranslateMessage's expected result. deliveredAtOnce means the message
        // reaches its own window during that call.
        bool handled;
        bool deliveredAtOnce;
    };
    // Escape and Return key-downs inside the popup are handled and delivered straight to their
    // window. Control+wheel with no other modifier or button is handled but swallowed. Every other
    // row is left unhandled and untouched.
    const std::vector<Row> rows = {
        {"Escape in the control", Control, WM_KEYDOWN, VK_ESCAPE, true, true},
        {"Return in the control", Control, WM_KEYDOWN, VK_RETURN, true, true},
        {"Escape in the browser's own window", Browser, WM_KEYDOWN, VK_ESCAPE, true, true},
        {"Return at the dialog", Dialog, WM_KEYDOWN, VK_RETURN, true, true},
        {"Escape outside the popup", Outside, WM_KEYDOWN, VK_ESCAPE, false, false},
        {"Escape released", Control, WM_KEYUP, VK_ESCAPE, false, false},
        {"a letter", Control, WM_KEYDOWN, 'A', false, false},
        {"Control+wheel", Control, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA), true, false},
        {"Control+wheel down in the browser", Browser, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, -WHEEL_DELTA), true,
         false},
        {"Control+Shift+wheel", Control, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL | MK_SHIFT, WHEEL_DELTA), false,
         false},
        {"Control+wheel with a button held", Control, WM_MOUSEWHEEL,
         MAKEWPARAM(MK_CONTROL | MK_LBUTTON, WHEEL_DELTA), false, false},
        {"plain wheel", Control, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), false, false},
    };
    for (const Row& row : rows) {
        // A fresh recorder for each row, so only that row's messages are counted.
        MessageRecorder recorder;
        for (HWND window : targets) recorder.Watch(window);
        // The MSG has a zero lParam, time and point.
        MSG msg{targets[row.target], row.message, row.wParam, 0, 0, {}};
        EXPECT_EQ(dialog_.PreTranslateMessage(&msg), row.handled) << row.name;
        // Delivered means exactly one recorded message, of the same kind and at the message's own
        // window.
        const bool delivered = recorder.messages.size() == 1 && recorder.messages[0].window == msg.hwnd &&
                               recorder.messages[0].message == row.message;
        EXPECT_EQ(delivered, row.deliveredAtOnce) << row.name;
        // An undelivered row must reach none of the four watched windows.
        if (!row.deliveredAtOnce) EXPECT_TRUE(recorder.messages.empty()) << row.name;
        // Lets anything the call posted run before the next row. The recorder is still hooked here
        // but no longer checked.
        Pump(10);
    }
    // Neither key closed or confirmed anything.
    EXPECT_TRUE(IsWindow(dialog_.hwnd()));
    EXPECT_TRUE(IsWindowVisible(dialog_.hwnd()));
    EXPECT_TRUE(IsWindowVisible(dialog_.control()));
}

TEST_F(BrowserDialogTest, NavigateHandsTheAddressToTheBrowser) {
    OpenDialog();
    ASSERT_TRUE(host().hasBrowser());
    // The state starts as a different value, so a call that never writes it cannot pass as
    // uninitialized.
    READYSTATE state = READYSTATE_COMPLETE;
    ASSERT_EQ(host().browser()->get_ReadyState(&state), S_OK);
    EXPECT_EQ(state, READYSTATE_UNINITIALIZED);
    dialog_.Navigate(L"about:blank");
    Pump(100);
    ASSERT_EQ(host().browser()->get_ReadyState(&state), S_OK);
    EXPECT_NE(state, READYSTATE_UNINITIALIZED) << "the browser started loading";
}

TEST_F(BrowserDialogTest, DestroyWindowTakesTheControlFirstThenThePopup) {
    OpenDialog();
    const HWND dialog = dialog_.hwnd();
    const HWND control = dialog_.control();
    MessageRecorder recorder;
    recorder.Watch(dialog);
    recorder.Watch(control);
    // The popup's own teardown, not the system's DestroyWindow.
    dialog_.DestroyWindow();
    std::vector<HWND> order;
    for (const auto& m : recorder.messages) {
        if (m.message == WM_DESTROY) order.push_back(m.window);
    }
    // The control's WM_DESTROY must come before the popup's.
    EXPECT_EQ(order, (std::vector<HWND>{control, dialog}));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(dialog_.hwnd());
    EXPECT_FALSE(dialog_.control());
    // Navigate after teardown must return without touching the destroyed windows.
    dialog_.Navigate(L"about:blank");  // nothing left to load into
}

TEST_F(BrowserDialogTest, OwnerTakesThePopupWithIt) {
    OpenDialog();
    const HWND dialog = dialog_.hwnd();
    // Destroying the owner also destroys the popup it owns.
    DestroyWindow(owner_);
    // Cleared so TearDown does not destroy the owner a second time.
    owner_ = nullptr;
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(dialog_.hwnd());
    EXPECT_FALSE(dialog_.control());
    // The popup noticed its destruction on its own and dropped its handles and its host.
    EXPECT_FALSE(dialog_.host());
    dialog_.Navigate(L"about:blank");
    // A key sent to a dead handle is not handled.
    MSG msg{dialog, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_FALSE(dialog_.PreTranslateMessage(&msg));
}

// Without a browser the popup and its control window still exist, and
// loading, key handling and resizing do nothing harmful. A copy of this
// program runs the check with Wine's browser library switched off for that
// copy alone (a per-program DLL override in the run's prefix, removed after).
TEST_F(BrowserDialogTest, WithoutABrowserThePopupStillWorks) {
    // The first run sets up the child run. The child, marked by the variable, runs the real checks
    // further down.
    if (testenv::Env("VMOX_TEST_NO_BROWSER_CHILD") != "1") {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // The wine_get_version export in ntdll marks a Wine run.
        if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) GTEST_SKIP() << "needs Wine's DLL overrides";
        testenv::TempDir dir;
        // Per-program settings are keyed by executable name, so the override applies only to this
        // copy.
        const wchar_t copyName[] = L"vmox_browser_dialog_without_browser.exe";
        const std::filesystem::path copy = dir.path() / copyName;
        ASSERT_TRUE(CopyFileW(os::ExecutablePath().c_str(), copy.c_str(), FALSE));
        const std::wstring appKey = std::wstring(L"Software\\Wine\\AppDefaults\\") + copyName;
        HKEY overrides = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (appKey + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &overrides, nullptr),
                  ERROR_SUCCESS);
        for (const wchar_t* dll : {L"ieframe", L"shdocvw"}) {
            // An empty REG_SZ for each of the two library names, written as just its terminating
            // null.
            RegSetValueExW(overrides, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
        }
        RegCloseKey(overrides);
        // Set only while the child starts so the child inherits it, then cleared so later tests in
        // this process take the first branch.
        testenv::SetEnv("VMOX_TEST_NO_BROWSER_CHILD", "1");
        // The filter runs only this test in the child, which then takes the second branch.
        auto child = os::StartProcess(copy, {L"--gtest_filter=BrowserDialogTest.WithoutABrowserThePopupStillWorks"});
        testenv::SetEnv("VMOX_TEST_NO_BROWSER_CHILD", "");
        // -1 stands for a child that never started.
        const int exitCode = child ? child->Wait() : -1;
        // The override key is removed before the assertions, so a failure does not leave it
        // behind.
        RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
        ASSERT_TRUE(child);
        // Zero means every check in the child passed.
        EXPECT_EQ(exitCode, 0);
        return;
    }
    OpenDialog();
    EXPECT_FALSE(host().hasBrowser());
    EXPECT_EQ(ClassOf(dialog_.control()), kBrowserClassId);
    // Without the browser, control 1005 has no child window.
    EXPECT_FALSE(GetWindow(dialog_.control(), GW_CHILD));
    dialog_.Navigate(L"about:blank");
    MSG key{dialog_.control(), WM_KEYDOWN, 'A', 0, 0, {}};
    // A letter key is still left unhandled.
    EXPECT_FALSE(dialog_.PreTranslateMessage(&key));
    SetWindowPos(dialog_.hwnd(), nullptr, 0, 0, 761, 444, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(dialog_.hwnd(), &client);
    // With no browser, the control still fills the resized client area.
    EXPECT_TRUE(SameSize(PlaceInParent(dialog_.control()), client));
}

}  // namespace
