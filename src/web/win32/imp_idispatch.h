// CImpIDispatch: the page's external object. Page script calls
// window.external.JavascriptToCsharp(method, parameters); the call reaches
// the launcher's main window through the BridgeTarget set here and returns
// its text to the script, when the page's trust (web::PageTrust) admits the
// document that called. The browser's engines call through IDispatchEx::
// InvokeEx with the caller's service provider, which names that document
// (script_caller.h). A call without a caller (plain Invoke) names no
// document and is refused, as is every call until the browser has shown the
// entry page.
//
// One object lives for the whole process: the application creates it before
// the main window exists (so the target is set later) and owns it, and the
// browser feeds its trust; COM references only count, Release never frees
// it. It answers IDispatch and IDispatchEx, not even IUnknown.
//
// UI thread only (page script runs there); the count is a plain integer.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include <dispex.h>

#include "web/page_policy.h"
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

class CImpIDispatch final : public IDispatchEx {
public:
    CImpIDispatch() = default;
    ~CImpIDispatch() = default;
    CImpIDispatch(const CImpIDispatch&) = delete;
    CImpIDispatch& operator=(const CImpIDispatch&) = delete;

    // Where admitted calls go. Until a target is set (or with an empty one)
    // they return "".
    void SetTarget(BridgeTarget target);
    LONG RefCount() const { return refCount; }
    // Which documents may call: fed by the browser's events (the entry page
    // asked for, the top frame's documents), asked by every call.
    PageTrust& trust() { return trust_; }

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

    // IDispatchEx: the name by GetDispID, calls by InvokeEx; the object has
    // no other members to list, add or delete.
    HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) override;
    HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO* exception, IServiceProvider* caller) override;
    HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) override;
    HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
    HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
    HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;

private:
    HRESULT InvokeBridgeCall(const DISPPARAMS& params, VARIANT* result);

    LONG refCount = 0;
    BridgeTarget target_;
    PageTrust trust_;
};

}  // namespace win32
}  // namespace web
