// The login page's host on the real engine: the bridge as page script sees
// it, and the keys and wheel turns that never reach the page, sent as GDK
// events through GTK's normal dispatch.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x_display.h"
#include "os/text.h"
#include "support/test_env.h"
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

class BrowserPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new e2e::XServer();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        testenv::WriteFile(dir_.path() / "page.html", kPage);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 761, 444);
        web::gtk::BrowserView::Options options;
        options.executablePath = L"/opt/游戏 \"x\"/vmox";
        options.bridge = [this](const std::wstring& m, const std::wstring& p) {
            calls_.push_back(os::ToUtf8(m) + "/" + os::ToUtf8(p));
            return std::wstring();
        };
        options.onShown = [this] { shown_ = true; };
        browser_ = std::make_unique<web::gtk::BrowserView>(GTK_WINDOW(window_), std::move(options));
        gtk_container_add(GTK_CONTAINER(window_), browser_->widget());
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        browser_->Load(L"file://" + (dir_.path() / "page.html").wstring());
    }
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
    testenv::TempDir dir_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<web::gtk::BrowserView> browser_;
    std::vector<std::string> calls_;
    bool shown_ = false;
};
e2e::XServer* BrowserPage::server_ = nullptr;

TEST_F(BrowserPage, BridgeAsScriptSeesIt) {
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("Results").empty() && shown_; }, 20000)) << "page never called";
    // Shown once the main frame's document is complete.
    EXPECT_TRUE(gtk_widget_get_visible(browser_->widget()));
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

}  // namespace
