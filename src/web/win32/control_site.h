// The site the browser control lives in: the container side of in-place
// activation (IOleClientSite, IOleInPlaceSite, and a frame object for
// IOleInPlaceFrame) and the document host policy the browser asks its host
// about (IDocHostUIHandler, IDocHostShowUI): no border or scroll bars, the
// browser's own context menu, F5/Control+O/P/N kept from the browser, script
// message boxes replaced by the launcher's own, no help, and the launcher's
// script bridge as the page's external object.
#pragma once

#include <windows.h>
#include <mshtmhst.h>
#include <oleidl.h>

#include "web/win32/com_ptr.h"
#include "web/win32/host_policy.h"

namespace web::win32 {

class InPlaceFrame;

class ControlSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IDocHostUIHandler,
                          public IDocHostShowUI {
public:
    // The site of a control placed in window; starts with one reference,
    // owned by the creator.
    explicit ControlSite(HWND window);
    ControlSite(const ControlSite&) = delete;
    ControlSite& operator=(const ControlSite&) = delete;

    // The page's external object (may be null) and the two outside services;
    // empty functions fall back to ShowHostMessage and OpenInSystemBrowser.
    void SetExternal(IDispatch* external);
    void SetMessageShower(MessageShower shower);

    // The control's in-place object, used to follow size changes.
    void Attach(IOleInPlaceObject* inPlace);
    // Drops every reference the site holds, so the control and the site can
    // go in any order.
    void Detach();
    // The object the control made active in the frame (null when none).
    IOleInPlaceActiveObject* activeObject() const;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IOleClientSite
    STDMETHODIMP SaveObject() override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    STDMETHODIMP GetContainer(IOleContainer** container) override;
    STDMETHODIMP ShowObject() override;
    STDMETHODIMP OnShowWindow(BOOL show) override;
    STDMETHODIMP RequestNewObjectLayout() override;

    // IOleWindow / IOleInPlaceSite
    STDMETHODIMP GetWindow(HWND* window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enterMode) override;
    STDMETHODIMP CanInPlaceActivate() override;
    STDMETHODIMP OnInPlaceActivate() override;
    STDMETHODIMP OnUIActivate() override;
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
    STDMETHODIMP Scroll(SIZE extent) override;
    STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
    STDMETHODIMP OnInPlaceDeactivate() override;
    STDMETHODIMP DiscardUndoState() override;
    STDMETHODIMP DeactivateAndUndo() override;
    STDMETHODIMP OnPosRectChange(LPCRECT position) override;

    // IDocHostUIHandler
    STDMETHODIMP ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget, IDispatch* object) override;
    STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override;
    STDMETHODIMP ShowUI(DWORD id, IOleInPlaceActiveObject* activeObject, IOleCommandTarget* commandTarget,
                        IOleInPlaceFrame* frame, IOleInPlaceUIWindow* doc) override;
    STDMETHODIMP HideUI() override;
    STDMETHODIMP UpdateUI() override;
    STDMETHODIMP EnableModeless(BOOL enable) override;
    STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
    STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
    STDMETHODIMP TranslateAccelerator(LPMSG msg, const GUID* group, DWORD command) override;
    STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
    STDMETHODIMP GetDropTarget(IDropTarget* dropTarget, IDropTarget** replacement) override;
    STDMETHODIMP GetExternal(IDispatch** dispatch) override;
    STDMETHODIMP TranslateUrl(DWORD translate, LPWSTR urlIn, LPWSTR* urlOut) override;
    STDMETHODIMP FilterDataObject(IDataObject* object, IDataObject** replacement) override;

    // IDocHostShowUI
    STDMETHODIMP ShowMessage(HWND owner, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile,
                             DWORD helpContext, LRESULT* result) override;
    STDMETHODIMP ShowHelp(HWND owner, LPOLESTR helpFile, UINT command, DWORD data, POINT point,
                          IDispatch* object) override;

private:
    ~ControlSite();

    LONG refs_ = 1;
    HWND window_;
    ComPtr<IDispatch> external_;
    MessageShower showMessage_;
    ComPtr<IOleInPlaceObject> inPlace_;
    ComPtr<InPlaceFrame> frame_;
};

}  // namespace web::win32
