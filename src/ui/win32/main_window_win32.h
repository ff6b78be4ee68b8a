// The launcher's main window on Win32: a layered 1280x725 popup from dialog
// template 130 whose whole face is one composed 32-bit surface (background,
// buttons, progress track and fill, status text) handed to the window system
// with per-pixel alpha. The login page lives in the browser dialog, an owned
// popup kept glued over the page area. The view draws what CMainDialog says
// and forwards events; every decision stays in the model.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "resource_ids.h"
#include "ui/main_dialog.h"
#include "ui/main_view.h"
#include "ui/win32/pictures_win32.h"
#include "ui/win32/png_button.h"

namespace web::win32 {
class CBrowserDialog;
class CImpIDispatch;
}

namespace ui::win32 {

// Resource and control ids of the window: the resource numbers are the
// resource script's own (resource_ids.h); the button ids are the window's.
enum : int {
    kMainDialogTemplate = IDD_MAIN_DIALOG,
    kIconId = IDI_APPLICATION_ICON,
    kCursorId = IDC_LAUNCHER_CURSOR,
    kCloseButtonId = 101,
    kMinimizeButtonId = 102,
    kClosePicture = IDP_CLOSE_BUTTON,
    kBackgroundPicture = IDP_BACKGROUND,
    kMinimizePicture = IDP_MINIMIZE_BUTTON,
    kFillPicture = IDP_PROGRESS_FILL,
    kTrackPicture = IDP_PROGRESS_TRACK,
};
// The notification-area callback and the UI thread's task message.
constexpr UINT kNotifyCallbackMessage = WM_USER + 1;
constexpr UINT kRunTaskMessage = WM_APP + 1;
constexpr UINT kExitCommand = IDCANCEL;  // 2

class MainWindow : public IMainView {
public:
    // external: the page's external object (may be null); the page feeds
    // its trust.
    explicit MainWindow(web::win32::CImpIDispatch* external);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window from template 130 and runs the model's
    // initialisation (first frame, page, worker). False without a window.
    bool Create(CMainDialog* model);
    // Centres and shows the window, then runs its loop until the dialog ends
    // or the quit message arrives; destroys the windows afterwards.
    DialogResult Run();

    HWND hwnd() const { return hwnd_; }
    HWND pageHwnd() const;
    const CPngButton& closeButton() const { return closeButton_; }
    const CPngButton& minimizeButton() const { return minimizeButton_; }
    bool ended() const { return ended_; }

    // Routes a message of the loop: the page's filter first, then the
    // window's own (Escape and Return dropped). True when handled.
    bool PreTranslateMessage(MSG* msg);

    // IMainView
    void Present(const Frame& frame) override;
    void CreatePage() override;
    void LoadPage(const std::wstring& url) override;
    void HidePage() override;
    void ShowPage() override;
    void HideWindow() override;
    void MinimizeWindow() override;
    void ShowMessage(const std::wstring& text) override;
    void EndDialog(DialogResult result) override;
    void MaximizeFirstWindowOf(uint32_t processId) override;
    uint64_t NativeHandle() const override { return reinterpret_cast<uintptr_t>(hwnd_); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void GluePage();
    void OnNotifyIcon(WPARAM wParam, LPARAM lParam);
    void PaintIconic();
    void Destroy();
    INT_PTR Result(LRESULT value);
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    void RunPageScriptForTests(const std::wstring& url);
#endif

    web::win32::CImpIDispatch* external_;
    CMainDialog* model_ = nullptr;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    HCURSOR cursor_ = nullptr;
    Picture track_, fill_, background_;
    CPngButton minimizeButton_, closeButton_;
    std::unique_ptr<web::win32::CBrowserDialog> browser_;
    NOTIFYICONDATAW notifyIcon_{};
    bool pageHidden_ = false;
    bool ended_ = false;
    bool firstFramePresented_ = false;
    DialogResult result_ = DialogResult::Cancel;
};

// The page's external object for this process, made by the platform
// services before the window (null when they are not up).
web::win32::CImpIDispatch* InstanceExternal();

}  // namespace ui::win32
