// The page's script dialogs (alert, confirm, prompt, the leave-page question)
// as the launcher's own message box: caption "提示", the error icon, the
// page's text. The engine shows no box of its own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace web::gtk {

// Shows the box modal to `owner` and answers the dialog as the player
// answered the box: alert has OK only; confirm and the leave-page question
// are confirmed by OK, refused by Cancel or by closing the box; a prompt
// answered with OK gets its default text (the box has no field to edit),
// otherwise no text.
void RunScriptDialog(GtkWindow* owner, WebKitScriptDialog* dialog);

}  // namespace web::gtk
