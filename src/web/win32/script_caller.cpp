#include "web/win32/script_caller.h"

#include <activscp.h>
#include <docobj.h>
#include <mshtml.h>

#include "web/win32/com_ptr.h"

namespace web::win32 {

namespace {

// The calling document from a service provider that leads to its script site.
ComPtr<IHTMLDocument2> ContainerDocument(IServiceProvider* services) {
    ComPtr<IHTMLDocument2> document;
    if (services &&
        FAILED(services->QueryService(SID_SContainerDispatch, __uuidof(IHTMLDocument2), document.ReceiveVoid()))) {
        document.Reset();
    }
    return document;
}

}  // namespace

std::optional<PageCaller> FindScriptCaller(IServiceProvider* caller) {
    if (!caller) return std::nullopt;
    ComPtr<IHTMLDocument2> document = ContainerDocument(caller);
    if (!document) {
        ComPtr<IServiceProvider> site;
        if (SUCCEEDED(caller->QueryService(__uuidof(IActiveScriptSite), IID_IServiceProvider, site.ReceiveVoid())))
            document = ContainerDocument(site.get());
    }
    if (!document) return std::nullopt;

    PageCaller found;
    BSTR url = nullptr;
    if (FAILED(document->get_URL(&url))) return std::nullopt;
    found.url = url ? std::wstring(url, SysStringLen(url)) : std::wstring();
    SysFreeString(url);

    // A frame's window names its frame element; the top-level window has
    // none. A frame of another origin is refused the element: not top-level.
    ComPtr<IHTMLWindow2> window;
    if (FAILED(document->get_parentWindow(window.Receive())) || !window) return std::nullopt;
    ComPtr<IHTMLWindow4> frames = window.As<IHTMLWindow4>(__uuidof(IHTMLWindow4));
    if (!frames) return std::nullopt;
    ComPtr<IHTMLFrameBase> frame;
    found.topLevel = SUCCEEDED(frames->get_frameElement(frame.Receive())) && !frame;
    return found;
}

}  // namespace web::win32
