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
#include <sstream>
#include <string>
#include <vector>

#include "e2e/x_display.h"
#include "os/text.h"
#include "support/gtk_pump.h"
#include "support/test_env.h"
#include "ui/gtk/main_window.h"
#include "ui/main_dialog.h"

namespace {

// Straight colour channels and alpha, each 0 to 255.
struct Pixel {
    int r, g, b, a;
};

// One read-back of the window: premultiplied ARGB as the server keeps it.
class Shot {
public:
    // Reads the 1280x725 window area at (0,0), copies it into an ARGB32 surface and writes that as
    // a PNG named after the state.
    Shot(GtkWidget* window, const std::string& name) {
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdkWindow));
        XImage* image = XGetImage(d, GDK_WINDOW_XID(gdkWindow), 0, 0, 1280, 725, AllPlanes, ZPixmap);
        // Depth stays 0 when XGetImage fails, which the test's depth assertion then reports.
        depth_ = image ? image->depth : 0;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 725);
        if (image) {
            auto* data = cairo_image_surface_get_data(surface_);
            const int stride = cairo_image_surface_get_stride(surface_);
            for (int y = 0; y < 725; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
                for (int x = 0; x < 1280; ++x) {
                    unsigned long p = XGetPixel(image, x, y);
                    // A 32-bit pixel already carries its alpha; a 24-bit one is made opaque, so
                    // 0x00336699 becomes 0xFF336699.
                    row[x] = depth_ == 32 ? static_cast<uint32_t>(p) : (0xFF000000u | static_cast<uint32_t>(p));
                }
            }
            XDestroyImage(image);
        }
        // Needed after writing the pixels directly, so cairo uses them for the PNG and later
        // reads.
        cairo_surface_mark_dirty(surface_);
        // The screenshots directory comes from VMOX_TEST_BINARY_DIR and is created when missing.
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
        // Undoes premultiplication: with alpha 128 and a stored red of 64, red becomes 64*255/128
        // = 127. Alpha 0 is skipped, which avoids dividing by zero.
        if (px.a > 0 && px.a < 255) {
            px.r = px.r * 255 / px.a;
            px.g = px.g * 255 / px.a;
            px.b = px.b * 255 / px.a;
        }
        return px;
    }

    // Pixels of the box [x0, x1) x [y0, y1) that are near white.
    int WhiteTextPixels(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                Pixel p = At(x, y);
                // Near white means every channel above 200, after unpremultiplying.
                if (p.r > 200 && p.g > 200 && p.b > 200) ++n;
            }
        return n;
    }

private:
    cairo_surface_t* surface_ = nullptr;
    int depth_ = 0;
};

// Loose colour bands, so an edge pixel blended by antialiasing still matches; the track allows
// four either way on each channel.
bool IsFill(const Pixel& p) { return p.r > 170 && p.g > 190 && p.b < 80; }
bool IsTrack(const Pixel& p) { return std::abs(p.r - 87) <= 4 && std::abs(p.g - 74) <= 4 && std::abs(p.b - 140) <= 4; }

using testenv::Pump;

class WindowFace : public ::testing::Test {
protected:
    // One Xvfb for the suite; DISPLAY is set before gtk_init_check so GTK opens that server.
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

// The states and pixel positions, shared with the Windows window's check
// (support/window_face.txt).
struct FaceTable {
    struct State {
        std::string name;
        int fill;             // -1: no fill expected
        std::string command;  // the stage program's words
    };
    // Points expected fully transparent and fully opaque; the -1 defaults show a field that was
    // never read, which the test's assertions catch.
    std::vector<std::pair<int, int>> margin, panel;
    int barX = -1, barY = -1, barWidth = -1;
    int textX0 = -1, textY0 = -1, textX1 = -1, textY1 = -1, textPixels = -1;
    std::vector<State> states;
};

FaceTable ReadFaceTable() {
    FaceTable table;
    std::istringstream in(
        testenv::ReadFile(std::filesystem::path(testenv::Env("VMOX_TEST_SOURCE_DIR")) / "tests/support/window_face.txt"));
    std::string line;
    // Each line starts with a kind word; lines of unknown kinds are ignored, and later bar or text
    // lines overwrite earlier ones.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        // Blank lines fail the read of kind, and lines starting with '#' are comments; both are
        // skipped.
        if (!(fields >> kind) || kind[0] == '#') continue;
        if (kind == "margin" || kind == "panel") {
            int x, y;
            fields >> x >> y;
            (kind == "margin" ? table.margin : table.panel).emplace_back(x, y);
        } else if (kind == "bar") {
            fields >> table.barX >> table.barY >> table.barWidth;
        } else if (kind == "text") {
            fields >> table.textX0 >> table.textY0 >> table.textX1 >> table.textY1 >> table.textPixels;
        } else if (kind == "state") {
            FaceTable::State state;
            // std::ws drops the spaces after the fill, so a line "state half 150 progress 2 50"
            // yields the command "progress 2 50".
            fields >> state.name >> state.fill >> std::ws;
            std::getline(fields, state.command);
            table.states.push_back(state);
        }
    }
    return table;
}

// Drives the model as the stage program does for the same words.
bool Apply(ui::CMainDialog& model, const std::string& command) {
    // A false result fails the test with the command shown; "-" leaves the model in the state the
    // previous command left it in.
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "-") return true;
    if (verb == "progress") {
        int state = -1, percent = -1;
        words >> state >> percent;
        model.UpdateProgress(static_cast<LauncherState>(state), percent);
        // False when either number is missing or negative.
        return state >= 0 && percent >= 0;
    }
    if (verb == "ready") {
        model.ToReadyState();
        return true;
    }
    if (verb == "error") {
        std::string text;
        // The rest of the line, read as UTF-8, is the error text.
        std::getline(words >> std::ws, text);
        model.ToErrorState(os::FromUtf8(text));
        return true;
    }
    return false;
}

TEST_F(WindowFace, StatesAtPixelPositions) {
    const FaceTable table = ReadFaceTable();
    ASSERT_FALSE(table.states.empty()) << "support/window_face.txt not read";
    ASSERT_GT(table.barWidth, 0);
    ASSERT_GT(table.textPixels, 0);
    ASSERT_FALSE(table.margin.empty());
    ASSERT_FALSE(table.panel.empty());

    // The view and model are joined as in the launcher; only executablePath is supplied.
    ui::gtk::MainWindow view;
    ui::MainDialogServices services;
    services.executablePath = [] { return std::wstring(L"/opt/vmox"); };
    ui::CMainDialog model(&view, services);
    view.Attach(&model);
    gtk_widget_show(view.window());
    model.OnInitDialog();
    // Time for the first frame, so the first read-back shows a drawn face.
    Pump(600);

    // States are applied in file order, each on top of the model left by the one before.
    for (const FaceTable::State& c : table.states) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Apply(model, c.command)) << c.command;
        // Lets the view redraw before the window is read back.
        Pump(250);
        Shot shot(view.window(), c.name);
        // Without 32-bit depth there is no alpha to check against the margin points.
        ASSERT_EQ(shot.depth(), 32) << "the window has no alpha channel";

        // The transparent margin around the panel, and the panel itself.
        for (auto [x, y] : table.margin) EXPECT_EQ(shot.At(x, y).a, 0) << x << "," << y;
        for (auto [x, y] : table.panel) EXPECT_EQ(shot.At(x, y).a, 255) << x << "," << y;

        // The fill is cut at percent * width / 100; the track shows after it.
        const int x0 = table.barX, y = table.barY;
        if (c.fill < 0) {
            EXPECT_TRUE(IsTrack(shot.At(x0 + 1, y)));
        } else {
            // With a fill of 150 the last fill pixel is x0+149 and the track starts at x0+150; the
            // guards skip checks that would fall outside the bar.
            EXPECT_TRUE(IsFill(shot.At(x0 + c.fill - 1, y)));
            if (c.fill > 2) EXPECT_TRUE(IsFill(shot.At(x0 + 1, y)));
            if (c.fill < table.barWidth - 1) EXPECT_TRUE(IsTrack(shot.At(x0 + c.fill, y)));
        }
        // The status line is written in white.
        EXPECT_GT(shot.WhiteTextPixels(table.textX0, table.textY0, table.textX1, table.textY1), table.textPixels);
    }
    // The window is destroyed before the model it is attached to goes out of scope.
    view.Destroy();
}

}  // namespace
