// Numbers of the launcher's Windows resources, shared by the resource script
// and the code that loads them. Plain macros: the resource compiler reads
// this file too.
#pragma once

// Dialog templates: the page popup and the main window.
#define IDD_BROWSER_DIALOG 102
#define IDD_MAIN_DIALOG 130

// The browser control inside the page popup.
#define IDC_BROWSER 1005

// Pictures ("PNG" resources), the application icon group and the cursor.
#define IDP_CLOSE_BUTTON 133
#define IDP_BACKGROUND 134
#define IDP_MINIMIZE_BUTTON 149
#define IDP_PROGRESS_FILL 173
#define IDP_PROGRESS_TRACK 174
#define IDI_APPLICATION_ICON 132
#define IDC_LAUNCHER_CURSOR 165
