/*
 * Runs JScript text on a fresh engine for each call, with one named item, "external", given to the
 * script. RunJScript and EvalJScript clear the error text and hand the work to RunOnce. RunOnce
 * starts COM through ComScope and, when a caller is given, wraps the target in a CallerBinding so
 * that each call the script makes carries that caller. It then creates the engine, attaches a
 * ScriptSite that serves "external" and keeps the first script error, and parses the text, reading
 * an expression's value before it closes the engine. An error kept by the site wins over the name
 * of a failing step.
 */
#include "web/win32/script_host.h"

#include <windows.h>
#include <activscp.h>
#include <dispex.h>
#include <objbase.h>

#include <cwchar>
#include <utility>

#include "app/format.h"
#include "web/win32/com_ptr.h"
#include "web/win32/imp_idispatch.h"

namespace web {
namespace win32 {

namespace {

// Both AddNamedItem and GetItemInfo use this name, so the item the engine asks for always matches
// the one it was given.
constexpr wchar_t kExternalName[] = L"external";

// COM for the calling thread, for as long as this lives. A thread already in
// another apartment keeps it; only what this object started is undone.
class ComScope {
public:
    // S_FALSE (COM already started in this apartment) still counts as SUCCEEDED, so it gets its
    // balancing CoUninitialize. RPC_E_CHANGED_MODE (a multithreaded thread) fails, so nothing is
    // undone.
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// Takes ownership of the BSTR: it frees the string and nulls it, so a second call on the same
// field gives empty text. SysStringLen keeps any NULs inside the text, and a null BSTR gives empty
// text.
std::wstring TakeBstr(BSTR& text) {
    std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    text = nullptr;
    return out;
}

// `target` as the script sees it, with every call made on behalf of
// `caller`: the hop from the engine's caller to the page's script site that
// the browser's engines make and Wine's does not.
class CallerBinding : public IDispatchEx {
public:
    // When the target lacks IDispatchEx, targetEx_ stays empty, and calls fall back to plain
    // IDispatch with no caller passed on.
    CallerBinding(IDispatch* target, IServiceProvider* caller)
        : target_(ComPtr<IDispatch>::Share(target)),
          targetEx_(target_.As<IDispatchEx>(__uuidof(IDispatchEx))),
          caller_(ComPtr<IServiceProvider>::Share(caller)) {}

    // Only the binding's own three interfaces are answered, so a query for IDispatchEx returns the
    // binding and never the target itself.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
            !IsEqualIID(riid, __uuidof(IDispatchEx)))
            return E_NOINTERFACE;
        *object = static_cast<IDispatchEx*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return target_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return target_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return target_->GetIDsOfNames(riid, names, count, locale, ids);
    }
    // Plain Invoke is routed through InvokeEx so that calls coming in by IDispatch also carry the
    // stored caller.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT*) override {
        return InvokeEx(id, locale, flags, params, result, exception, nullptr);
    }

    HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) override {
        if (targetEx_) return targetEx_->GetDispID(name, flags, id);
        return target_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, id);
    }
    // The engine's own caller argument is dropped: caller_ always takes its place when the target
    // has IDispatchEx.
    HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO* exception, IServiceProvider*) override {
        if (targetEx_) return targetEx_->InvokeEx(id, locale, flags, params, result, exception, caller_.get());
        return target_->Invoke(id, IID_NULL, locale, flags, params, result, exception, nullptr);
    }
    HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
    // S_FALSE tells an enumerating engine there are no members to list.
    HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override {
        if (parent) *parent = nullptr;
        return E_NOTIMPL;
    }

private:
    ComPtr<IDispatch> target_;
    ComPtr<IDispatchEx> targetEx_;
    ComPtr<IServiceProvider> caller_;
};

// The engine's view of its host: it hands out "external" and collects the
// first script error. Made as a RefCounted object, since the engine may hold
// it until it is closed.
class ScriptSite : public IActiveScriptSite {
public:
    // external_ is held without a reference of its own. RunOnce keeps the object alive for the
    // engine's whole life and closes the engine before it returns.
    explicit ScriptSite(IDispatch* external) : external_(external) {}

    const std::wstring& error() const { return error_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IActiveScriptSite)) return E_NOINTERFACE;
        *object = static_cast<IActiveScriptSite*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetLCID(LCID* locale) override { return E_NOTIMPL; }

    // Each requested out-pointer is checked before anything is written. Any other name, a null
    // external, or a request for type information alone gives TYPE_E_ELEMENTNOTFOUND. The returned
    // item is AddRef'd because the engine owns that reference.
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** type) override {
        if ((mask & SCRIPTINFO_IUNKNOWN) && !item) return E_POINTER;
        if ((mask & SCRIPTINFO_ITYPEINFO) && !type) return E_POINTER;
        if (item) *item = nullptr;
        if (type) *type = nullptr;
        if (!name || !external_ || std::wcscmp(name, kExternalName) != 0) return TYPE_E_ELEMENTNOTFOUND;
        // No type information: the engine finds the members by name.
        if (!(mask & SCRIPTINFO_IUNKNOWN)) return TYPE_E_ELEMENTNOTFOUND;
        *item = external_;
        external_->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* version) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }

    // The deferred fill-in is run before the fields are read, and all three BSTRs are freed
    // whether or not one is kept. Returns S_OK in every case, error or exception.
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* scriptError) override {
        if (!scriptError) return E_POINTER;
        try {
            EXCEPINFO info = {};
            if (SUCCEEDED(scriptError->GetExceptionInfo(&info)) && info.pfnDeferredFillIn) {
                info.pfnDeferredFillIn(&info);
            }
            const std::wstring description = TakeBstr(info.bstrDescription);
            TakeBstr(info.bstrSource);
            TakeBstr(info.bstrHelpFile);
            DWORD context = 0;
            ULONG line = 0;
            LONG column = 0;
            const bool placed = SUCCEEDED(scriptError->GetSourcePosition(&context, &line, &column));
            // The first error is the one that explains the others.
            if (error_.empty()) {
                const unsigned long code = static_cast<unsigned long>(info.scode ? info.scode : info.wCode);
                error_ = placed ? Util::Format(L"line %d: %s (0x%08X)", static_cast<long>(line) + 1, description, code)
                                : Util::Format(L"%s (0x%08X)", description, code);
            }
        } catch (...) {
            // The engine must never see a C++ exception.
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

private:
    IDispatch* external_;
    std::wstring error_;
};

// One engine, one parse: statements, or (with valueText) an expression whose
// value is read as text while the engine still runs.
bool RunOnce(const std::wstring& text, IDispatch* target, IServiceProvider* caller, std::wstring* valueText,
             std::wstring* error) {
    // The value is wanted only when valueText is given; otherwise the text runs as statements.
    const bool expression = valueText != nullptr;
    auto fail = [error](const std::wstring& what) {
        if (error) *error = what;
        return false;
    };
    // Declared before every ComPtr, so it is destroyed after them: every COM reference is released
    // before CoUninitialize runs.
    ComScope com;
    ComPtr<IDispatch> bound;
    // The binding is made only when there are both a target and a caller; otherwise the engine
    // sees the target as it is, or no "external" at all.
    if (target && caller) bound = ComPtr<IDispatch>(new RefCounted<CallerBinding>(target, caller));
    IDispatch* external = bound ? bound.get() : target;

    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"JScript", &clsid);
    if (FAILED(hr)) return fail(Util::Format(L"no JScript engine (0x%08X)", static_cast<unsigned long>(hr)));
    ComPtr<IActiveScript> engine;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.ReceiveVoid());
    if (FAILED(hr)) return fail(Util::Format(L"JScript engine not created (0x%08X)", static_cast<unsigned long>(hr)));
    ComPtr<IActiveScriptParse> parse;
    hr = engine->QueryInterface(__uuidof(IActiveScriptParse), parse.ReceiveVoid());
    if (FAILED(hr)) return fail(Util::Format(L"JScript engine cannot parse (0x%08X)", static_cast<unsigned long>(hr)));

    // Given the bound object when there is one, so GetItemInfo hands the engine the binding and
    // not the bare target.
    ComPtr<ScriptSite> site(new RefCounted<ScriptSite>(external));
    bool ok = false;
    std::wstring failure;
    // The do/while(false) lets each step break out to the shared Close. failure names the step and
    // hr keeps its result for the message.
    do {
        if (FAILED(hr = parse->InitNew())) {
            failure = L"InitNew";
            break;
        }
        if (FAILED(hr = engine->SetScriptSite(site.get()))) {
            failure = L"SetScriptSite";
            break;
        }
        // With no external, the named item is never added, and script that uses "external" fails
        // with a script error.
        if (external && FAILED(hr = engine->AddNamedItem(kExternalName, SCRIPTITEM_ISVISIBLE))) {
            failure = L"AddNamedItem";
            break;
        }
        // Started: parsed text runs at once instead of waiting in a queue.
        if (FAILED(hr = engine->SetScriptState(SCRIPTSTATE_STARTED))) {
            failure = L"SetScriptState";
            break;
        }
        EXCEPINFO info = {};
        VARIANT value;
        VariantInit(&value);
        // With SCRIPTTEXT_ISEXPRESSION, the engine writes the expression's value into value; for
        // statements, no VARIANT is passed.
        hr = parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                    expression ? SCRIPTTEXT_ISEXPRESSION : 0, expression ? &value : nullptr, &info);
        const std::wstring description = TakeBstr(info.bstrDescription);
        TakeBstr(info.bstrSource);
        TakeBstr(info.bstrHelpFile);
        // The engine's description, when there is one, is used in place of the step's name.
        if (FAILED(hr)) {
            VariantClear(&value);
            failure = description.empty() ? L"ParseScriptText" : description;
            break;
        }
        // An object's text comes from the engine, so it is read before closing.
        if (expression) hr = ScriptValueToText(value, valueText);
        VariantClear(&value);
        if (FAILED(hr)) {
            failure = L"reading the value as text";
            break;
        }
        ok = true;
    } while (false);

    // Closing gives back every reference the engine took, "external" included.
    engine->Close();
    const std::wstring scriptError = site->error();
    if (ok && scriptError.empty()) return true;
    if (error) {
        *error = !scriptError.empty() ? scriptError
                                      : Util::Format(L"%s failed (0x%08X)", failure, static_cast<unsigned long>(hr));
    }
    return false;
}

}  // namespace

// The error text is cleared first, so on success it is left empty.
bool RunJScript(const std::wstring& source, IDispatch* external, std::wstring* error, IServiceProvider* caller) {
    if (error) error->clear();
    return RunOnce(source, external, caller, nullptr, error);
}

// On failure, *value is set to empty text, so text from an earlier call is never left in it.
bool EvalJScript(const std::wstring& expression, IDispatch* external, std::wstring* value, std::wstring* error,
                 IServiceProvider* caller) {
    if (error) error->clear();
    std::wstring text;
    const bool ok = RunOnce(expression, external, caller, &text, error);
    if (value) *value = ok ? text : std::wstring();
    return ok;
}

}  // namespace win32
}  // namespace web
