// A minimal host for the system's JScript engine (IActiveScript), with one
// global object "external" bound to a given IDispatch. It drives the script
// bridge the way the page's own script does, without an HTML engine: the
// tests use it, and development builds can use it to try the bridge.
//
// Each call creates a fresh engine on the calling thread (COM is initialised
// for the call if the thread has not done so) and closes it before it
// returns, so every reference the engine took on `external` is given back.
//
// `caller` (optional) is the calling document's services, as the browser's
// engines pass them with every call (IDispatchEx::InvokeEx). Wine's engine
// passes a caller that leads nowhere, where the browser's lead to the page's
// script site; with a caller given, the host stands in for that hop: the
// script's calls on `external` reach it with `caller` as their caller.
#pragma once

#include <oaidl.h>
#include <servprov.h>

#include <string>

namespace web {
namespace win32 {

// Runs script statements. False when the engine cannot be created or the
// script fails; *error (optional) then holds the engine's description of the
// error ("line N: text") or the failing step.
bool RunJScript(const std::wstring& source, IDispatch* external, std::wstring* error,
                IServiceProvider* caller = nullptr);

// Evaluates one expression and gives its value as script's String() would
// write it ("undefined" for undefined). False as RunJScript.
bool EvalJScript(const std::wstring& expression, IDispatch* external, std::wstring* value, std::wstring* error,
                 IServiceProvider* caller = nullptr);

}  // namespace win32
}  // namespace web
