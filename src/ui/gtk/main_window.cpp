#include "ui/gtk/main_window.h"

#include <gdk/gdkx.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "os/message_box.h"
#include "os/paths.h"
#include "os/text.h"
#include "ui/gtk/input_shape.h"
#include "ui/gtk/x11_windows.h"
#include "ui/main_dialog_runner.h"
#include "ui/ui_post.h"
#include "web/gtk/browser_view.h"
#include "os/path_text.h"

namespace ui::gtk {

namespace {

constexpr int kCursorHotX = 7;
constexpr int kCursorHotY = 5;
// The status text's face: the launcher's Chinese UI font, with the closest
// installed relative named for systems that lack it.
constexpr char kStatusFont[] = "微软雅黑, Microsoft YaHei, WenQuanYi Micro Hei";
constexpr int kStatusFontPixels = 14;
constexpr LayoutRect kStatusTextBox{470, 610, 400, 30};

// Draws `picture` scaled into the rectangle.
void DrawScaled(cairo_t* cr, cairo_surface_t* picture, double x, double y, double w, double h) {
    if (!picture) return;
    const int pw = cairo_image_surface_get_width(picture);
    const int ph = cairo_image_surface_get_height(picture);
    if (pw <= 0 || ph <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / pw, h / ph);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, pw, ph);
    cairo_fill(cr);
    cairo_restore(cr);
}

bool InRect(const LayoutRect& r, double x, double y) {
    return x >= r.left && x < r.right() && y >= r.top && y < r.bottom();
}

}  // namespace

MainWindow::MainWindow() {
    background_ = LoadPicture("png/134.png");
    track_ = LoadPicture("png/174.png");
    fill_ = LoadPicture("png/173.png");
    minimizePicture_ = LoadPicture("png/149.png");
    closePicture_ = LoadPicture("png/133.png");

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), os::ToUtf8(GameDisplayName).c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), WindowWidth, WindowHeight);
    gtk_widget_set_size_request(window_, WindowWidth, WindowHeight);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    if (GdkPixbuf* icon = LoadPixbuf("icon/132.png")) {
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
        g_object_unref(icon);
    }
    if (Surface cursor = LoadPicture("cursor/165.png")) {
        cursor_ = gdk_cursor_new_from_surface(gdk_screen_get_display(screen), cursor.get(), kCursorHotX, kCursorHotY);
    }

    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_widget_show(fixed_);

    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(window_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), this);
    loop_ = g_main_loop_new(nullptr, FALSE);
}

MainWindow::~MainWindow() {
    Destroy();
    if (loop_) g_main_loop_unref(loop_);
}

void MainWindow::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (browserSource_) {
        g_source_remove(browserSource_);
        browserSource_ = 0;
    }
    browser_.reset();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        window_ = nullptr;
    }
    if (cursor_) {
        g_object_unref(cursor_);
        cursor_ = nullptr;
    }
}

void MainWindow::Attach(CMainDialog* model) {
    model_ = model;
    minimizeButton_.onClick = [model] { model->Minimize(); };
    closeButton_.onClick = [model] { model->Close(); };
}

void MainWindow::CreateBrowser() {
    if (destroyed_ || browser_ || !model_) return;
    CMainDialog* model = model_;
    web::gtk::BrowserView::Options options;
    options.executablePath = PathText::ToText(os::ExecutablePath());
    options.cursorPng = PictureBytes("cursor/165.png");
    options.cursorHotX = kCursorHotX;
    options.cursorHotY = kCursorHotY;
    options.bridge = [model](const std::wstring& method, const std::wstring& parameters) {
        return model->JavascriptToCPLUSPLUS(method, parameters);
    };
    options.onDocumentComplete = [] { LOG_INFO_AS("CBrowserDialog::OnDocumentComplete", L"page shown"); };
    browser_ = std::make_unique<web::gtk::BrowserView>(GTK_WINDOW(window_), std::move(options));
    gtk_widget_set_size_request(browser_->widget(), BrowserAreaRect.width, BrowserAreaRect.height);
    gtk_fixed_put(GTK_FIXED(fixed_), browser_->widget(), BrowserAreaRect.left, BrowserAreaRect.top);
    if (pageHidden_) {
        browser_->Hide();
    } else if (!pendingUrl_.empty()) {
        browser_->Load(pendingUrl_);
        pendingUrl_.clear();
    }
    model->OnBrowserStarted();
}

gboolean MainWindow::OnFirstFrameShown(gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->browserSource_ = 0;
    try {
        // The frame reaches the X server before WebKit's start-up takes the thread.
        gdk_display_flush(gtk_widget_get_display(self->window_));
        self->CreateBrowser();
    } catch (...) {
        LOG_ERROR_AS("CBrowserDialog::Create", L"the page could not be made");
    }
    return G_SOURCE_REMOVE;
}

DialogResult MainWindow::Run() {
    gtk_widget_show(window_);
    g_main_loop_run(loop_);
    return result_;
}

void MainWindow::OnRealize(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (self->cursor_) gdk_window_set_cursor(gdkWindow, self->cursor_);
    if (GDK_IS_X11_WINDOW(gdkWindow)) self->xid_ = GDK_WINDOW_XID(gdkWindow);
}

void MainWindow::Compose(const Frame& frame) {
    if (!face_) face_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WindowWidth, WindowHeight));
    cairo_t* cr = cairo_create(face_.get());
    // A fresh, fully transparent surface every time.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    if (background_) {
        cairo_set_source_surface(cr, background_.get(), 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
        cairo_rectangle(cr, 0, 0, WindowWidth, WindowHeight);
        cairo_fill(cr);
    }
    // Buttons: every state shows the same picture, scaled to the button.
    const struct {
        const LayoutRect& rect;
        cairo_surface_t* picture;
    } buttons[] = {{MinimizeButtonRect, minimizePicture_.get()}, {CloseButtonRect, closePicture_.get()}};
    for (const auto& b : buttons) DrawScaled(cr, b.picture, b.rect.left, b.rect.top, b.rect.width, b.rect.height);

    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    if (track_) {
        DrawScaled(cr, track_.get(), ProgressTrackRect.left, ProgressTrackRect.top, ProgressTrackRect.width,
                   ProgressTrackRect.height);
    }
    if (frame.fillWidth > 0 && fill_) {
        // The fill is cut at its width, not stretched: the picture's left part
        // at its own scale horizontally, its own height into the bar's height.
        const int fh = cairo_image_surface_get_height(fill_.get());
        cairo_save(cr);
        cairo_rectangle(cr, ProgressFillRect.left, ProgressFillRect.top, frame.fillWidth, ProgressFillRect.height);
        cairo_clip(cr);
        cairo_translate(cr, ProgressFillRect.left, ProgressFillRect.top);
        if (fh > 0) cairo_scale(cr, 1.0, static_cast<double>(ProgressFillRect.height) / fh);
        cairo_set_source_surface(cr, fill_.get(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (!frame.statusText.empty()) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
        cairo_font_options_destroy(fo);
        PangoFontDescription* font = pango_font_description_from_string(kStatusFont);
        pango_font_description_set_absolute_size(font, kStatusFontPixels * PANGO_SCALE);
        pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_width(layout, kStatusTextBox.width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        const std::string text = os::ToUtf8(frame.statusText);
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        cairo_save(cr);
        cairo_rectangle(cr, kStatusTextBox.left, kStatusTextBox.top, kStatusTextBox.width, kStatusTextBox.height);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_move_to(cr, kStatusTextBox.left, kStatusTextBox.top);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_flush(face_.get());
}

void MainWindow::ApplyInputShape() {
    cairo_region_t* region = VisibleRegion(face_.get());
    if (!region) return;
    gtk_widget_input_shape_combine_region(window_, region);
    // Without a compositing manager alpha is not blended with what lies
    // beneath, and the margin would show black: cut the window to its face.
    if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

void MainWindow::Present(const Frame& frame) {
    if (destroyed_) return;
    Compose(frame);
    ApplyInputShape();
    gtk_widget_queue_draw(window_);
}

gboolean MainWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (self->face_) {
        cairo_set_source_surface(cr, self->face_.get(), 0, 0);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_restore(cr);
    if (self->face_ && !self->firstFramePresented_) {
        self->firstFramePresented_ = true;
        LOG_INFO_AS("CMainDialog::DrawLayeredWindow", L"first frame presented");
        // Not from inside the drawing: the page becomes a child of this window.
        self->browserSource_ = g_idle_add(OnFirstFrameShown, self);
    }
    return FALSE;  // the page child draws on top
}

ImageButton* MainWindow::ButtonAt(double x, double y) {
    if (InRect(MinimizeButtonRect, x, y)) return &minimizeButton_;
    if (InRect(CloseButtonRect, x, y)) return &closeButton_;
    return nullptr;
}

gboolean MainWindow::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // double clicks arrive as plain presses too
    if (ImageButton* button = self->ButtonAt(event->x, event->y)) {
        self->pressedButton_ = button;
        button->OnButtonDown();
        return TRUE;
    }
    // Any other visible point drags the window.
    gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

gboolean MainWindow::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event->button != GDK_BUTTON_PRIMARY || !self->pressedButton_) return FALSE;
    ImageButton* button = self->pressedButton_;
    self->pressedButton_ = nullptr;
    button->OnButtonUp();  // wherever the pointer is now
    return TRUE;
}

gboolean MainWindow::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    ImageButton* over = self->ButtonAt(event->x, event->y);
    for (ImageButton* b : {&self->minimizeButton_, &self->closeButton_}) {
        if (b == over) {
            b->OnMouseMove();
        } else if (b->hover()) {
            b->OnMouseLeave();
        }
    }
    return FALSE;
}

gboolean MainWindow::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    for (ImageButton* b : {&self->minimizeButton_, &self->closeButton_}) {
        if (b->hover()) b->OnMouseLeave();
    }
    return FALSE;
}

gboolean MainWindow::OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const guint key = event->keyval;
    if (key != GDK_KEY_Escape && key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter)
        return FALSE;
    // Inside the page the keys belong to the page; on the window they do nothing.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    GtkWidget* page = self->browser_ ? self->browser_->widget() : nullptr;
    if (page && focus && (focus == page || gtk_widget_is_ancestor(focus, page))) return FALSE;
    return TRUE;
}

gboolean MainWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The window manager's close: the exit command, which ends the run.
    static_cast<MainWindow*>(data)->EndDialog(DialogResult::Cancel);
    return TRUE;
}

void MainWindow::LoadPage(const std::wstring& url) {
    if (destroyed_) return;
    if (!browser_) {
        pendingUrl_ = url;
        return;
    }
    browser_->Load(url);
}

void MainWindow::HidePage() {
    if (destroyed_) return;
    if (!browser_) {
        pageHidden_ = true;
        return;
    }
    browser_->Hide();
}

void MainWindow::ShowPage() {
    if (destroyed_) return;
    pageHidden_ = false;
    if (browser_) browser_->Show();
}

void MainWindow::HideWindow() {
    if (destroyed_) return;
    gtk_widget_hide(window_);
    // The caller may block the loop next (waiting for the game): make the
    // window system see the change now.
    gdk_display_flush(gtk_widget_get_display(window_));
}

void MainWindow::MinimizeWindow() {
    if (destroyed_) return;
    gtk_window_iconify(GTK_WINDOW(window_));
}

void MainWindow::ShowMessage(const std::wstring& text) {
    if (destroyed_) return;
    // The framework's standard box: OK with the exclamation icon, the
    // application's name as its caption.
    os::ShowMessageBox(text, os::ApplicationName(), os::MessageIcon::Warning);
}

void MainWindow::EndDialog(DialogResult result) {
    if (destroyed_) return;
    result_ = result;
    if (loop_) g_main_loop_quit(loop_);
}

void MainWindow::MaximizeFirstWindowOf(uint32_t processId) { MaximizeFirstX11WindowOf(processId); }

namespace {

// GTK set up without GDK's probe of the GL drivers, which loads the whole
// driver stack (tens of milliseconds before the first frame): the window
// draws with Cairo and the page asks WebKit for software drawing. GDK reads
// the setting once, here; it is taken away again so that the page's
// processes and the game never see it.
bool InitGtkWithoutGl() {
    const char* previous = std::getenv("GDK_GL");
    const std::string kept = previous ? previous : "";
    const bool hadValue = previous != nullptr;
    setenv("GDK_GL", "disable", 1);
    const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    if (hadValue) {
        setenv("GDK_GL", kept.c_str(), 1);
    } else {
        unsetenv("GDK_GL");
    }
    return ok;
}

gboolean RunTask(gpointer data) {
    (*static_cast<ui::Task*>(data))();
    return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) { delete static_cast<ui::Task*>(data); }

}  // namespace

int RunMainDialogGtk() {
    if (!InitGtkWithoutGl()) {
        LOG_ERROR_AS("CMainDialog::DoModal", L"no display");
        std::fputs("vmox-launcher: cannot open the display\n", stderr);
        return -1;
    }
    // Worker calls reach the window in order through the default context.
    ui::InstallPoster([](ui::Task task) {
        g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new ui::Task(std::move(task)), DeleteTask);
    });
    // The window and its model live to the end of the process: a worker
    // that did not stop in time, or the game's thread, may still call the
    // model after the run.
    auto* view = new MainWindow();
    auto* model = new CMainDialog(view, DefaultMainDialogServices());
    view->Attach(model);
    gtk_widget_realize(view->window());
    model->OnInitDialog();
    const DialogResult result = view->Run();
    // The teardown starts: tasks posted from now on (the worker's last
    // states) are dropped, never run against the going window.
    ui::StopPosting();
    model->OnWndDestroy();
    view->Destroy();
    return static_cast<int>(result);
}

}  // namespace ui::gtk

namespace ui {

int RunMainDialog() { return gtk::RunMainDialogGtk(); }

}  // namespace ui
