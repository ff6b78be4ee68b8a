// The page's one scriptable method, window.external.JavascriptToCsharp
// (method, parameters). The browser view installs a user script that defines
// it; the script answers "GetCommandLine" at once from a constant (the call
// must return synchronously) and forwards every call with two or more
// arguments to the launcher, where CMainDialog::JavascriptToCPLUSPLUS acts on it.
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

// The user script that defines window.external.JavascriptToCsharp. Calls
// reach the launcher through window.webkit.messageHandlers.<handlerName>.
std::string BridgeUserScript(const std::wstring& executablePath, const std::string& handlerName);

// Text as a JavaScript string literal (double-quoted, escaped, ASCII only).
std::string JsStringLiteral(const std::wstring& text);

}  // namespace web
