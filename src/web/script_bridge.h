// The page's one scriptable method, window.external.JavascriptToCsharp
// (method, parameters). The browser view installs a user script that defines
// it; the script answers "GetCommandLine" at once from a constant (the call
// must return synchronously) and forwards every call with two or more
// arguments to the launcher, where CMainDialog::JavascriptToCPLUSPLUS acts on
// it if the page is one the launcher trusts (web/page_policy.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace web {

// The launcher side of a call: (method, parameters) -> returned text.
using BridgeTarget = std::function<std::wstring(const std::wstring&, const std::wstring&)>;

// Applies the call rules to the script's arguments in script order: fewer
// than two do nothing (no result); otherwise the last two are the method
// name and the parameter text.
std::optional<std::wstring> InvokeBridge(const BridgeTarget& target, const std::vector<std::wstring>& arguments);

// The user script that defines window.external.JavascriptToCsharp in the
// page's own world of the top frame. A call is announced as a DOM event named
// `eventName` on the document, its detail the arguments as a JSON array of
// strings; only a script of the same document can raise such an event.
std::string BridgeUserScript(const std::wstring& executablePath, const std::string& eventName);

// The user script of the launcher's own script world (top frame only): it
// hears those events and posts their arguments to
// window.webkit.messageHandlers.<handlerName>, which exists in that world
// alone. So no frame of another origin, and no page script, reaches the
// launcher except through the top document's bridge.
std::string BridgeRelayScript(const std::string& eventName, const std::string& handlerName);

// Text as a JavaScript string literal (double-quoted, escaped, ASCII only).
std::string JsStringLiteral(const std::wstring& text);

}  // namespace web
