#include "web/win32/imp_idispatch.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "web/win32/script_caller.h"

namespace web {
namespace win32 {

namespace {

// Clears a VARIANT when it goes out of scope.
class ScopedVariant {
public:
    ScopedVariant() { VariantInit(&value_); }
    ~ScopedVariant() { VariantClear(&value_); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    VARIANT* get() { return &value_; }

private:
    VARIANT value_;
};

std::wstring BstrText(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

bool IsMethodName(const wchar_t* name) { return name && std::wstring(name) == ScriptBridgeMethodName; }

// Writes text as the call's result (when the caller wants one).
HRESULT SetResult(VARIANT* result, const std::wstring& text) {
    if (!result) return S_OK;
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!bstr) return E_OUTOFMEMORY;
    VariantInit(result);
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = bstr;
    return S_OK;
}

void LogInvokeFailure(const wchar_t* what) {
    try {
        LOG_ERROR_AS("CImpIDispatch::Invoke", what);
    } catch (...) {
        // Nothing may leave a COM method, not even a failed log line.
    }
}

}  // namespace

HRESULT ScriptValueToText(const VARIANT& value, std::wstring* text) {
    text->clear();
    // A reference (VT_BYREF) is read through to the value it points at.
    ScopedVariant direct;
    HRESULT hr = VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value));
    if (FAILED(hr)) return hr;
    VARIANT& v = *direct.get();
    switch (V_VT(&v)) {
        case VT_BSTR:
            *text = BstrText(V_BSTR(&v));
            return S_OK;
        // The automation conversion would give "" for undefined, refuse null
        // and write booleans as -1/0; script's String() names them.
        case VT_EMPTY:
            *text = L"undefined";
            return S_OK;
        case VT_NULL:
            *text = L"null";
            return S_OK;
        case VT_BOOL:
            *text = V_BOOL(&v) ? L"true" : L"false";
            return S_OK;
        default:
            break;
    }
    // Numbers with a "." whatever the user's locale, as script writes them.
    ScopedVariant converted;
    hr = VariantChangeTypeEx(converted.get(), &v, LOCALE_INVARIANT, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    if (V_VT(converted.get()) != VT_BSTR) return DISP_E_TYPEMISMATCH;
    *text = BstrText(V_BSTR(converted.get()));
    return S_OK;
}

void CImpIDispatch::SetTarget(BridgeTarget target) { target_ = std::move(target); }

HRESULT STDMETHODCALLTYPE CImpIDispatch::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The page's scripting engine asks for these by name; IDispatchEx is the
    // one whose calls say who called.
    if (IsEqualIID(riid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(riid, __uuidof(IDispatchEx))) {
        *object = static_cast<IDispatchEx*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CImpIDispatch::AddRef() { return static_cast<ULONG>(++refCount); }

// The application owns the object; the count only mirrors what COM holds.
ULONG STDMETHODCALLTYPE CImpIDispatch::Release() { return static_cast<ULONG>(--refCount); }

HRESULT STDMETHODCALLTYPE CImpIDispatch::GetTypeInfoCount(UINT* count) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CImpIDispatch::GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CImpIDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                                      DISPID* ids) {
    if (count == 0) return DISP_E_UNKNOWNNAME;
    if (!names || !ids) return E_INVALIDARG;
    // Only the first name counts; named arguments are not supported, so every
    // slot carries the same answer.
    const bool known = IsMethodName(names[0]);
    for (UINT i = 0; i < count; ++i) ids[i] = known ? kJavascriptToCsharpId : DISPID_UNKNOWN;
    return known ? S_OK : DISP_E_UNKNOWNNAME;
}

// A plain Invoke names no caller: InvokeEx refuses it.
HRESULT STDMETHODCALLTYPE CImpIDispatch::Invoke(DISPID id, REFIID riid, LCID locale, WORD flags,
                                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                               UINT* argumentError) {
    return InvokeEx(id, locale, flags, params, result, exception, nullptr);
}

HRESULT STDMETHODCALLTYPE CImpIDispatch::GetDispID(BSTR name, DWORD, DISPID* id) {
    if (!id) return E_POINTER;
    *id = IsMethodName(name) ? kJavascriptToCsharpId : DISPID_UNKNOWN;
    return *id == kJavascriptToCsharpId ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE CImpIDispatch::InvokeEx(DISPID id, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                                 EXCEPINFO*, IServiceProvider* caller) {
    if (id != kJavascriptToCsharpId || !params || params->cArgs < 2 || !params->rgvarg) return S_OK;
    try {
        // Judged before the arguments are read: reading an object's text
        // runs the page's script, and a refused call changes nothing.
        if (!trust_.Admits(FindScriptCaller(caller))) return SetResult(result, std::wstring());
        return InvokeBridgeCall(*params, result);
    } catch (const std::exception& e) {
        try {
            LOG_ERROR_AS("CImpIDispatch::Invoke", Util::Format(L"call failed: %s", e.what()));
        } catch (...) {
        }
    } catch (...) {
        LogInvokeFailure(L"call failed");
    }
    return E_FAIL;
}

HRESULT CImpIDispatch::InvokeBridgeCall(const DISPPARAMS& params, VARIANT* result) {
    // Arguments arrive last first: entry 0 is the last in script order, so
    // entries 1 and 0 are the script's last two (method name, parameters).
    std::wstring method, parameters;
    HRESULT hr = ScriptValueToText(params.rgvarg[1], &method);
    if (SUCCEEDED(hr)) hr = ScriptValueToText(params.rgvarg[0], &parameters);
    if (FAILED(hr)) {
        // Refused before anything happens: a value without a text form is a
        // page error, not a login result or a command.
        LOG_ERROR_AS("CImpIDispatch::Invoke",
                     Util::Format(L"JavascriptToCsharp: an argument has no text form (0x%08X)",
                                  static_cast<unsigned long>(hr)));
        return DISP_E_TYPEMISMATCH;
    }

    const std::optional<std::wstring> answer = InvokeBridge(target_, {method, parameters});
    return SetResult(result, answer.value_or(std::wstring()));
}

HRESULT STDMETHODCALLTYPE CImpIDispatch::DeleteMemberByName(BSTR, DWORD) { return S_FALSE; }
HRESULT STDMETHODCALLTYPE CImpIDispatch::DeleteMemberByDispID(DISPID) { return S_FALSE; }
HRESULT STDMETHODCALLTYPE CImpIDispatch::GetMemberProperties(DISPID, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CImpIDispatch::GetMemberName(DISPID, BSTR*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CImpIDispatch::GetNextDispID(DWORD, DISPID, DISPID*) { return S_FALSE; }
HRESULT STDMETHODCALLTYPE CImpIDispatch::GetNameSpaceParent(IUnknown** parent) {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
}

}  // namespace win32
}  // namespace web
