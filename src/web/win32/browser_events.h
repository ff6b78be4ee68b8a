// The browser control's events (DWebBrowserEvents2) as the page popup handles
// them: a request for a new window is cancelled and its address handed to
// the system browser; the control is shown once the document of the frame
// that last finished navigating is complete. For the top browser (not its
// frames), the page's trust hears of every document committed, and decides
// where the top frame may go: anything else is cancelled before it starts.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>

#include "web/page_policy.h"

namespace web::win32 {

class BrowserEvents final : public IDispatch {
public:
    struct Handlers {
        std::function<bool(const std::wstring& url)> openUrl;  // NewWindow3
        std::function<long()> readyState;                      // the control's ReadyState
        std::function<void()> showControl;                     // DocumentComplete of that frame
        // Whether an event's frame argument is the control itself (the top
        // browser) rather than one of its frames.
        std::function<bool(IDispatch* frame)> isTopBrowser;
        PageTrust* trust = nullptr;  // fed and asked for the top browser; may be null
    };

    // Starts with one reference, owned by the creator.
    explicit BrowserEvents(Handlers handlers);
    BrowserEvents(const BrowserEvents&) = delete;
    BrowserEvents& operator=(const BrowserEvents&) = delete;

    // Forgets the handlers: events that still arrive change nothing.
    void Disconnect();
    // The trust to feed and ask (may be null), set after construction.
    void SetTrust(PageTrust* trust) { handlers_.trust = trust; }

    // IUnknown: IDispatch and DIID_DWebBrowserEvents2.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch: only Invoke matters, by dispatch id.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

private:
    ~BrowserEvents() = default;

    void OnBeforeNavigate2(const DISPPARAMS& params);
    void OnNewWindow3(const DISPPARAMS& params);
    void OnNavigateComplete2(const DISPPARAMS& params);
    void OnDocumentComplete(const DISPPARAMS& params);

    bool IsTopBrowser(IDispatch* frame) const;

    LONG refs_ = 1;
    Handlers handlers_;
    // The frame of the latest navigate-complete event, compared for identity
    // only, so no reference is held.
    IDispatch* lastNavigatedFrame_ = nullptr;
};

}  // namespace web::win32
