// The Win32 side of the application object: the platform services that the
// window and the page need, brought up before anything else of the instance
// and taken down in reverse order, and the main window's run.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>

#include <memory>

#include "app/logger.h"
#include "ui/main_dialog.h"
#include "ui/main_dialog_runner.h"
#include "ui/win32/instance_win32.h"
#include "ui/win32/main_window_win32.h"
#include "web/win32/browser_control.h"
#include "web/win32/imp_idispatch.h"

namespace ui::win32 {

namespace {

// What the application object keeps of these services for its whole run.
struct InstanceServices {
    bool oleUp = false;
    std::unique_ptr<web::win32::CImpIDispatch> dispatch;
    ULONG_PTR gdiplusToken = 0;
};

InstanceServices& Services() {
    static InstanceServices services;
    return services;
}

}  // namespace

bool InitInstance() {
    InstanceServices& s = Services();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // The control container: the page's browser control is created from the
    // dialog template through a window class of its own.
    web::win32::BrowserControl::RegisterWindowClass(GetModuleHandleW(nullptr));
    // COM in a single-threaded apartment, with OLE (the browser control is
    // an in-place OLE object).
    HRESULT hr = OleInitialize(nullptr);
    if (FAILED(hr)) {
        LOG_ERROR_AS("CLauncher::InitInstance", L"OleInitialize failed");
    } else {
        s.oleUp = true;
    }
    // The page's external object exists before any window.
    s.dispatch = std::make_unique<web::win32::CImpIDispatch>();
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&s.gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
        LOG_ERROR_AS("CLauncher::InitInstance", L"GdiplusStartup failed");
        s.gdiplusToken = 0;
    }
    return true;
}

void ExitInstance() {
    InstanceServices& s = Services();
    // The external object is released by every page that held it; what is
    // left is ours.
    s.dispatch.reset();
    if (s.gdiplusToken) {
        Gdiplus::GdiplusShutdown(s.gdiplusToken);
        s.gdiplusToken = 0;
    }
    if (s.oleUp) {
        OleUninitialize();
        s.oleUp = false;
    }
}

web::win32::CImpIDispatch* InstanceExternal() { return Services().dispatch.get(); }

int RunMainDialogWin32() {
    InstanceServices& s = Services();
    // The window and its model live to the end of the process: a worker
    // that did not stop in time, or the game's thread, may still call the
    // model after the run.
    auto* view = new MainWindow(s.dispatch.get());
    auto* model = new CMainDialog(view, DefaultMainDialogServices());
    if (s.dispatch) {
        s.dispatch->SetTarget([model](const std::wstring& method, const std::wstring& parameters) {
            return model->JavascriptToCPLUSPLUS(method, parameters);
        });
    }
    if (!view->Create(model)) return -1;
    const DialogResult result = view->Run();
    if (s.dispatch) s.dispatch->SetTarget({});
    return static_cast<int>(result);
}

}  // namespace ui::win32

namespace ui {

int RunMainDialog() { return win32::RunMainDialogWin32(); }

}  // namespace ui
