// The login page on WebKitGTK: a WebKitWebView child of the main window that
// covers the page area. It keeps the page to the launcher's policy: no scroll
// bars or border, the launcher's cursor, a few keys and Control+wheel
// filtered, script dialogs as the launcher's message box, new windows that
// the player opened handed to the system browser, and
// window.external.JavascriptToCsharp wired to the launcher for the entry
// page's origin only (web/page_policy.h). The view is shown from the start,
// with the engine's empty page until the entry page arrives.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "web/page_policy.h"
#include "web/script_bridge.h"

namespace web::gtk {

class BrowserView {
public:
    struct Options {
        std::wstring executablePath;  // GetCommandLine's answer
        std::string cursorPng;        // the launcher's cursor, PNG bytes (may be empty)
        int cursorHotX = 0, cursorHotY = 0;
        BridgeTarget bridge;           // every accepted page call
        std::function<void()> onDocumentComplete;  // the top frame's first complete document
    };

    BrowserView(GtkWindow* owner, Options options);
    ~BrowserView();
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    GtkWidget* widget() const { return view_; }
    // Loads the entry page: the origin it is shown from (after redirects)
    // is the one whose calls the launcher accepts.
    void Load(const std::wstring& url);
    // Hides the page: later loads do not show it again until Show.
    void Hide();
    void Show();
    const PageTrust& trust() const { return trust_; }

private:
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean OnScriptDialog(GtkWidget*, GObject* dialog, gpointer self);
    static gboolean OnDecidePolicy(GtkWidget*, GObject* decision, int type, gpointer self);
    static void OnLoadChanged(GtkWidget*, int event, gpointer self);
    static void OnScriptMessage(GObject*, GObject* result, gpointer self);
    static GtkWidget* OnCreate(GtkWidget*, GObject* action, gpointer self);

    GtkWindow* owner_;
    Options options_;
    GtkWidget* view_ = nullptr;  // owned by its container once added; we hold a reference
    PageTrust trust_;
    bool f5Held_ = false;
    bool documentCompleted_ = false;
    bool hidden_ = false;
};

}  // namespace web::gtk
