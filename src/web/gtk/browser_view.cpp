#include "web/gtk/browser_view.h"

#include <webkit2/webkit2.h>

#include "app/format.h"
#include "app/logger.h"
#include "os/text.h"
#include "web/gtk/script_dialogs.h"
#include "web/key_filter.h"

namespace web::gtk {

namespace {

constexpr char kHandlerName[] = "vmoxBridge";
// The launcher's own script world: the message handler exists there only.
constexpr char kBridgeWorld[] = "vmox-bridge";
constexpr char kBridgeEvent[] = "vmox-bridge-call";

std::string Base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// No scroll bars (the page still scrolls with the wheel) and the launcher's
// cursor over everything, links and text fields included.
std::string PolicyStyleSheet(const BrowserView::Options& o) {
    std::string css =
        "::-webkit-scrollbar { display: none !important; width: 0 !important; height: 0 !important; }\n"
        "html { scrollbar-width: none !important; }\n";
    if (!o.cursorPng.empty()) {
        css += "*, *::before, *::after, html, body { cursor: url(data:image/png;base64," + Base64(o.cursorPng) + ") " +
               std::to_string(o.cursorHotX) + " " + std::to_string(o.cursorHotY) + ", default !important; }\n";
    }
    return css;
}

Key KeyOf(guint keyval) {
    switch (gdk_keyval_to_lower(keyval)) {
        case GDK_KEY_F5:
            return Key::F5;
        case GDK_KEY_o:
            return Key::O;
        case GDK_KEY_p:
            return Key::P;
        case GDK_KEY_n:
            return Key::N;
        default:
            return Key::Other;
    }
}

// The value's text whole, read with its length: a NUL inside it is text like
// any other, as the Windows bridge reads its BSTRs, so both hand the game
// the same parameters.
std::wstring JsToText(JSCValue* value) {
    if (!value) return {};
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::wstring out = data ? os::FromUtf8(std::string(data, size)) : std::wstring();
    g_bytes_unref(bytes);
    return out;
}

}  // namespace

BrowserView::BrowserView(GtkWindow* owner, Options options) : owner_(owner), options_(std::move(options)) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge lives in the top frame only: a frame of another origin gets
    // no window.external method, and no message handler in its world.
    const std::string script = BridgeUserScript(options_.executablePath, kBridgeEvent);
    WebKitUserScript* userScript = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, userScript);
    webkit_user_script_unref(userScript);
    const std::string relay = BridgeRelayScript(kBridgeEvent, kHandlerName);
    WebKitUserScript* relayScript =
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relayScript);
    webkit_user_script_unref(relayScript);
    const std::string css = PolicyStyleSheet(options_);
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
    g_signal_connect(content, "script-message-received::vmoxBridge", G_CALLBACK(OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kHandlerName, kBridgeWorld);

    view_ = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);  // the view keeps it
    g_object_ref_sink(view_);

    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
    // Software drawing: the page is a child of a per-pixel-alpha window and
    // must not depend on a GL driver.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Script-opened windows reach the "create" handler, which drops those the
    // player did not ask for with a log line (the engine's own blocker would
    // drop them without a word).
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

    g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(view_, "key-release-event", G_CALLBACK(OnKeyRelease), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
    // The page area is there at once, with the engine's empty page, and stays
    // when the entry page never comes (no configuration, no network). The
    // window's own show must not bring it back once hidden for good.
    gtk_widget_set_no_show_all(view_, TRUE);
    gtk_widget_show(view_);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), os::ToUtf8(kEmptyPage).c_str());
}

BrowserView::~BrowserView() {
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_));
        if (content) g_signal_handlers_disconnect_by_data(content, this);
        g_object_unref(view_);
    }
}

void BrowserView::Load(const std::wstring& url) {
    trust_.EntryRequested();
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), os::ToUtf8(url).c_str());
}

void BrowserView::Hide() {
    hidden_ = true;
    gtk_widget_hide(view_);
}

void BrowserView::Show() {
    hidden_ = false;
    gtk_widget_show(view_);
}

gboolean BrowserView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    const Key key = KeyOf(event->keyval);
    if (key == Key::F5) self->f5Held_ = true;
    KeyDown down;
    down.key = key;
    down.f5Held = self->f5Held_;
    down.control = (event->state & GDK_CONTROL_MASK) != 0;
    return BlocksKeyDown(down) ? TRUE : FALSE;
}

gboolean BrowserView::OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    if (KeyOf(event->keyval) == Key::F5) {
        self->f5Held_ = false;
        return TRUE;  // its key-down never reached the page either
    }
    return FALSE;
}

gboolean BrowserView::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    const guint s = event->state;
    WheelModifiers m;
    m.control = (s & GDK_CONTROL_MASK) != 0;
    m.shift = (s & GDK_SHIFT_MASK) != 0;
    m.alt = (s & GDK_MOD1_MASK) != 0;
    m.other = (s & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK | GDK_MOD4_MASK | GDK_BUTTON1_MASK |
                    GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) != 0;
    return BlocksWheel(m) ? TRUE : FALSE;
}

gboolean BrowserView::OnScriptDialog(GtkWidget*, GObject* object, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    try {
        RunScriptDialog(self->owner_, reinterpret_cast<WebKitScriptDialog*>(object));
    } catch (...) {
        LOG_ERROR_AS("CCustomControlSite::ShowMessage", L"message box failed");
    }
    return TRUE;  // the engine shows no box of its own
}

namespace {

std::wstring Describe(const std::string& uri) { return AddressForLog(os::FromUtf8(uri)); }

// A new window of any kind (a link with a target, window.open): the view
// itself opens nothing; the system's browser opens it if the player asked
// for an http or https address.
void OpenInSystemBrowser(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string text = uri ? uri : "";
    const bool gesture = action && webkit_navigation_action_is_user_gesture(action);
    if (!OpensInSystemBrowser(os::FromUtf8(text), gesture)) {
        LOG_INFO_AS("CBrowserDialog::OnNewWindow3",
                    Util::Format(L"new window dropped: %s, %s", Describe(text),
                                 gesture ? L"not a web address" : L"not opened by the player"));
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        LOG_ERROR_AS("CBrowserDialog::OnNewWindow3",
                     Util::Format(L"open %s: %s", Describe(text), error ? error->message : "failed"));
        g_clear_error(&error);
    }
}

}  // namespace

gboolean BrowserView::OnDecidePolicy(GtkWidget*, GObject* object, int type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* decision = reinterpret_cast<WebKitPolicyDecision*>(object);
    try {
        OpenInSystemBrowser(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    } catch (...) {
        LOG_ERROR_AS("CBrowserDialog::OnNewWindow3", L"new window failed");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* BrowserView::OnCreate(GtkWidget*, GObject* action, gpointer) {
    try {
        OpenInSystemBrowser(reinterpret_cast<WebKitNavigationAction*>(action));
    } catch (...) {
        LOG_ERROR_AS("CBrowserDialog::OnNewWindow3", L"new window failed");
    }
    return nullptr;
}

void BrowserView::OnLoadChanged(GtkWidget*, int event, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    try {
        if (event == WEBKIT_LOAD_COMMITTED) {
            // The address after redirects: the origin the top frame shows now.
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->view_));
            self->trust_.TopFrameCommitted(os::FromUtf8(uri ? uri : ""));
            return;
        }
        if (event != WEBKIT_LOAD_FINISHED || self->hidden_ || self->documentCompleted_) return;
        // The empty first page completing is not the page's document.
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->view_));
        if (!uri || os::FromUtf8(uri) == kEmptyPage) return;
        self->documentCompleted_ = true;
        if (self->options_.onDocumentComplete) self->options_.onDocumentComplete();
    } catch (...) {
        LOG_ERROR_AS("CBrowserDialog::OnDocumentComplete", L"load event failed");
    }
}

void BrowserView::OnScriptMessage(GObject*, GObject* object, gpointer data) {
    auto* self = static_cast<BrowserView*>(data);
    auto* result = reinterpret_cast<WebKitJavascriptResult*>(object);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_array(value)) return;
    std::vector<std::wstring> arguments;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const int count = length ? jsc_value_to_int32(length) : 0;
    if (length) g_object_unref(length);
    for (int i = 0; i < count && i < 64; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        arguments.push_back(JsToText(item));
        if (item) g_object_unref(item);
    }
    try {
        // The relay runs in the top frame's document alone (in a world of
        // its own), so the caller is the top-level document the top frame
        // shows.
        if (!self->trust_.Admits(PageCaller{true, self->trust_.topOrigin()})) return;
        InvokeBridge(self->options_.bridge, arguments);
    } catch (...) {
        LOG_ERROR_AS("CImpIDispatch::Invoke", L"bridge call failed");
    }
}

}  // namespace web::gtk
