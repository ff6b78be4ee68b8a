/*
 * The Win32 view of the main window. It is a modeless dialog made from a resource template and
 * turned into a layered window. Each frame is drawn into a fresh 32-bit memory surface and pushed
 * in one UpdateLayeredWindow call. The browser page is a separate window, placed in screen
 * coordinates and moved with the dialog. Create builds the dialog; WM_INITDIALOG stores the
 * object, makes the buttons, installs the poster that turns ui::Post tasks into kRunTaskMessage
 * messages, and then hands over to the model. Run shows the window and pumps messages until
 * EndDialog or the quit message, then Destroy stops posting and takes down the page before the
 * dialog.
 */
#include "ui/win32/main_window_win32.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/constants.h"
#include "app/logger.h"
#include "os/message_box.h"
#include "os/paths.h"
#include "os/text.h"
#include "ui/ui_post.h"
#include "web/win32/browser_dialog.h"
#include "web/win32/imp_idispatch.h"
#include "web/win32/page_stand_in.h"
#include "web/win32/script_host.h"

namespace ui::win32 {

namespace {

// The box where the status line is drawn, in the same client coordinates as the other layout
// rectangles.
constexpr LayoutRect kStatusTextBox{470, 610, 400, 30};
// Present uses this with Gdiplus::UnitPixel, so it is a height in pixels, not in points.
constexpr Gdiplus::REAL kStatusFontPixels = 14;
// The status face, then its closest relatives on systems that lack it.
constexpr const wchar_t* kStatusFonts[] = {L"微软雅黑", L"Microsoft YaHei", L"WenQuanYi Micro Hei", L"SimSun",
                                           L"Tahoma"};

// The icon, cursor, dialog template and pictures all come from the executable's own module.
HMODULE Module() { return GetModuleHandleW(nullptr); }

// The first face of the list that the system has.
std::unique_ptr<Gdiplus::FontFamily> StatusFontFamily() {
    // Each candidate is built and then checked, because a FontFamily made for a face the system
    // lacks reports a status other than Ok.
    for (const wchar_t* name : kStatusFonts) {
        auto family = std::make_unique<Gdiplus::FontFamily>(name);
        if (family->GetLastStatus() == Gdiplus::Ok && family->IsAvailable()) return family;
    }
    // The last resort, so Present always gets a family; cloning gives the unique_ptr an object of
    // its own to delete.
    return std::unique_ptr<Gdiplus::FontFamily>(Gdiplus::FontFamily::GenericSansSerif()->Clone());
}

// Search state for EnumWindows: the process id goes in, and the first matching top-level window
// comes out.
struct FindWindowOf {
    HWND found = nullptr;
    DWORD processId = 0;
};

// Returning FALSE stops the enumeration at the first window of the process, in EnumWindows' order;
// TRUE moves on to the next window.
BOOL CALLBACK FindFirstWindowOf(HWND hwnd, LPARAM data) {
    auto* search = reinterpret_cast<FindWindowOf*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != search->processId) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// The memory surface of one frame and the DCs it lives in.
class FrameSurface {
public:
    // A 32-bit top-down DIB: the negative height puts row 0 at the top, so client y maps straight
    // onto rows, and the alpha byte feeds AC_SRC_ALPHA. The previously selected object is kept so
    // the bitmap can be deselected before it is deleted.
    FrameSurface(HWND hwnd, int width, int height) : hwnd_(hwnd) {
        screen_ = GetDC(hwnd);
        memory_ = CreateCompatibleDC(screen_);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap_ && memory_) previous_ = SelectObject(memory_, bitmap_);
    }
    // Releases in the reverse order of construction: deselect, delete the bitmap, delete the
    // memory DC, release the window DC.
    ~FrameSurface() {
        if (memory_ && previous_) SelectObject(memory_, previous_);
        if (bitmap_) DeleteObject(bitmap_);
        if (memory_) DeleteDC(memory_);
        if (screen_) ReleaseDC(hwnd_, screen_);
    }
    // previous_ is set only when both the bitmap and the memory DC exist, so this single test
    // covers the whole chain; when it fails, Present skips the frame.
    bool ok() const { return screen_ && memory_ && bitmap_ && previous_; }
    HDC screen() const { return screen_; }
    HDC memory() const { return memory_; }

private:
    HWND hwnd_;
    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

}  // namespace

// icon_ may end up null; OnInitDialog and PaintIconic check it before use.
MainWindow::MainWindow(web::win32::CImpIDispatch* external) : external_(external) {
    icon_ = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    cursor_ = LoadCursorW(Module(), MAKEINTRESOURCEW(kCursorId));
}

// Destroy also runs at the end of Run; it clears browser_ and hwnd_, so this second call does
// nothing.
MainWindow::~MainWindow() { Destroy(); }

// CreateDialogParamW returns only after WM_INITDIALOG has run, and that handler calls the model.
// This is why model_ is set first. `this` travels to DialogProc in lParam.
bool MainWindow::Create(CMainDialog* model) {
    model_ = model;
    HWND hwnd = CreateDialogParamW(Module(), MAKEINTRESOURCEW(kMainDialogTemplate), nullptr, &MainWindow::DialogProc,
                                   reinterpret_cast<LPARAM>(this));
    if (!hwnd) {
        LOG_ERROR_AS("CMainDialog::DoModal", L"the window could not be created");
        return false;
    }
    return true;
}

HWND MainWindow::pageHwnd() const { return browser_ ? browser_->hwnd() : nullptr; }

// Messages that arrive before WM_INITDIALOG find no object in GWLP_USERDATA and get the default
// handling. Exceptions are caught here so none crosses into the system's dispatch; a failed
// message returns FALSE.
INT_PTR CALLBACK MainWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<MainWindow*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
        self->hwnd_ = hwnd;
    } else {
        self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return FALSE;
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& e) {
        LOG_ERROR_AS("CMainDialog::WindowProc", os::FromUtf8(e.what()));
    } catch (...) {
        LOG_ERROR_AS("CMainDialog::WindowProc", L"message failed");
    }
    return FALSE;
}

// A dialog procedure returns a message's value through DWLP_MSGRESULT; the TRUE return says the
// message was handled.
INT_PTR MainWindow::Result(LRESULT value) {
    SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, value);
    return TRUE;
}

INT_PTR MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case kRunTaskMessage: {
            // The poster allocated this Task on the heap. The unique_ptr deletes it after it runs,
            // and also when it throws, since the exception is caught in DialogProc.
            std::unique_ptr<Task> task(reinterpret_cast<Task*>(lParam));
            if (task && *task) (*task)();
            return TRUE;
        }
        // The page sits in screen coordinates, so it must follow every move of the dialog.
        case WM_MOVE:
            GluePage();
            return FALSE;
        case WM_SHOWWINDOW:
            // A page that HidePage hid stays hidden when the window shows again.
            if (browser_ && browser_->hwnd() && !pageHidden_)
                ShowWindow(browser_->hwnd(), wParam ? SW_SHOW : SW_HIDE);
            return FALSE;
        case WM_PAINT:
            if (IsIconic(hwnd_)) {
                PaintIconic();
            } else {
                // The layered surface is not drawn by WM_PAINT; validating stops the system from
                // sending the message again and again.
                ValidateRect(hwnd_, nullptr);  // the layered surface is the whole picture
            }
            return Result(0);
        case WM_ERASEBKGND:
            // Nothing is erased, since UpdateLayeredWindow supplies every pixel.
            return Result(TRUE);
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(icon_);
        case WM_NCHITTEST: {
            // Any visible point of the picture drags the window.
            LRESULT hit = DefWindowProcW(hwnd_, message, wParam, lParam);
            return Result(hit == HTCLIENT ? HTCAPTION : hit);
        }
        case WM_SETCURSOR:
            // Returning TRUE keeps the default handling from putting back the class cursor.
            SetCursor(cursor_);
            return Result(TRUE);
        case WM_COMMAND:
            // The exit command (the tray menu's item, any cancel) ends the run.
            if (LOWORD(wParam) == kExitCommand) {
                PostQuitMessage(0);
                return TRUE;
            }
            return TRUE;  // the buttons' own click notices
        case kNotifyCallbackMessage:
            // Only the tray icon with this id is handled here; lParam carries the mouse message.
            if (wParam != static_cast<WPARAM>(kIconId)) return Result(1);
            OnNotifyIcon(wParam, lParam);
            return Result(0);
        case WM_DESTROY:
            // The model's teardown runs first; then the tray icon is removed by window and id.
            // FALSE lets the default destruction go on.
            if (model_) model_->OnWndDestroy();
            notifyIcon_.cbSize = sizeof notifyIcon_;
            notifyIcon_.hWnd = hwnd_;
            notifyIcon_.uID = kIconId;
            Shell_NotifyIconW(NIM_DELETE, &notifyIcon_);
            return FALSE;
        default:
            return FALSE;
    }
}

void MainWindow::OnInitDialog() {
    if (icon_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    // The layered style must be set before the first Present, because UpdateLayeredWindow works
    // only on layered windows. The pictures are loaded here for the same reason.
    SetWindowPos(hwnd_, nullptr, 0, 0, WindowWidth, WindowHeight, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_LAYERED);
    track_ = LoadPngResource(Module(), kTrackPicture);
    fill_ = LoadPngResource(Module(), kFillPicture);
    background_ = LoadPngResource(Module(), kBackgroundPicture);

    // Each button is given the same picture for all four of its states.
    minimizeButton_.Create(MinimizeButtonRect.left, MinimizeButtonRect.top, MinimizeButtonRect.width,
                           MinimizeButtonRect.height, hwnd_, kMinimizeButtonId, kMinimizePicture, kMinimizePicture,
                           kMinimizePicture, kMinimizePicture);
    closeButton_.Create(CloseButtonRect.left, CloseButtonRect.top, CloseButtonRect.width, CloseButtonRect.height,
                        hwnd_, kCloseButtonId, kClosePicture, kClosePicture, kClosePicture, kClosePicture);
    CMainDialog* model = model_;
    minimizeButton_.SetOnClick([model] { model->Minimize(); });
    closeButton_.SetOnClick([model] { model->Close(); });

    // Worker calls reach the window in order as messages to it.
    HWND target = hwnd_;
    // Installing the poster on this thread records it as the UI thread. A task that PostMessageW
    // fails to queue is deleted here; otherwise kRunTaskMessage takes ownership of it.
    ui::InstallPoster([target](ui::Task task) {
        auto* owned = new ui::Task(std::move(task));
        if (!PostMessageW(target, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
    });
    // First frame, then the page, then the worker.
    model_->OnInitDialog();
}

// If creation fails, browser_ stays null, and every page method then does nothing.
void MainWindow::CreatePage() {
    auto browser = std::make_unique<web::win32::CBrowserDialog>();
    web::win32::CBrowserDialog::Options options;
    options.external = external_;
    options.trust = external_ ? &external_->trust() : nullptr;
    options.icon = icon_;
    options.cursor = cursor_;
    if (!browser->Create(hwnd_, Module(), std::move(options))) {
        LOG_ERROR_AS("CMainDialog::OnInitDialog", L"the page could not be created");
        return;
    }
    browser_ = std::move(browser);
    // Screen coordinates until the window's first move places it.
    SetWindowPos(browser_->hwnd(), nullptr, BrowserAreaRect.left, BrowserAreaRect.top, BrowserAreaRect.width,
                 BrowserAreaRect.height, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(browser_->hwnd(), SW_SHOW);
}

// For example, with the client origin at screen (300, 200) and the page area starting at (20, 60),
// the page is moved to (320, 260).
void MainWindow::GluePage() {
    if (!browser_ || !browser_->hwnd()) return;
    POINT origin{BrowserAreaRect.left, BrowserAreaRect.top};
    ClientToScreen(hwnd_, &origin);
    SetWindowPos(browser_->hwnd(), nullptr, origin.x, origin.y, BrowserAreaRect.width, BrowserAreaRect.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(browser_->hwnd(), nullptr, FALSE);
}

void MainWindow::OnNotifyIcon(WPARAM, LPARAM lParam) {
    // Only a right-button release opens the menu. Bringing the window to the foreground first lets
    // the menu close on a click elsewhere. Choosing the item sends WM_COMMAND with kExitCommand to
    // the window.
    if (lParam != WM_RBUTTONUP) return;
    POINT at{};
    GetCursorPos(&at);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kExitCommand, L"退出");
    SetForegroundWindow(hwnd_);
    TrackPopupMenu(menu, TPM_LEFTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
    DestroyMenu(menu);
}

void MainWindow::PaintIconic() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd_, &client);
    // Centres the icon; the +1 rounds an odd difference up. For example, a 37-pixel client with a
    // 32-pixel icon gives (37 - 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    if (icon_) DrawIcon(dc, x, y, icon_);
    EndPaint(hwnd_, &ps);
}

// Rebuilds the whole picture on every call, in this order: tiled background, buttons, track, fill,
// text. It does nothing before the window exists or after Destroy.
void MainWindow::Present(const Frame& frame) {
    if (!hwnd_) return;
    FrameSurface surface(hwnd_, WindowWidth, WindowHeight);
    if (!surface.ok()) return;
    {
        // The Graphics object is scoped so that it lets go of the DC before the buttons paint into
        // it with GDI.
        DcGraphics graphics(surface.memory());
        Gdiplus::Graphics& g = *graphics.get();
        if (background_) {
            Gdiplus::TextureBrush brush(background_.get());
            g.FillRectangle(&brush, 0, 0, WindowWidth, WindowHeight);
        }
    }
    // The buttons paint their current pictures into the surface.
    for (const CPngButton* button : {&minimizeButton_, &closeButton_}) {
        // The button's screen position is converted to client coordinates. The viewport origin is
        // shifted so the button paints at its own place, and SaveDC/RestoreDC undo the shift for
        // the next button.
        if (!button->hwnd()) continue;
        RECT r;
        GetWindowRect(button->hwnd(), &r);
        POINT corner{r.left, r.top};
        ScreenToClient(hwnd_, &corner);
        const int saved = SaveDC(surface.memory());
        SetViewportOrgEx(surface.memory(), corner.x, corner.y, nullptr);
        SendMessageW(button->hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(surface.memory()), PRF_CLIENT);
        RestoreDC(surface.memory(), saved);
    }
    {
        DcGraphics graphics(surface.memory());
        Gdiplus::Graphics& g = *graphics.get();
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        if (track_) {
            g.DrawImage(track_.get(), Gdiplus::Rect(ProgressTrackRect.left, ProgressTrackRect.top,
                                                   ProgressTrackRect.width, ProgressTrackRect.height));
        }
        // For example, a fillWidth of 120 copies source columns 0–119 at full height into the
        // first 120 pixels of the fill rectangle.
        if (frame.fillWidth > 0 && fill_) {
            // Cut at the width, not stretched.
            const int w = frame.fillWidth;
            g.DrawImage(fill_.get(), Gdiplus::Rect(ProgressFillRect.left, ProgressFillRect.top, w, ProgressFillRect.height),
                        0, 0, w, static_cast<INT>(fill_->GetHeight()), Gdiplus::UnitPixel);
        }
        if (!frame.statusText.empty()) {
            // The family is looked up again on each frame that has text.
            auto family = StatusFontFamily();
            Gdiplus::Font font(family.get(), kStatusFontPixels, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
            Gdiplus::SolidBrush white(Gdiplus::Color(0xFF, 0xFF, 0xFF, 0xFF));
            Gdiplus::StringFormat format;
            format.SetAlignment(Gdiplus::StringAlignmentNear);
            format.SetLineAlignment(Gdiplus::StringAlignmentNear);
            const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(kStatusTextBox.left),
                                     static_cast<Gdiplus::REAL>(kStatusTextBox.top),
                                     static_cast<Gdiplus::REAL>(kStatusTextBox.width),
                                     static_cast<Gdiplus::REAL>(kStatusTextBox.height));
            g.DrawString(frame.statusText.c_str(), -1, &font, box, &format, &white);
        }
    }
    SIZE size{WindowWidth, WindowHeight};
    POINT source{0, 0};
    // Uses the surface's per-pixel alpha together with full constant opacity.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(hwnd_, surface.screen(), nullptr, &size, surface.memory(), &source, 0, &blend, ULW_ALPHA);
    // Logged only once, on the first successful present.
    if (!firstFramePresented_) {
        firstFramePresented_ = true;
        LOG_INFO_AS("CMainDialog::DrawLayeredWindow", L"first frame presented");
    }
}

bool MainWindow::PreTranslateMessage(MSG* msg) {
    // The browser sees keys first so its own keyboard handling works. Escape and Return are then
    // swallowed before they can be translated or dispatched.
    if (browser_ && browser_->PreTranslateMessage(msg)) return true;
    // Escape and Return on the window or its children do nothing.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN) && hwnd_ &&
        (msg->hwnd == hwnd_ || IsChild(hwnd_, msg->hwnd)))
        return true;
    return false;
}

DialogResult MainWindow::Run() {
    // The loop ends in one of three ways: EndDialog (ended_, woken by WM_NULL), WM_QUIT from the
    // exit command (Cancel), or a GetMessageW error, which keeps result_ as it stands. Destroy
    // runs in every case.
    if (!hwnd_) return DialogResult::Cancel;
    // Centred on the work area of the window's monitor, as a dialog starts.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        // For example, a work area from 0 to 1920 and a window 960 wide give x = 480.
        const int x = work.left + (work.right - work.left - WindowWidth) / 2;
        const int y = work.top + (work.bottom - work.top - WindowHeight) / 2;
        SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    MSG msg;
    while (!ended_) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {  // the exit command's quit message
            result_ = DialogResult::Cancel;
            break;
        }
        if (got == -1) break;
        if (PreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Destroy();
    return result_;
}

void MainWindow::Destroy() {
    // From here on no posted task runs: the window is going away.
    ui::StopPosting();
    if (browser_) {
        browser_->DestroyWindow();
        browser_.reset();
    }
    if (hwnd_) {
        HWND hwnd = hwnd_;
        DestroyWindow(hwnd);
        // Clearing the handle turns Present, Run and the window methods into no-ops and makes a
        // second Destroy harmless.
        hwnd_ = nullptr;
    }
}

void MainWindow::LoadPage(const std::wstring& url) {
    if (browser_) browser_->Navigate(url);
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    // With the flag defined, every LoadPage call also schedules the test script.
    RunPageScriptForTests(url);
#endif
}

#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
// Development builds only: where no HTML engine renders the page (Wine), a
// test stands in for the page's script. VMOX_TEST_PAGE_SCRIPT names a JScript
// file that runs once the page is asked to load, with the page's external
// object as "external", after the current message. Such a browser reports no
// document either: the entry page counts as shown at its address, and the
// script calls as its top-level document, so the page's trust judges the
// calls as it would the page's own.
void MainWindow::RunPageScriptForTests(const std::wstring& url) {
    wchar_t name[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"VMOX_TEST_PAGE_SCRIPT", name, MAX_PATH);
    // A length of 0 means the variable is unset. A length of MAX_PATH or more means the buffer was
    // too small, since the call then returns the size it needs.
    if (length == 0 || length >= MAX_PATH || !external_ || !hwnd_) return;
    std::ifstream in(std::filesystem::path(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a read error that is not end-of-file stops here; an empty file runs as an empty script.
    if (!in && !in.eof()) {
        LOG_ERROR_AS("CMainDialog::RunPageScriptForTests", std::wstring(L"cannot read ") + name);
        return;
    }
    web::win32::CImpIDispatch* external = external_;
    // The task is posted straight to the window as kRunTaskMessage, not through ui::Post, so it
    // runs after the current message.
    auto* task = new Task([external, url, source = os::FromUtf8(bytes)] {
        // The origin is recorded only when none is set yet, so an origin the page itself committed
        // is kept.
        if (external->trust().entryOrigin().empty()) external->trust().TopFrameCommitted(url);
        const auto caller = web::win32::MakeStandInCaller(url, web::win32::StandInPlace::Top);
        std::wstring error;
        if (!web::win32::RunJScript(source, external, &error, caller.get()))
            LOG_ERROR_AS("CMainDialog::RunPageScriptForTests", L"script failed: " + error);
    });
    if (!PostMessageW(hwnd_, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(task))) delete task;
}
#endif

void MainWindow::HidePage() {
    pageHidden_ = true;
    if (browser_ && browser_->hwnd()) ShowWindow(browser_->hwnd(), SW_HIDE);
}

void MainWindow::ShowPage() {
    pageHidden_ = false;
    // The page is shown again only while the window is visible; otherwise WM_SHOWWINDOW shows it
    // later, because pageHidden_ is now false.
    if (browser_ && browser_->hwnd() && hwnd_ && IsWindowVisible(hwnd_)) ShowWindow(browser_->hwnd(), SW_SHOW);
}

void MainWindow::HideWindow() {
    if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

void MainWindow::MinimizeWindow() {
    if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void MainWindow::ShowMessage(const std::wstring& text) {
    // The application's standard box: OK, the exclamation icon, the
    // application's name as caption; owned by the window, so it stays over
    // it and the window waits for it.
    os::ShowMessageBox(text, os::ApplicationName(), os::MessageIcon::Warning, NativeHandle());
}

void MainWindow::EndDialog(DialogResult result) {
    // Only the first call counts; its result is the one Run returns.
    if (ended_) return;
    ended_ = true;
    result_ = result;
    // WM_NULL wakes GetMessageW so the loop checks ended_.
    if (hwnd_) PostMessageW(hwnd_, WM_NULL, 0, 0);  // wake the loop
}

void MainWindow::MaximizeFirstWindowOf(uint32_t processId) {
    FindWindowOf search;
    search.processId = processId;
    EnumWindows(&FindFirstWindowOf, reinterpret_cast<LPARAM>(&search));
    // Nothing happens when the process has no top-level window. ShowWindowAsync does not wait for
    // the other process's thread.
    if (search.found) ShowWindowAsync(search.found, SW_SHOWMAXIMIZED);
}

}  // namespace ui::win32
