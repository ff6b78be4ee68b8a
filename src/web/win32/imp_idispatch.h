// CImpIDispatch: the page's external object. Page script calls
// window.external.JavascriptToCsharp(method, parameters); the call reaches
// the launcher's main window through the BridgeTarget set here and returns
// its text to the script.
//
// One object lives for the whole process: the application creates it before
// the main window exists (so the target is set later) and owns it; COM
// references only count, Release never frees it. It answers IDispatch alone:
// not even IUnknown, so engines that look for IDispatchEx fall back to
// plain GetIDsOfNames/Invoke.
//
// UI thread only (page script runs there); the count is a plain integer.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "web/script_bridge.h"

namespace web {
namespace win32 {

// The one scriptable name and its dispatch id.
constexpr DISPID kJavascriptToCsharpId = 1;

// A script value as text, as the script's own String() would give it: text
// as it is, undefined/null/booleans by their script names, everything else
// through the automation conversion to VT_BSTR (numbers, dates, objects'
// default values). DISP_E_TYPEMISMATCH (or the conversion's own error) when
// the value has no text form; *text is then empty.
HRESULT ScriptValueToText(const VARIANT& value, std::wstring* text);

class CImpIDispatch final : public IDispatch {
public:
    CImpIDispatch() = default;
    ~CImpIDispatch() = default;
    CImpIDispatch(const CImpIDispatch&) = delete;
    CImpIDispatch& operator=(const CImpIDispatch&) = delete;

    // Where calls go. Until a target is set (or with an empty one) calls are
    // accepted and return "".
    void SetTarget(BridgeTarget target);
    LONG RefCount() const { return refCount; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

private:
    HRESULT InvokeBridgeCall(const DISPPARAMS& params, VARIANT* result);

    LONG refCount = 0;
    BridgeTarget target_;
};

}  // namespace win32
}  // namespace web
