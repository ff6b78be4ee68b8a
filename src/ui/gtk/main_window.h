// The launcher's main window on GTK3: an undecorated 1280x725 toplevel with
// an RGBA visual whose whole face is one composed Cairo surface (background,
// buttons, progress track and fill, status text), an input shape that leaves
// fully transparent pixels (and only those) out of the window, and the login
// page as a child over the page area. It draws what CMainDialog says and
// forwards events.
//
// The window comes first: the page (and with it WebKit, its processes and
// their start-up) is made right after the first frame is on the screen, so
// the player sees the launcher at once. A page address or hide order that
// arrives before then is kept and carried out when the page is made.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>

#include "ui/gtk/pictures.h"
#include "ui/image_button.h"
#include "ui/main_dialog.h"
#include "ui/main_view.h"

namespace web::gtk {
class BrowserView;
}

namespace ui::gtk {

class MainWindow : public IMainView {
public:
    MainWindow();
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Binds the model (buttons, bridge); the page view follows the first frame.
    void Attach(CMainDialog* model);
    // Shows the window and runs its loop until EndDialog; returns the result.
    DialogResult Run();
    // Destroys the widgets; the view ignores every later call.
    void Destroy();

    GtkWidget* window() const { return window_; }
    // The page view (null until the first frame has been presented).
    web::gtk::BrowserView* browser() const { return browser_.get(); }
    // The composed face, for tests (null before the first frame).
    cairo_surface_t* face() const { return face_.get(); }

    // IMainView
    void Present(const Frame& frame) override;
    void LoadPage(const std::wstring& url) override;
    void HidePage() override;
    void ShowPage() override;
    void HideWindow() override;
    void MinimizeWindow() override;
    void ShowMessage(const std::wstring& text) override;
    void EndDialog(DialogResult result) override;
    void MaximizeFirstWindowOf(uint32_t processId) override;
    uint64_t NativeHandle() const override { return xid_.load(); }

private:
    void Compose(const Frame& frame);
    void ApplyInputShape();
    ImageButton* ButtonAt(double x, double y);

    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnRealize(GtkWidget*, gpointer self);
    static gboolean OnFirstFrameShown(gpointer self);
    // Makes the page view over the page area and hands it what came before it.
    void CreateBrowser();

    CMainDialog* model_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    std::unique_ptr<web::gtk::BrowserView> browser_;
    GMainLoop* loop_ = nullptr;
    DialogResult result_ = DialogResult::Cancel;
    bool destroyed_ = false;
    bool firstFramePresented_ = false;
    guint browserSource_ = 0;       // the pending page creation
    std::wstring pendingUrl_;       // loaded once the page exists
    bool pageHidden_ = false;       // hidden before it existed
    std::atomic<uint64_t> xid_{0};

    Surface background_, track_, fill_, minimizePicture_, closePicture_;
    Surface face_;
    GdkCursor* cursor_ = nullptr;
    ImageButton minimizeButton_, closeButton_;
    ImageButton* pressedButton_ = nullptr;
};

// The window system's side of the run: GTK set-up, the UI-thread poster, the
// window and its model. Returns the dialog's result, -1 without a display.
int RunMainDialogGtk();

}  // namespace ui::gtk
