/*
 * Builds, only when VMOX_ALLOW_CONFIG_OVERRIDE is defined, a chain of COM objects shaped like a
 * script caller's services: an IServiceProvider that leads to a document with a given URL, whose
 * parent window reports its frame element according to StandInPlace. MakeStandInCaller makes one
 * document and window per call, and CallerRoute picks whether the provider answers with the
 * document directly or through an IActiveScriptSite step first, so both paths a caller lookup can
 * take can be exercised.
 */
#include "web/win32/page_stand_in.h"

#ifdef VMOX_ALLOW_CONFIG_OVERRIDE

#include <activscp.h>
#include <docobj.h>

#include <utility>

#include "web/win32/html_stubs.h"

namespace web::win32 {

namespace {

// Hands out one face of a stand-in for a query (one more reference).
template <typename Face>
HRESULT Give(Face* face, void** out) {
    // The reference is added before the pointer is stored, so the caller owns the one it gets
    // back.
    face->AddRef();
    *out = face;
    return S_OK;
}

class FrameElement : public HtmlFrameBaseStub {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IHTMLFrameBase))
            return Give(static_cast<IHTMLFrameBase*>(this), out);
        return E_NOINTERFACE;
    }
};

class Window : public HtmlWindowStub {
public:
    explicit Window(StandInPlace place) : place_(place) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown, IDispatch and IHTMLFramesCollection2 all come back as the IHTMLWindow2
        // pointer, so identity comparisons through IUnknown agree.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IHTMLFramesCollection2) ||
            iid == __uuidof(IHTMLWindow2))
            return Give(static_cast<IHTMLWindow2*>(this), out);
        if (iid == __uuidof(IHTMLWindow4)) return Give(static_cast<IHTMLWindow4*>(this), out);
        return E_NOINTERFACE;
    }

    STDMETHODIMP get_frameElement(IHTMLFrameBase** element) override {
        if (!element) return E_POINTER;
        *element = nullptr;
        // Top reports success with no element; a same-origin frame gets a new FrameElement; an
        // other-origin frame is refused with E_ACCESSDENIED.
        switch (place_) {
            case StandInPlace::Top:
                return S_OK;
            case StandInPlace::SameOriginFrame:
                *element = new RefCounted<FrameElement>();
                return S_OK;
            case StandInPlace::OtherOriginFrame:
                break;
        }
        return E_ACCESSDENIED;
    }

private:
    StandInPlace place_;
};

class Document : public HtmlDocumentStub {
public:
    // The window is made once with the document, so every get_parentWindow hands out the same one.
    Document(std::wstring url, StandInPlace place) : url_(std::move(url)), window_(new RefCounted<Window>(place)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IHTMLDocument) || iid == __uuidof(IHTMLDocument2))
            return Give(static_cast<IHTMLDocument2*>(this), out);
        return E_NOINTERFACE;
    }

    STDMETHODIMP get_URL(BSTR* url) override {
        if (!url) return E_POINTER;
        *url = SysAllocStringLen(url_.data(), static_cast<UINT>(url_.size()));
        return *url ? S_OK : E_OUTOFMEMORY;
    }

    STDMETHODIMP get_parentWindow(IHTMLWindow2** window) override {
        if (!window) return E_POINTER;
        *window = ComPtr<IHTMLWindow2>::Share(window_.get()).Detach();
        return S_OK;
    }

private:
    std::wstring url_;
    ComPtr<IHTMLWindow2> window_;
};

// The document's script site (route Forwarded), or the engine's caller that
// hands the site out (route ScriptSite).
class Services : public IServiceProvider {
public:
    Services(ComPtr<Document> document, CallerRoute route) : document_(std::move(document)), route_(route) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IServiceProvider) return E_NOINTERFACE;
        return Give(static_cast<IServiceProvider*>(this), out);
    }

    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Forwarded answers only SID_SContainerDispatch, with the document itself; ScriptSite
        // answers only IActiveScriptSite, with a second provider on the Forwarded route that
        // shares the same document, so that path takes two steps to reach it.
        if (route_ == CallerRoute::Forwarded && service == SID_SContainerDispatch)
            return document_->QueryInterface(iid, out);
        if (route_ == CallerRoute::ScriptSite && service == __uuidof(IActiveScriptSite)) {
            ComPtr<IServiceProvider> site(new RefCounted<Services>(document_, CallerRoute::Forwarded));
            return site->QueryInterface(iid, out);
        }
        return E_NOINTERFACE;
    }

private:
    ComPtr<Document> document_;
    CallerRoute route_;
};

}  // namespace

ComPtr<IServiceProvider> MakeStandInCaller(const std::wstring& url, StandInPlace place, CallerRoute route) {
    return ComPtr<IServiceProvider>(
        new RefCounted<Services>(ComPtr<Document>(new RefCounted<Document>(url, place)), route));
}

}  // namespace web::win32

#endif  // VMOX_ALLOW_CONFIG_OVERRIDE
