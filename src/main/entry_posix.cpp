#include <clocale>
#include <string>

#include "app/launcher_main.h"
#include "app/main_window_runner.h"
#include "os/text.h"
#include "ui/gtk/desktop_hooks_gtk.h"
#include "ui/main_dialog_runner.h"

// Linux has no single command-line string: the arguments after the program
// name are joined with one blank, which is how Windows would have passed them.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::wstring tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += L' ';
        tail += os::FromUtf8(argv[i]);
    }
    // GTK dialogs for message boxes, WebKitGTK's user agent for the reports
    // (asked for once the window's page has started WebKit, after the first
    // frame), and the GTK window for the launcher's visible life.
    ui::InstallGtkDesktopHooks(true);
    App::WindowHooks hooks;
    hooks.runMainWindow = ui::RunMainDialog;
    App::SetWindowHooks(hooks);
    return LauncherMain(tail);
}
