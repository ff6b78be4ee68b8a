#include "web/win32/browser_events.h"

#include <exdisp.h>
#include <exdispid.h>
#include <shobjidl.h>

#include "app/logger.h"
#include "web/page_policy.h"

namespace web::win32 {

namespace {

// The argument at script position index (DISPPARAMS holds them in reverse
// order), or null when the event carries fewer.
const VARIANT* Argument(const DISPPARAMS& params, UINT index) {
    if (!params.rgvarg || index >= params.cArgs) return nullptr;
    return &params.rgvarg[params.cArgs - 1 - index];
}

// The frame argument of the navigation events: a dispatch pointer, passed by
// value or by reference.
IDispatch* FrameOf(const VARIANT* v) {
    if (!v) return nullptr;
    if (V_VT(v) == VT_DISPATCH) return V_DISPATCH(v);
    if (V_VT(v) == (VT_DISPATCH | VT_BYREF) && V_DISPATCHREF(v)) return *V_DISPATCHREF(v);
    return nullptr;
}

std::wstring TextOf(const VARIANT* v) {
    if (!v) return {};
    BSTR text = nullptr;
    if (V_VT(v) == VT_BSTR) text = V_BSTR(v);
    if (V_VT(v) == (VT_BSTR | VT_BYREF) && V_BSTRREF(v)) text = *V_BSTRREF(v);
    if (V_VT(v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(v)) return TextOf(V_VARIANTREF(v));
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

}  // namespace

BrowserEvents::BrowserEvents(Handlers handlers) : handlers_(std::move(handlers)) {}

void BrowserEvents::Disconnect() {
    handlers_ = Handlers();
    lastNavigatedFrame_ = nullptr;
}

STDMETHODIMP BrowserEvents::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) BrowserEvents::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) BrowserEvents::Release() {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP BrowserEvents::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP BrowserEvents::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP BrowserEvents::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP BrowserEvents::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    if (!params) return S_OK;
    try {
        switch (id) {
            case DISPID_BEFORENAVIGATE2:
                OnBeforeNavigate2(*params);
                break;
            case DISPID_NEWWINDOW3:
                OnNewWindow3(*params);
                break;
            case DISPID_NAVIGATECOMPLETE2:
                OnNavigateComplete2(*params);
                break;
            case DISPID_DOCUMENTCOMPLETE:
                OnDocumentComplete(*params);
                break;
            default:
                break;
        }
    } catch (...) {
        LOG_ERROR_AS("CBrowserDialog::Invoke", L"event handler failed, dispid " + std::to_wstring(id));
    }
    return S_OK;
}

bool BrowserEvents::IsTopBrowser(IDispatch* frame) const {
    return frame && handlers_.isTopBrowser && handlers_.isTopBrowser(frame);
}

// BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers,
// Cancel): the top frame goes only where the page's trust lets it; frames
// load what their page asks.
void BrowserEvents::OnBeforeNavigate2(const DISPPARAMS& params) {
    if (!handlers_.trust || !IsTopBrowser(FrameOf(Argument(params, 0)))) return;
    const std::wstring url = TextOf(Argument(params, 1));
    if (handlers_.trust->AllowsTopNavigation(url)) return;
    const VARIANT* cancel = Argument(params, 6);
    if (cancel && V_VT(cancel) == (VT_BOOL | VT_BYREF) && V_BOOLREF(cancel)) *V_BOOLREF(cancel) = VARIANT_TRUE;
    LOG_INFO_AS("CBrowserDialog::OnBeforeNavigate2", L"navigation cancelled: " + web::AddressForLog(url));
}

// NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl): the control
// opens no window of its own; a web address the player's own action asked
// for goes to the system browser. A page cannot open anything by itself.
void BrowserEvents::OnNewWindow3(const DISPPARAMS& params) {
    const VARIANT* cancel = Argument(params, 1);
    if (cancel && V_VT(cancel) == (VT_BOOL | VT_BYREF) && V_BOOLREF(cancel)) *V_BOOLREF(cancel) = VARIANT_TRUE;
    const VARIANT* flags = Argument(params, 2);
    const bool userAction = flags && V_VT(flags) == VT_I4 && (V_I4(flags) & NWMF_USERINITED);
    const std::wstring url = TextOf(Argument(params, 4));
    if (url.empty() || !handlers_.openUrl) return;
    if (!web::OpensInSystemBrowser(url, userAction)) {
        LOG_INFO_AS("CBrowserDialog::OnNewWindow3", L"new window dropped: " + web::AddressForLog(url) +
                                                        (userAction ? L"" : L", not the player's action"));
        return;
    }
    handlers_.openUrl(url);
}

// NavigateComplete2(pDisp, URL): for the top browser, the URL is the
// document now shown, after redirects.
void BrowserEvents::OnNavigateComplete2(const DISPPARAMS& params) {
    lastNavigatedFrame_ = FrameOf(Argument(params, 0));
    if (handlers_.trust && IsTopBrowser(lastNavigatedFrame_))
        handlers_.trust->TopFrameCommitted(TextOf(Argument(params, 1)));
}

// DocumentComplete(pDisp, URL): the page is shown when the document of the
// frame that navigated last is complete.
void BrowserEvents::OnDocumentComplete(const DISPPARAMS& params) {
    IDispatch* frame = FrameOf(Argument(params, 0));
    if (!handlers_.readyState || !handlers_.showControl) return;
    if (!frame || frame != lastNavigatedFrame_) return;
    if (handlers_.readyState() >= READYSTATE_COMPLETE) handlers_.showControl();
}

}  // namespace web::win32
