// The login page's view on the real engine inside a plain GTK window of the
// page area's size, under a private X server. The system's default browser
// is a recorder of the addresses it is asked to open; page calls that reach
// the launcher are kept as "method/parameters".
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/logger.h"
#include "e2e/x_display.h"
#include "os/text.h"
#include "support/gtk_pump.h"
#include "support/test_env.h"
#include "ui/gtk/pictures.h"
#include "web/gtk/browser_view.h"

namespace e2e {

// The page every test starts from: it reports what script sees of the
// bridge, and the keys and wheel turns that reach it.
inline constexpr char kPage[] = R"(<!DOCTYPE html>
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

// The login page's host for one test at a time. The X server and the XDG directories are made once
// for the whole suite. Each test gets a new window, a new view and kPage, and every page call that
// reaches the bridge is kept in calls_.
class BrowserPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The system's default browser, for this process: a recorder of the
        // addresses it is asked to open.
        xdg_ = new testenv::TempDir();
        const std::filesystem::path x = xdg_->path();
        // The recorder appends its first argument to opened.txt, one line for each address it is
        // asked to open.
        testenv::WriteFile(x / "recorder.sh", "#!/bin/sh\necho \"$1\" >> " + (x / "opened.txt").string() + "\n");
        std::filesystem::permissions(x / "recorder.sh", std::filesystem::perms::owner_all);
        testenv::WriteFile(x / "data/applications/vmox-recorder.desktop",
                           "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (x / "recorder.sh").string() +
                               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                               "x-scheme-handler/vmox-kx;text/plain;\n");
        // Every kind of address a page might hand over lands in the recorder,
        // so that nothing the launcher wrongly hands over starts a real program.
        testenv::WriteFile(x / "config/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=vmox-recorder.desktop\n"
                           "x-scheme-handler/https=vmox-recorder.desktop\n"
                           "x-scheme-handler/vmox-kx=vmox-recorder.desktop\ntext/plain=vmox-recorder.desktop\n");
        // Set before gtk_init_check and before any view exists, so every lookup of a default
        // application reads these directories.
        setenv("XDG_DATA_HOME", (x / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (x / "config").c_str(), 1);
        // Deleted in TearDownTestSuite. An empty display name means Xvfb did not start.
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
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The page area's size; the scroll-bar check reads a 761×444 capture of this window.
        gtk_window_set_default_size(GTK_WINDOW(window_), 761, 444);
        web::gtk::BrowserView::Options options;
        // The path has non-ASCII text and quotes inside it. The test expects GetCommandLine to
        // give back exactly this path, even though the bridge below always returns empty text.
        options.executablePath = L"/opt/游戏 \"x\"/vmox";
        options.cursorPng = ui::gtk::PictureBytes("cursor/165.png");
        options.cursorHotX = 7;
        options.cursorHotY = 5;
        // Each call is kept as "method/parameters", converted to UTF-8. A NUL inside either part
        // stays, since the strings carry their own length.
        options.bridge = [this](const std::wstring& m, const std::wstring& p) {
            calls_.push_back(os::ToUtf8(m) + "/" + os::ToUtf8(p));
            return std::wstring();
        };
        // shown_ becomes true once the document has finished loading; tests wait on it along with
        // the page's own calls.
        options.onDocumentComplete = [this] { shown_ = true; };
        browser_ = std::make_unique<web::gtk::BrowserView>(GTK_WINDOW(window_), std::move(options));
        gtk_container_add(GTK_CONTAINER(window_), browser_->widget());
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        Open("page.html");
    }
    void Open(const std::string& name) { browser_->Load(L"file://" + (dir_.path() / name).wstring()); }
    void Load(const std::string& url) { browser_->Load(os::FromUtf8(url)); }
    void TearDown() override {
        // The view, made with window_, is destroyed first, so it never outlives the window it was
        // given.
        browser_.reset();
        gtk_widget_destroy(window_);
    }

    template <typename Pred>
    bool PumpUntil(Pred done, int milliseconds) {
        return testenv::PumpUntil(done, milliseconds);
    }
    void Pump(int milliseconds) { testenv::Pump(milliseconds); }

    // Matches on method plus "/", so "key" finds "key/a" as "a" but never "keyboard/x", and
    // "done/" gives empty text.
    std::vector<std::string> CallsOf(const std::string& method) const {
        std::vector<std::string> out;
        for (const std::string& c : calls_)
            if (c.compare(0, method.size() + 1, method + "/") == 0) out.push_back(c.substr(method.size() + 1));
        return out;
    }

    // The event is sent through gtk_main_do_event, as GTK's normal dispatch would deliver it.
    // gdk_event_free drops the window reference taken here.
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
        // The first keycode the keymap gives for keyval is used. With no entry, hardware_keycode
        // stays 0.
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

    // The event targets the view's own window at (300, 200), with the pointer as both device and
    // source device.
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

    // A real click (XTest) at a point of the page.
    void Click(int x, int y) {
        using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
        using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
        // Kept open for the whole process. If libXtst is missing, the assertion stops the test.
        static void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        auto motion = xtst ? reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
        auto button = xtst ? reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
        ASSERT_TRUE(motion && button) << "XTest not available";
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(browser_->widget()), &ox, &oy);
        // Coordinates are the view's screen origin plus (x, y) on screen 0. The pumps between
        // motion, press and release let the view handle each event in turn.
        motion(display, 0, ox + x, oy + y, 0);
        XFlush(display);
        Pump(100);
        button(display, 1, True, 0);
        XFlush(display);
        Pump(60);
        button(display, 1, False, 0);
        XFlush(display);
        Pump(100);
    }

    // The addresses the system's browser was asked to open, in order.
    std::vector<std::string> OpenedUrls() const {
        std::vector<std::string> out;
        std::string all = testenv::ReadFile(xdg_->path() / "opened.txt"), line;
        for (char c : all) {
            if (c != '\n') {
                line += c;
            } else {
                out.push_back(line);
                line.clear();
            }
        }
        return out;
    }
    std::string LogText() const { return testenv::ReadFile(Logger::Instance().Path()); }

    // Answers the launcher's message boxes, in the order they come, from
    // inside the loop each box runs.
    struct SeenBox {
        std::string title, text;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        bool hasCancel = false;
    };
    // Every 50 ms it looks for one visible message box and answers it with the next answer in the
    // list. Once every answer is used, it leaves later boxes open.
    class BoxAnswerer {
    public:
        explicit BoxAnswerer(std::vector<GtkResponseType> answers) : answers_(std::move(answers)) {
            timer_ = g_timeout_add(50, &BoxAnswerer::Tick, this);
        }
        // The timer is removed here, so Tick never runs with a pointer to a destroyed answerer.
        ~BoxAnswerer() { g_source_remove(timer_); }
        const std::vector<SeenBox>& seen() const { return seen_; }

    private:
        static gboolean Tick(gpointer data) {
            auto* self = static_cast<BoxAnswerer*>(data);
            GList* all = gtk_window_list_toplevels();
            for (GList* i = all; i; i = i->next) {
                if (!GTK_IS_MESSAGE_DIALOG(i->data) || !gtk_widget_get_visible(GTK_WIDGET(i->data))) continue;
                if (self->seen_.size() >= self->answers_.size()) break;
                GtkWidget* box = GTK_WIDGET(i->data);
                SeenBox seen;
                seen.title = gtk_window_get_title(GTK_WINDOW(box)) ? gtk_window_get_title(GTK_WINDOW(box)) : "";
                gchar* text = nullptr;
                g_object_get(box, "text", &text, "message-type", &seen.type, nullptr);
                seen.text = text ? text : "";
                g_free(text);
                seen.hasCancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL) != nullptr;
                // The answer is taken before the box is recorded, so the nth box gets the nth
                // answer.
                const GtkResponseType answer = self->answers_[self->seen_.size()];
                self->seen_.push_back(seen);
                // The box is hidden before its response is sent, so a later tick never finds the
                // same box still visible and answers it twice.
                gtk_widget_hide(box);
                gtk_dialog_response(GTK_DIALOG(box), answer);
                break;
            }
            g_list_free(all);
            return G_SOURCE_CONTINUE;
        }
        std::vector<GtkResponseType> answers_;
        std::vector<SeenBox> seen_;
        guint timer_ = 0;
    };

    // Shared by every test in the suite; made in SetUpTestSuite and deleted in TearDownTestSuite,
    // the server first.
    inline static e2e::XServer* server_ = nullptr;
    inline static testenv::TempDir* xdg_ = nullptr;
    testenv::TempDir dir_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<web::gtk::BrowserView> browser_;
    std::vector<std::string> calls_;
    bool shown_ = false;
};

}  // namespace e2e
