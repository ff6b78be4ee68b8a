/*
 * Each WebKit script dialog becomes one modal GTK message box, and the player's choice is written
 * back into the dialog before RunScriptDialog returns. AskBox builds, runs and destroys the box,
 * while RunScriptDialog picks the buttons by dialog type and decides what the answer sets.
 */
#include "web/gtk/script_dialogs.h"

namespace web::gtk {

namespace {

constexpr char kCaption[] = "提示";

// The launcher's box; true when the player chose OK.
bool AskBox(GtkWindow* owner, const char* text, bool withCancel) {
    // The text goes through "%s", so percent signs in the page's message are shown as written and
    // are not read as format directives; a null message shows as an empty box.
    GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            withCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            text ? text : "");
    gtk_window_set_title(GTK_WINDOW(box), kCaption);
    // gtk_dialog_run blocks in a nested main loop until a button is pressed or the box is closed;
    // closing gives a response other than OK, so it counts as Cancel.
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return response == GTK_RESPONSE_OK;
}

}  // namespace

void RunScriptDialog(GtkWindow* owner, WebKitScriptDialog* dialog) {
    const char* text = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            AskBox(owner, text, false);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, AskBox(owner, text, true));
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (AskBox(owner, text, true)) {
                const char* preset = webkit_script_dialog_prompt_get_default_text(dialog);
                webkit_script_dialog_prompt_set_text(dialog, preset ? preset : "");
            }
            break;
    }
}

}  // namespace web::gtk
