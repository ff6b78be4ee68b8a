/*
 * Two user scripts are built here that carry page calls to the launcher, and their arguments are
 * unpacked on the native side. BridgeUserScript defines the method in the page's world and raises
 * a document event for each call. BridgeRelayScript runs in the launcher's world, listens for that
 * event and posts the JSON-parsed array to the message handler, whose arguments then go through
 * InvokeBridge. JsStringLiteral embeds every value as an ASCII-only literal.
 */
#include "web/script_bridge.h"

#include <cstdio>

#include "app/constants.h"
#include "os/text.h"

namespace web {

std::optional<std::wstring> InvokeBridge(const BridgeTarget& target, const std::vector<std::wstring>& arguments) {
    // With three or more arguments only the last two count, so ["x","Login","{}"] calls
    // target("Login","{}"); an empty target also gives no result.
    if (arguments.size() < 2 || !target) return std::nullopt;
    const std::wstring& method = arguments[arguments.size() - 2];
    const std::wstring& parameters = arguments[arguments.size() - 1];
    return target(method, parameters);
}

std::string JsStringLiteral(const std::wstring& text) {
    std::string out = "\"";
    char buf[16];
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c > 0x10FFFF) {
            // No character (a 32-bit wchar_t can hold any value): as the
            // replacement character, never as a longer escape that script
            // would read as other text.
            out += "\\uFFFD";
        } else if (c <= 0xFFFF) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        } else {
            // Outside the basic plane (wchar_t is 32 bits on Linux): a surrogate pair.
            uint32_t v = c - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04X\\u%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            out += buf;
        }
    }
    out += '"';
    return out;
}

std::string BridgeUserScript(const std::wstring& executablePath, const std::string& eventName) {
    const std::string method = os::ToUtf8(ScriptBridgeMethodName);
    std::string s;
    s += "(function () {\n";
    s += "  'use strict';\n";
    s += "  var executablePath = " + JsStringLiteral(executablePath) + ";\n";
    s += "  var eventName = " + JsStringLiteral(os::FromUtf8(eventName)) + ";\n";
    // The built-ins are captured once when this script runs, so page script that replaces them
    // afterwards does not change what is forwarded.
    s += "  var doc = document, stringify = JSON.stringify, Custom = CustomEvent;\n";
    s += "  var dispatch = EventTarget.prototype.dispatchEvent;\n";
    s += "  function forward(args) {\n";
    // Errors while forwarding are swallowed so the page's call still returns.
    s += "    try { dispatch.call(doc, new Custom(eventName, {detail: stringify(args)})); } catch (e) {}\n";
    s += "  }\n";
    s += "  function bridge() {\n";
    // Fewer than two arguments neither forward nor answer, matching InvokeBridge; every argument
    // is converted to a string before forwarding.
    s += "    if (arguments.length < 2) return undefined;\n";
    s += "    var args = [];\n";
    s += "    for (var i = 0; i < arguments.length; ++i) args.push(String(arguments[i]));\n";
    s += "    forward(args);\n";
    // Only GetCommandLine gets a value; every other call returns "" at once, because the
    // launcher's answer cannot come back synchronously.
    s += "    return args[args.length - 2] === \"GetCommandLine\" ? executablePath : \"\";\n";
    s += "  }\n";
    s += "  var external = window.external;\n";
    // When window.external is null or a primitive, a plain object takes its place so the method
    // has somewhere to live.
    s += "  if (external === null || (typeof external !== 'object' && typeof external !== 'function')) {\n";
    s += "    external = {};\n";
    s += "    try { Object.defineProperty(window, 'external', {value: external, configurable: true}); }\n";
    s += "    catch (e) {}\n";
    s += "  }\n";
    s += "  try { Object.defineProperty(external, '" + method + "', {value: bridge, configurable: true}); }\n";
    s += "  catch (e) { try { external." + method + " = bridge; } catch (e2) {} }\n";
    // If the property did not stick, or window.external did not take the new object, a last
    // attempt replaces window.external with an object holding only the bridge.
    s += "  if (window.external !== external || window.external." + method + " !== bridge) {\n";
    s += "    try { Object.defineProperty(window, 'external', {value: {" + method + ": bridge}, configurable: true}); }\n";
    s += "    catch (e) {}\n";
    s += "  }\n";
    s += "})();\n";
    return s;
}

std::string BridgeRelayScript(const std::string& eventName, const std::string& handlerName) {
    std::string s;
    s += "(function () {\n";
    s += "  'use strict';\n";
    s += "  var handler = window.webkit && window.webkit.messageHandlers &&\n";
    s += "                window.webkit.messageHandlers[" + JsStringLiteral(os::FromUtf8(handlerName)) + "];\n";
    // In a world without the message handler, nothing is installed.
    s += "  if (!handler) return;\n";
    s += "  document.addEventListener(" + JsStringLiteral(os::FromUtf8(eventName)) + ", function (e) {\n";
    s += "    try {\n";
    s += "      var args = JSON.parse(String(e.detail));\n";
    // A detail that does not parse to a JSON array is ignored; each element is posted as a string.
    s += "      if (!Array.isArray(args)) return;\n";
    s += "      handler.postMessage(args.map(function (a) { return String(a); }));\n";
    s += "    } catch (err) {}\n";
    s += "  }, true);\n";
    s += "})();\n";
    return s;
}

}  // namespace web
