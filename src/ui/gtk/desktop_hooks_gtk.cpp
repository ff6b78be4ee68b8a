#include "ui/gtk/desktop_hooks_gtk.h"

#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "os/desktop_hooks.h"
#include "os/text.h"

namespace ui {

namespace {

bool HaveDisplay() {
    static const bool ready = [] {
        const char* x = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!x || !*x) && (!wayland || !*wayland)) return false;
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

// Runs a modal dialog and lets the closed window leave the screen.
int RunDialog(GtkMessageType type, GtkButtonsType buttons, const std::wstring& text, const std::wstring& caption) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", os::ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), os::ToUtf8(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response;
}

bool ShowBox(const std::wstring& text, const std::wstring& caption, os::MessageIcon icon) {
    if (!HaveDisplay()) return false;
    RunDialog(icon == os::MessageIcon::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text,
              caption);
    return true;
}

bool Ask(const std::wstring& text, const std::wstring& caption, bool* yes) {
    if (!HaveDisplay()) return false;
    *yes = RunDialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text, caption) == GTK_RESPONSE_YES;
    return true;
}

std::wstring UserAgent() {
    // A fresh settings object carries WebKitGTK's default user agent, the one
    // the embedded page itself sends. WebKit's settings need GTK set up on a
    // display; without one (a headless run) there is no browser and no agent.
    // GTK and WebKit belong to the main thread; asked elsewhere there is no agent.
    if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) return {};
    if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr)) return {};
    WebKitSettings* settings = webkit_settings_new();
    if (!settings) return {};
    const gchar* agent = webkit_settings_get_user_agent(settings);
    std::wstring result = agent ? os::FromUtf8(agent) : std::wstring();
    g_object_unref(settings);
    return result;
}

}  // namespace

void InstallGtkDesktopHooks(bool userAgentFromWindow) {
    os::DesktopHooks hooks;
    hooks.showMessageBox = ShowBox;
    hooks.askYesNo = Ask;
    hooks.browserUserAgent = UserAgent;
    hooks.userAgentFromWindow = userAgentFromWindow;
    os::SetDesktopHooks(hooks);
}

}  // namespace ui
