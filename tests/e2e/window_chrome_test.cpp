// The main window's chrome under real pointer and key input (XTest): the
// close button's click on release, dragging by the face, Escape and Return
// doing nothing, the input shape and the launcher's cursor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/constants.h"
#include "e2e/launcher_cursor.h"
#include "e2e/x_display.h"
#include "support/gtk_pump.h"
#include "ui/gtk/main_window.h"
#include "ui/main_dialog.h"

namespace {

// XTest and the Shape extension, loaded at run time so that the test needs
// nothing beyond the libraries GTK itself pulls in.
struct XExtensions {
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
    using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
    using ShapeRects = XRectangle* (*)(Display*, Window, int, int*, int*);
    // Each pointer stays null unless its library loads and the symbol is found; SetUp fails every
    // test when any of the four is missing.
    FakeMotion motion = nullptr;
    FakeButton button = nullptr;
    FakeKey key = nullptr;
    ShapeRects shapeRects = nullptr;
    XExtensions() {
        if (void* tst = dlopen("libXtst.so.6", RTLD_NOW)) {
            motion = reinterpret_cast<FakeMotion>(dlsym(tst, "XTestFakeMotionEvent"));
            button = reinterpret_cast<FakeButton>(dlsym(tst, "XTestFakeButtonEvent"));
            key = reinterpret_cast<FakeKey>(dlsym(tst, "XTestFakeKeyEvent"));
        }
        if (void* ext = dlopen("libXext.so.6", RTLD_NOW))
            shapeRects = reinterpret_cast<ShapeRects>(dlsym(ext, "XShapeGetRectangles"));
    }
    // True only when all four entry points were found.
    bool ok() const { return motion && button && key && shapeRects; }
};

using testenv::Pump;
using testenv::PumpUntil;

class WindowChrome : public ::testing::Test {
protected:
    // One Xvfb serves every test of the suite; DISPLAY must be set before gtk_init_check, or GTK
    // would connect to whatever display the environment already names.
    static void SetUpTestSuite() {
        server_ = new e2e::XServer();
        ASSERT_FALSE(server_->display().empty());
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    // Deleting the server sends SIGTERM to Xvfb and waits for it to exit.
    static void TearDownTestSuite() { delete server_; }

    // The callbacks only count and record, so each test can tell whether the close path ran. The
    // window is shown and initialised, then pumped for half a second so it is mapped before any
    // fake input arrives.
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "XTest or Shape not available";
        services_.saveBreakPoint = [this] { ++breakPoints_; };
        services_.notifyPlatform = [this](uint64_t sender) {
            ++notices_;
            sender_ = sender;
        };
        services_.executablePath = [] { return std::wstring(L"/opt/vmox"); };
        model_ = std::make_unique<ui::CMainDialog>(&view_, services_);
        view_.Attach(model_.get());
        gtk_widget_show(view_.window());
        model_->OnInitDialog();
        Pump(500);
        // The same X connection GDK uses, so XTest events and shape queries reach the server GTK
        // draws on.
        display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    }

    // The window's origin in root (screen) coordinates.
    void Origin(int* x, int* y) { gdk_window_get_origin(gtk_widget_get_window(view_.window()), x, y); }
    // Pointer to a point of the window (client coordinates).
    void MoveTo(int cx, int cy) {
        int ox, oy;
        Origin(&ox, &oy);
        // XTest moves the pointer in screen coordinates on screen 0, so the client point is offset
        // by the origin: with the origin at (160,137), client (300,500) becomes (460,637).
        x_.motion(display_, 0, ox + cx, oy + cy, 0);
        // XFlush sends the fake event now; the pump then gives GTK time to handle it.
        XFlush(display_);
        Pump(60);
    }
    void Button(bool press) {
        // Button 1 is the left button; the press and the release are separate calls so a test can
        // move between them.
        x_.button(display_, 1, press, 0);
        XFlush(display_);
        Pump(60);
    }
    void TapKey(KeySym sym) {
        // The keysym is mapped through the server's own keymap; a press and a release make one
        // full key tap.
        const unsigned code = XKeysymToKeycode(display_, sym);
        x_.key(display_, code, True, 0);
        x_.key(display_, code, False, 0);
        XFlush(display_);
        Pump(60);
    }

    // Counts calls to saveBreakPoint; the close path is the only one expected to raise it.
    static e2e::XServer* server_;
    XExtensions x_;
    ui::gtk::MainWindow view_;
    ui::MainDialogServices services_;
    std::unique_ptr<ui::CMainDialog> model_;
    Display* display_ = nullptr;
    int breakPoints_ = 0, notices_ = 0;
    uint64_t sender_ = 0;
};
e2e::XServer* WindowChrome::server_ = nullptr;

TEST_F(WindowChrome, FullyTransparentPixelsAreNotPartOfTheWindow) {
    int count = 0, ordering = 0;
    // Kind 2 asks for the input shape; the rectangles are in window coordinates and are freed with
    // XFree at the end.
    XRectangle* rects =
        x_.shapeRects(display_, GDK_WINDOW_XID(gtk_widget_get_window(view_.window())), 2 /* ShapeInput */, &count, &ordering);
    ASSERT_NE(rects, nullptr);
    // Rectangles are half-open: x counts as inside for rects[i].x up to, but not including,
    // rects[i].x + width.
    auto inside = [&](int x, int y) {
        for (int i = 0; i < count; ++i)
            if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y && y < rects[i].y + rects[i].height)
                return true;
        return false;
    };
    for (auto [x, y] : {std::pair{20, 20}, {105, 300}, {1178, 300}, {640, 700}}) EXPECT_FALSE(inside(x, y)) << x << "," << y;
    for (auto [x, y] : {std::pair{300, 500}, {640, 130}, {1155, 127}, {757, 380}}) EXPECT_TRUE(inside(x, y)) << x << "," << y;
    // Every point with any opacity belongs to the window, the panel's soft
    // edges (less than half opaque) included; every fully transparent one
    // lets the click through.
    cairo_surface_t* face = view_.face();
    ASSERT_NE(face, nullptr);
    cairo_surface_flush(face);
    const unsigned char* data = cairo_image_surface_get_data(face);
    const int stride = cairo_image_surface_get_stride(face);
    int faint = 0, wrong = 0;
    // Walks the whole 1280x725 face; the alpha is the top byte of each native-endian ARGB32 pixel.
    for (int y = 0; y < 725; ++y)
        for (int x = 0; x < 1280; ++x) {
            const uint32_t alpha = reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24;
            // Alpha 1 to 127 marks a soft edge; without any, the comparison below would prove
            // nothing about faint pixels.
            if (alpha > 0 && alpha < 128) ++faint;
            if (inside(x, y) != (alpha > 0)) ++wrong;
        }
    EXPECT_GT(faint, 0) << "the face has no soft edge to test";
    EXPECT_EQ(wrong, 0);
    XFree(rects);
}

TEST_F(WindowChrome, LaunchersCursorOnTheWindow) {
    for (auto [x, y] : {std::pair{300, 500}, {640, 130}}) {
        MoveTo(x, y);
        EXPECT_TRUE(e2e::LaunchersCursorShown(display_)) << x << "," << y;
    }
}

TEST_F(WindowChrome, EscapeAndReturnDoNothing) {
    // The control: both keys do reach the window (an emission hook sees every
    // key press, whichever handler takes it).
    struct Seen {
        GtkWidget* window;
        std::vector<guint> keys;
    } seen{view_.window(), {}};
    // The hook sees key-press-event on any widget, so a press is noticed even when a handler stops
    // it.
    const guint signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
            auto* seen = static_cast<Seen*>(data);
            GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
            // Keys of other toplevels are ignored; consecutive repeats of the same keyval are kept
            // once, so a press emitted on several widgets of the window counts once.
            if (n > 1 && gtk_widget_get_toplevel(widget) == seen->window) {
                auto* event = static_cast<GdkEventKey*>(g_value_get_boxed(&values[1]));
                if (seen->keys.empty() || seen->keys.back() != event->keyval) seen->keys.push_back(event->keyval);
            }
            // Returning TRUE keeps the hook installed for later emissions.
            return TRUE;
        },
        &seen, nullptr);
    MoveTo(300, 500);
    TapKey(XK_Escape);
    TapKey(XK_Return);
    // Waits up to 200 x 25 ms, five seconds, for both keys.
    for (int i = 0; i < 200 && seen.keys.size() < 2; ++i) Pump(25);
    // Removed before seen goes out of scope, since the hook holds its address.
    g_signal_remove_emission_hook(signal, hook);
    EXPECT_EQ(seen.keys, (std::vector<guint>{GDK_KEY_Escape, GDK_KEY_Return})) << "the keys never reached the window";
    EXPECT_TRUE(gtk_widget_get_visible(view_.window()));
    EXPECT_EQ(breakPoints_, 0);
}

TEST_F(WindowChrome, DraggingByTheFaceMovesTheWindow) {
    int x0, y0;
    Origin(&x0, &y0);
    MoveTo(300, 500);
    Button(true);
    // The origin is read once at the press; every later pointer position is counted from it, not
    // from where the window has moved to.
    int ox, oy;
    Origin(&ox, &oy);
    // Each step waits until the window has followed the pointer there.
    auto at = [&](int dx, int dy) {
        int x, y;
        Origin(&x, &y);
        return x - x0 == dx && y - y0 == dy;
    };
    for (int step = 1; step <= 5; ++step) {
        // At step 5 the pointer is 50 right and 40 down of the press point, so the window must end
        // at offset (50,40).
        x_.motion(display_, 0, ox + 300 + 10 * step, oy + 500 + 8 * step, 0);
        XFlush(display_);
        EXPECT_TRUE(PumpUntil([&] { return at(10 * step, 8 * step); }, 10000)) << "step " << step;
    }
    Button(false);
    int x1, y1;
    Origin(&x1, &y1);
    EXPECT_EQ(x1 - x0, 50);
    EXPECT_EQ(y1 - y0, 40);
    EXPECT_EQ(breakPoints_, 0);
}

TEST_F(WindowChrome, CloseClicksOnReleaseAwayFromTheButton) {
    // Nineteen pixels into the close button from its top-left corner.
    MoveTo(CloseButtonRect.left + 19, CloseButtonRect.top + 19);
    Button(true);
    EXPECT_EQ(breakPoints_, 0) << "the press alone must not close";
    MoveTo(900, 400);  // off the button, still over the window
    Button(false);
    EXPECT_EQ(breakPoints_, 1);
    EXPECT_EQ(notices_, 1);
    // The sender handed to notifyPlatform is the window's X id.
    EXPECT_EQ(sender_, GDK_WINDOW_XID(gtk_widget_get_window(view_.window())));
}

}  // namespace
