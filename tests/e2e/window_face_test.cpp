// The main window's face as the X server holds it: each state drawn by the
// real GTK view, read back from the window and checked at pixel positions.
// The screenshots land in <build>/screenshots/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "e2e/x_display.h"
#include "support/test_env.h"
#include "ui/gtk/main_window.h"
#include "ui/main_dialog.h"

namespace {

struct Pixel {
    int r, g, b, a;
};

// One read-back of the window: premultiplied ARGB as the server keeps it.
class Shot {
public:
    Shot(GtkWidget* window, const std::string& name) {
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdkWindow));
        XImage* image = XGetImage(d, GDK_WINDOW_XID(gdkWindow), 0, 0, 1280, 725, AllPlanes, ZPixmap);
        depth_ = image ? image->depth : 0;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 725);
        if (image) {
            auto* data = cairo_image_surface_get_data(surface_);
            const int stride = cairo_image_surface_get_stride(surface_);
            for (int y = 0; y < 725; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
                for (int x = 0; x < 1280; ++x) {
                    unsigned long p = XGetPixel(image, x, y);
                    row[x] = depth_ == 32 ? static_cast<uint32_t>(p) : (0xFF000000u | static_cast<uint32_t>(p));
                }
            }
            XDestroyImage(image);
        }
        cairo_surface_mark_dirty(surface_);
        std::filesystem::path dir = std::filesystem::path(testenv::Env("VMOX_TEST_BINARY_DIR")) / "screenshots";
        std::filesystem::create_directories(dir);
        cairo_surface_write_to_png(surface_, (dir / (name + ".png")).string().c_str());
    }
    ~Shot() { cairo_surface_destroy(surface_); }

    int depth() const { return depth_; }

    // Straight (not premultiplied) colour.
    Pixel At(int x, int y) const {
        auto* data = cairo_image_surface_get_data(surface_);
        uint32_t p = reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(surface_))[x];
        Pixel px{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF),
                 static_cast<int>(p >> 24)};
        if (px.a > 0 && px.a < 255) {
            px.r = px.r * 255 / px.a;
            px.g = px.g * 255 / px.a;
            px.b = px.b * 255 / px.a;
        }
        return px;
    }

    // Pixels of the status text box that are near white.
    int WhiteTextPixels() const {
        int n = 0;
        for (int y = 610; y < 633; ++y)
            for (int x = 470; x < 870; ++x) {
                Pixel p = At(x, y);
                if (p.r > 200 && p.g > 200 && p.b > 200) ++n;
            }
        return n;
    }

private:
    cairo_surface_t* surface_ = nullptr;
    int depth_ = 0;
};

bool IsFill(const Pixel& p) { return p.r > 170 && p.g > 190 && p.b < 80; }
bool IsTrack(const Pixel& p) { return std::abs(p.r - 87) <= 4 && std::abs(p.g - 74) <= 4 && std::abs(p.b - 140) <= 4; }

void Pump(int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gdk_display_sync(gdk_display_get_default());
}

class WindowFace : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new e2e::XServer();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() { delete server_; }
    static e2e::XServer* server_;
};
e2e::XServer* WindowFace::server_ = nullptr;

struct FaceCase {
    const char* name;
    std::function<void(ui::CMainDialog&)> apply;
    int fillWidth;  // -1: no fill expected
};

TEST_F(WindowFace, StatesAtPixelPositions) {
    ui::gtk::MainWindow view;
    ui::MainDialogServices services;
    services.executablePath = [] { return std::wstring(L"/opt/vmox"); };
    ui::CMainDialog model(&view, services);
    view.Attach(&model);
    gtk_widget_show(view.window());
    model.OnInitDialog();
    Pump(600);

    const FaceCase cases[] = {
        {"initializing", [](ui::CMainDialog&) {}, 665},
        {"downloading-0", [](ui::CMainDialog& m) { m.UpdateProgress(LauncherState::Downloading, 0); }, -1},
        {"downloading-1", [](ui::CMainDialog& m) { m.UpdateProgress(LauncherState::Downloading, 1); }, 6},
        {"downloading-42", [](ui::CMainDialog& m) { m.UpdateProgress(LauncherState::Downloading, 42); }, 279},
        {"unzipping-99", [](ui::CMainDialog& m) { m.UpdateProgress(LauncherState::Unzipping, 99); }, 658},
        {"unzipping-100", [](ui::CMainDialog& m) { m.UpdateProgress(LauncherState::Unzipping, 100); }, 665},
        {"ready", [](ui::CMainDialog& m) { m.ToReadyState(); }, 665},
        {"error", [](ui::CMainDialog& m) { m.ToErrorState(L"更新失败,请检查网络:101"); }, 665},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply(model);
        Pump(250);
        Shot shot(view.window(), c.name);
        ASSERT_EQ(shot.depth(), 32) << "the window has no alpha channel";

        // The transparent margin around the panel, and the panel itself.
        for (auto [x, y] : {std::pair{0, 0}, {50, 360}, {105, 300}, {1178, 300}, {640, 103}, {640, 668}, {1279, 724}})
            EXPECT_EQ(shot.At(x, y).a, 0) << x << "," << y;
        for (auto [x, y] : {std::pair{106 + 12, 300}, {1177 - 12, 300}, {640, 104 + 12}, {640, 667 - 12}})
            EXPECT_EQ(shot.At(x, y).a, 255) << x << "," << y;

        // The fill is cut at percent * 665 / 100; the track shows after it.
        const int y = 635;
        if (c.fillWidth < 0) {
            EXPECT_TRUE(IsTrack(shot.At(471, y)));
        } else {
            EXPECT_TRUE(IsFill(shot.At(470 + c.fillWidth - 1, y)));
            if (c.fillWidth > 2) EXPECT_TRUE(IsFill(shot.At(471, y)));
            if (c.fillWidth < 664) EXPECT_TRUE(IsTrack(shot.At(470 + c.fillWidth, y)));
        }
        // The status line is written in white.
        EXPECT_GT(shot.WhiteTextPixels(), 40);
    }
    view.Destroy();
}

}  // namespace
