// Message boxes with GTK when a display is there; on a bare terminal the text
// goes to stderr and the question is read from the terminal (no terminal: No).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "os/message_box_native.h"
#include "os/text.h"

namespace os {
namespace native {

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
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response;
}

}  // namespace

void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon) {
    if (HaveDisplay()) {
        RunDialog(icon == MessageIcon::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text, caption);
        return;
    }
    std::string line = ToUtf8(caption) + ": " + ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool AskYesNo(const std::wstring& text, const std::wstring& caption) {
    if (HaveDisplay()) {
        return RunDialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text, caption) == GTK_RESPONSE_YES;
    }
    std::string prompt = ToUtf8(caption) + ": " + ToUtf8(text) + " [y/N] ";
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    if (!::isatty(STDIN_FILENO)) {
        std::fputs("\n", stderr);
        return false;
    }
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace native
}  // namespace os
