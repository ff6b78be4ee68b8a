// The Win32 platform services of the application object (common controls,
// the browser control's container, COM and OLE, the page's external object,
// GDI+) and the main window's run.
#pragma once

namespace ui::win32 {

// Brings the services up in that order. Always true: a service that fails
// is logged and the launcher goes on without it.
bool InitInstance();
// Takes them down in reverse order.
void ExitInstance();
// Creates the main window, runs it until it ends and returns its result
// (-1 when no window could be made).
int RunMainDialogWin32();

}  // namespace ui::win32
