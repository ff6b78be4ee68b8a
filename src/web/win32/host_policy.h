// What the browser host decides on its own: which keys and wheel turns the
// browser never acts on, how the page is framed, how script message boxes
// look, and which addresses leave for the system browser. Also the services
// the host calls outside the browser, replaceable so tests can watch them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace web::win32 {

// Host information flags: no 3D border, no scroll bars
// (DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO).
constexpr DWORD kHostInfoFlags = 0x0C;
// The launcher's replacement for script message boxes: caption "提示", the
// error icon, and the buttons the script asked for. confirm() (and the
// browser's own OK/Cancel questions) keep OK and Cancel so the page gets the
// player's answer; every other box has OK alone.
extern const wchar_t kMessageCaption[];  // "提示"
UINT MessageStyleFor(DWORD browserType);

// Shows a message box: owner, text, caption, MessageBoxW style; returns the
// button chosen (IDOK, IDCANCEL).
using MessageShower =
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style)>;
// Opens an address outside the launcher; true when it was handed over.
using UrlOpener = std::function<bool(const std::wstring& url)>;

// The default MessageShower: MessageBoxW. Development builds record the box
// in the VMOX_TEST_MESSAGES file instead when a test names one (answered with
// OK), so a test run never waits for a person.
int ShowHostMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style);

// The default UrlOpener: the shell's "open" verb with a normal window, for web
// addresses only (web::IsWebAddress): anything else (a file path, a program,
// another scheme) would let a page start programs on the player's machine
// through the shell. False (and logged) for those or when the shell fails.
bool OpenInSystemBrowser(const std::wstring& url);

// The browser's key filter: true when the host consumes the message so the
// browser never acts on it. Looks at the keyboard as it is now (F5, O, P and N
// through GetAsyncKeyState) and at Control as the message queue saw it
// (GetKeyState): F5 with anything, Control+O, Control+P and Control+N.
bool ConsumesAccelerator(const MSG& msg);

// True for a wheel turn the dialog drops before the page sees it: the key
// state holds exactly MK_CONTROL, which would zoom the page.
bool DropsWheel(WPARAM wParam);

}  // namespace web::win32
