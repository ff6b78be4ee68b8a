// The login page's host on the real engine: the bridge as page script sees
// it, and the keys and wheel turns that never reach the page, sent as GDK
// events through GTK's normal dispatch.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_cursor.h"
#include "e2e/x_display.h"
#include "os/text.h"
#include "support/test_env.h"
#include "ui/gtk/pictures.h"
#include "web/gtk/browser_view.h"

namespace {

const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head>
<body style="height:3000px;margin:0"><input id="t" autofocus>
<script>
function send(m, p) { window.external.JavascriptToCsharp(m, p); }
var r = {
  gcl: window.external.JavascriptToCsharp("GetCommandLine", ""),
  lower: window.external.JavascriptToCsharp("getcommandline", ""),
  one: String(window.external.JavascriptToCsharp("GetCommandLine")),
  unknown: window.external.JavascriptToCsharp("Nope", "x"),
  type: typeof window.external.JavascriptToCsharp
};
send("Results", JSON.stringify(r));
document.addEventListener("keydown", function (e) { send("key", e.key + (e.ctrlKey ? "+ctrl" : "")); });
window.addEventListener("wheel", function (e) { send("wheel", e.ctrlKey ? "ctrl" : "plain"); });
</script></body></html>
)";

const char kPopupPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<a id="l" href="https://example.com/help" target="_blank">help</a>
<script>
setTimeout(function () {
  document.getElementById("l").click();
  var w = window.open("https://example.com/opened");
  window.external.JavascriptToCsharp("opened", String(w === null || w === undefined));
  alert("密码错误");
  window.external.JavascriptToCsharp("alerted", "1");
}, 300);
</script></body></html>
)";

class BrowserPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The system's default browser, for this process: a recorder of the
        // addresses it is asked to open.
        xdg_ = new testenv::TempDir();
        const std::filesystem::path x = xdg_->path();
        testenv::WriteFile(x / "recorder.sh", "#!/bin/sh\necho \"$1\" >> " + (x / "opened.txt").string() + "\n");
        std::filesystem::permissions(x / "recorder.sh", std::filesystem::perms::owner_all);
        testenv::WriteFile(x / "data/applications/vmox-recorder.desktop",
                           "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (x / "recorder.sh").string() +
                               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        testenv::WriteFile(x / "config/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=vmox-recorder.desktop\n"
                           "x-scheme-handler/https=vmox-recorder.desktop\n");
        setenv("XDG_DATA_HOME", (x / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (x / "config").c_str(), 1);
        server_ = new e2e::XServer();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete xdg_;
    }

    void SetUp() override {
        testenv::WriteFile(dir_.path() / "page.html", kPage);
        testenv::WriteFile(dir_.path() / "popups.html", kPopupPage);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 761, 444);
        web::gtk::BrowserView::Options options;
        options.executablePath = L"/opt/游戏 \"x\"/vmox";
        options.cursorPng = ui::gtk::PictureBytes("cursor/165.png");
        options.cursorHotX = 7;
        options.cursorHotY = 5;
        options.bridge = [this](const std::wstring& m, const std::wstring& p) {
            calls_.push_back(os::ToUtf8(m) + "/" + os::ToUtf8(p));
            return std::wstring();
        };
        options.onShown = [this] { shown_ = true; };
        browser_ = std::make_unique<web::gtk::BrowserView>(GTK_WINDOW(window_), std::move(options));
        gtk_container_add(GTK_CONTAINER(window_), browser_->widget());
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        Open("page.html");
    }
    void Open(const std::string& name) { browser_->Load(L"file://" + (dir_.path() / name).wstring()); }
    void TearDown() override {
        browser_.reset();
        gtk_widget_destroy(window_);
    }

    template <typename Pred>
    bool PumpUntil(Pred done, int milliseconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    void Pump(int milliseconds) {
        PumpUntil([] { return false; }, milliseconds);
    }

    std::vector<std::string> CallsOf(const std::string& method) const {
        std::vector<std::string> out;
        for (const std::string& c : calls_)
            if (c.compare(0, method.size() + 1, method + "/") == 0) out.push_back(c.substr(method.size() + 1));
        return out;
    }

    void Key(guint keyval, guint state, bool press = true) {
        GdkWindow* target = gtk_widget_get_window(window_);
        GdkDisplay* display = gdk_window_get_display(target);
        GdkEvent* ev = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        ev->key.window = GDK_WINDOW(g_object_ref(target));
        ev->key.send_event = TRUE;
        ev->key.time = GDK_CURRENT_TIME;
        ev->key.state = state;
        ev->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count)
            ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
    void Tap(guint keyval, guint state = 0) {
        Key(keyval, state, true);
        Key(keyval, state, false);
    }

    void Wheel(guint state) {
        GdkWindow* target = gtk_widget_get_window(browser_->widget());
        GdkDisplay* display = gdk_window_get_display(target);
        GdkEvent* ev = gdk_event_new(GDK_SCROLL);
        ev->scroll.window = GDK_WINDOW(g_object_ref(target));
        ev->scroll.send_event = TRUE;
        ev->scroll.time = GDK_CURRENT_TIME;
        ev->scroll.x = 300;
        ev->scroll.y = 200;
        ev->scroll.state = state;
        ev->scroll.direction = GDK_SCROLL_DOWN;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gdk_event_set_device(ev, pointer);
        gdk_event_set_source_device(ev, pointer);
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }

    static e2e::XServer* server_;
    static testenv::TempDir* xdg_;
    testenv::TempDir dir_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<web::gtk::BrowserView> browser_;
    std::vector<std::string> calls_;
    bool shown_ = false;
};
e2e::XServer* BrowserPage::server_ = nullptr;
testenv::TempDir* BrowserPage::xdg_ = nullptr;

TEST_F(BrowserPage, BridgeAsScriptSeesIt) {
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("Results").empty() && shown_; }, 20000)) << "page never called";
    // Shown once the main frame's document is complete.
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

TEST_F(BrowserPage, NewWindowsGoToTheSystemBrowserAndAlertsToTheLaunchersBox) {
    ASSERT_TRUE(PumpUntil([this] { return shown_; }, 20000));
    Open("popups.html");
    // The alert runs its own loop; answer the box from inside it.
    struct Seen {
        std::string title, text;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        bool answered = false;
    } seen;
    guint timer = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* seen = static_cast<Seen*>(data);
            GList* all = gtk_window_list_toplevels();
            for (GList* i = all; i; i = i->next) {
                if (!GTK_IS_MESSAGE_DIALOG(i->data) || seen->answered) continue;
                GtkWidget* box = GTK_WIDGET(i->data);
                seen->title = gtk_window_get_title(GTK_WINDOW(box)) ? gtk_window_get_title(GTK_WINDOW(box)) : "";
                gchar* text = nullptr;
                g_object_get(box, "text", &text, "message-type", &seen->type, nullptr);
                seen->text = text ? text : "";
                g_free(text);
                seen->answered = true;
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            }
            g_list_free(all);
            return G_SOURCE_CONTINUE;
        },
        &seen);
    const bool alerted = PumpUntil([this] { return !CallsOf("alerted").empty(); }, 20000);
    g_source_remove(timer);
    ASSERT_TRUE(alerted);
    EXPECT_EQ(seen.title, "提示");
    EXPECT_EQ(seen.text, "密码错误");
    EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
    EXPECT_EQ(CallsOf("opened"), std::vector<std::string>{"true"}) << "the view opened a window itself";

    const std::filesystem::path opened = xdg_->path() / "opened.txt";
    PumpUntil([&] { return testenv::ReadFile(opened).find("opened") != std::string::npos; }, 10000);
    const std::string urls = testenv::ReadFile(opened);
    EXPECT_NE(urls.find("https://example.com/help"), std::string::npos) << urls;
    EXPECT_NE(urls.find("https://example.com/opened"), std::string::npos) << urls;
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
