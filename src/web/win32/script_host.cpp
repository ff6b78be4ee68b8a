#include "web/win32/script_host.h"

#include <windows.h>
#include <activscp.h>
#include <objbase.h>

#include <cwchar>
#include <utility>

#include "app/format.h"
#include "web/win32/imp_idispatch.h"

namespace web {
namespace win32 {

namespace {

constexpr wchar_t kExternalName[] = L"external";

// Owns one COM reference.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* adopted) : ptr_(adopted) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // The slot a creating call fills in; drops what was held.
    T** put() {
        Reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void Reset() {
        if (ptr_) ptr_->Release();
        ptr_ = nullptr;
    }

private:
    T* ptr_ = nullptr;
};

// COM for the calling thread, for as long as this lives. A thread already in
// another apartment keeps it; only what this object started is undone.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

std::wstring TakeBstr(BSTR& text) {
    std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    text = nullptr;
    return out;
}

// The engine's view of its host: it hands out "external" and collects the
// first script error. Heap-allocated and reference counted, since the engine
// may hold it until it is closed.
class ScriptSite final : public IActiveScriptSite {
public:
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
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetLCID(LCID* locale) override { return E_NOTIMPL; }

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
    ~ScriptSite() = default;

    LONG refs_ = 1;
    IDispatch* external_;
    std::wstring error_;
};

// One engine, one parse: statements, or (with valueText) an expression whose
// value is read as text while the engine still runs.
bool RunOnce(const std::wstring& text, IDispatch* external, std::wstring* valueText, std::wstring* error) {
    const bool expression = valueText != nullptr;
    auto fail = [error](const std::wstring& what) {
        if (error) *error = what;
        return false;
    };
    ComScope com;

    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"JScript", &clsid);
    if (FAILED(hr)) return fail(Util::Format(L"no JScript engine (0x%08X)", static_cast<unsigned long>(hr)));
    ComRef<IActiveScript> engine;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.put_void());
    if (FAILED(hr)) return fail(Util::Format(L"JScript engine not created (0x%08X)", static_cast<unsigned long>(hr)));
    ComRef<IActiveScriptParse> parse;
    hr = engine->QueryInterface(__uuidof(IActiveScriptParse), parse.put_void());
    if (FAILED(hr)) return fail(Util::Format(L"JScript engine cannot parse (0x%08X)", static_cast<unsigned long>(hr)));

    ComRef<ScriptSite> site(new ScriptSite(external));
    bool ok = false;
    std::wstring failure;
    do {
        if (FAILED(hr = parse->InitNew())) {
            failure = L"InitNew";
            break;
        }
        if (FAILED(hr = engine->SetScriptSite(site.get()))) {
            failure = L"SetScriptSite";
            break;
        }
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
        hr = parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                    expression ? SCRIPTTEXT_ISEXPRESSION : 0, expression ? &value : nullptr, &info);
        const std::wstring description = TakeBstr(info.bstrDescription);
        TakeBstr(info.bstrSource);
        TakeBstr(info.bstrHelpFile);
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

bool RunJScript(const std::wstring& source, IDispatch* external, std::wstring* error) {
    if (error) error->clear();
    return RunOnce(source, external, nullptr, error);
}

bool EvalJScript(const std::wstring& expression, IDispatch* external, std::wstring* value, std::wstring* error) {
    if (error) error->clear();
    std::wstring text;
    const bool ok = RunOnce(expression, external, &text, error);
    if (value) *value = ok ? text : std::wstring();
    return ok;
}

}  // namespace win32
}  // namespace web
