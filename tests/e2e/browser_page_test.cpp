// The login page's host on the real engine: the bridge as page script sees
// it, and the keys and wheel turns that never reach the page, sent as GDK
// events through GTK's normal dispatch.
#include "e2e/browser_page_fixture.h"
#include "e2e/launcher_cursor.h"

namespace {

using e2e::BrowserPage;

TEST_F(BrowserPage, BridgeAsScriptSeesIt) {
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("Results").empty() && shown_; }, 20000)) << "page never called";
    EXPECT_TRUE(gtk_widget_get_visible(browser_->widget()));
    // The page is 3000 pixels high, yet no scroll bar is drawn: the right
    // edge stays the page's own white.
    Pump(300);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), 0, 0, 761, 444);
    ASSERT_NE(shot, nullptr);
    int nonWhite = 0;
    const guchar* px = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    for (int y = 40; y < 440; ++y)
        for (int x = 745; x < 761; ++x) {
            const guchar* p = px + y * stride + x * channels;
            if (p[0] < 250 || p[1] < 250 || p[2] < 250) ++nonWhite;
        }
    const std::string dir = testenv::Env("VMOX_TEST_BINARY_DIR");
    if (!dir.empty()) {
        std::filesystem::create_directories(std::filesystem::path(dir) / "screenshots");
        gdk_pixbuf_save(shot, (std::filesystem::path(dir) / "screenshots" / "page-no-scrollbar.png").c_str(), "png",
                        nullptr, nullptr);
    }
    g_object_unref(shot);
    EXPECT_EQ(nonWhite, 0);
    // Calls with fewer than two arguments never reach the launcher.
    const std::vector<std::string> expected = {
        "GetCommandLine/", "getcommandline/", "Nope/x",
        R"(Results/{"gcl":"/opt/游戏 \"x\"/vmox","lower":"","one":"undefined","unknown":"","type":"function"})"};
    EXPECT_EQ(calls_, expected);
}

// An argument is read whole, with its length: a NUL inside it is text like
// any other, so the launcher gets what the page sent, as on Windows.
TEST_F(BrowserPage, ArgumentsArriveWholeWithANulInside) {
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("Results").empty(); }, 20000));
    testenv::WriteFile(dir_.path() / "nul.html", R"(<!DOCTYPE html><html><body><script>
window.external.JavascriptToCsharp("LoginResult", "true|uid=demo\u0000&token=after-nul");
window.external.JavascriptToCsharp("m\u0000n", "\u767b\u0000\u5f55");
window.external.JavascriptToCsharp("done", "");
</script></body></html>)");
    calls_.clear();
    Open("nul.html");
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("done").empty(); }, 20000));
    using namespace std::string_literals;
    const std::vector<std::string> expected = {"LoginResult/true|uid=demo\0&token=after-nul"s,
                                               "m\0n/登\0录"s, "done/"};
    EXPECT_EQ(calls_, expected);
}

TEST_F(BrowserPage, FilteredKeysAndWheelNeverReachThePage) {
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("Results").empty(); }, 20000));
    gtk_widget_grab_focus(browser_->widget());
    Pump(200);
    Tap(GDK_KEY_a);
    Key(GDK_KEY_F5, 0, true);
    Tap(GDK_KEY_b);  // while F5 is held
    Key(GDK_KEY_F5, 0, false);
    Tap(GDK_KEY_F5, GDK_CONTROL_MASK);
    Tap(GDK_KEY_o, GDK_CONTROL_MASK);
    Tap(GDK_KEY_p, GDK_CONTROL_MASK);
    Tap(GDK_KEY_n, GDK_CONTROL_MASK);
    Tap(GDK_KEY_Escape);
    Tap(GDK_KEY_c, GDK_CONTROL_MASK);
    Tap(GDK_KEY_z);
    Pump(200);
    Wheel(0);
    Pump(200);
    Wheel(GDK_CONTROL_MASK);
    Pump(200);
    Wheel(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    ASSERT_TRUE(PumpUntil([this] { return CallsOf("wheel").size() >= 2 && CallsOf("key").size() >= 4; }, 5000));
    Pump(300);
    EXPECT_EQ(CallsOf("key"), (std::vector<std::string>{"a", "Escape", "c+ctrl", "z"}));
    EXPECT_EQ(CallsOf("wheel"), (std::vector<std::string>{"plain", "ctrl"}));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(browser_->widget())), 1.0);
}

TEST_F(BrowserPage, LaunchersCursorOverThePage) {
    ASSERT_TRUE(PumpUntil([this] { return shown_; }, 20000));
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    auto motion = xtst ? reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
    ASSERT_NE(motion, nullptr);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(browser_->widget()), &ox, &oy);
    // Over the text field (where a page shows the I-beam), then the body.
    for (auto [x, y] : {std::pair{20, 10}, {300, 200}}) {
        motion(display, 0, ox + x, oy + y, 0);
        XFlush(display);
        EXPECT_TRUE(PumpUntil([&] { return e2e::LaunchersCursorShown(display); }, 5000)) << x << "," << y;
    }
}

}  // namespace
