#include "web/win32/control_site.h"

#include <new>
#include <string>

#include "app/logger.h"

namespace web::win32 {

// The frame the browser asks for during in-place activation. The launcher has
// no menus, toolbars or status bar to share, so it only keeps the object the
// browser makes active (the dialog hands it keyboard messages).
class InPlaceFrame final : public IOleInPlaceFrame {
public:
    explicit InPlaceFrame(HWND window) : window_(window) {}

    IOleInPlaceActiveObject* active() const { return active_.get(); }
    void Clear() { active_.Reset(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow ||
            iid == IID_IOleInPlaceFrame) {
            *out = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IOleWindow: the frame is the top-level window around the control.
    STDMETHODIMP GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        HWND root = GetAncestor(window_, GA_ROOT);
        *window = root ? root : window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceUIWindow: no border space for tools.
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
        active_ = ComPtr<IOleInPlaceActiveObject>::Share(object);
        return S_OK;
    }

    // IOleInPlaceFrame: no menus, no status bar, no accelerators of its own.
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS widths) override {
        if (widths) {
            for (LONG& width : widths->width) width = 0;
        }
        return S_OK;
    }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    ~InPlaceFrame() = default;

    LONG refs_ = 1;
    HWND window_;
    ComPtr<IOleInPlaceActiveObject> active_;
};

ControlSite::ControlSite(HWND window) : window_(window), frame_(new InPlaceFrame(window)) {}

ControlSite::~ControlSite() = default;

void ControlSite::SetExternal(IDispatch* external) { external_ = ComPtr<IDispatch>::Share(external); }

void ControlSite::SetMessageShower(MessageShower shower) { showMessage_ = std::move(shower); }

void ControlSite::Attach(IOleInPlaceObject* inPlace) { inPlace_ = ComPtr<IOleInPlaceObject>::Share(inPlace); }

void ControlSite::Detach() {
    inPlace_.Reset();
    external_.Reset();
    if (frame_) frame_->Clear();
}

IOleInPlaceActiveObject* ControlSite::activeObject() const { return frame_ ? frame_->active() : nullptr; }

// --- IUnknown ---

STDMETHODIMP ControlSite::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
        *out = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
        *out = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IDocHostUIHandler) {
        *out = static_cast<IDocHostUIHandler*>(this);
    } else if (iid == __uuidof(IDocHostShowUI)) {
        *out = static_cast<IDocHostShowUI*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) ControlSite::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) ControlSite::Release() {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// --- IOleClientSite: the control is never saved or linked ---

STDMETHODIMP ControlSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP ControlSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ControlSite::GetContainer(IOleContainer** container) {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP ControlSite::ShowObject() { return S_OK; }
STDMETHODIMP ControlSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP ControlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// --- IOleInPlaceSite: activated in place over the whole host window ---

STDMETHODIMP ControlSite::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = window_;
    return S_OK;
}
STDMETHODIMP ControlSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP ControlSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP ControlSite::OnUIActivate() { return S_OK; }

STDMETHODIMP ControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position,
                                           LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
    if (!frame || !doc || !position || !clip || !frameInfo) return E_POINTER;
    *frame = frame_.get();
    if (*frame) (*frame)->AddRef();
    *doc = nullptr;
    GetClientRect(window_, position);
    *clip = *position;
    frameInfo->fMDIApp = FALSE;
    HWND root = GetAncestor(window_, GA_ROOT);
    frameInfo->hwndFrame = root ? root : window_;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
    return S_OK;
}

STDMETHODIMP ControlSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::OnUIDeactivate(BOOL) { return S_OK; }
STDMETHODIMP ControlSite::OnInPlaceDeactivate() {
    if (frame_) frame_->Clear();
    return S_OK;
}
STDMETHODIMP ControlSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP ControlSite::DeactivateAndUndo() { return E_NOTIMPL; }

STDMETHODIMP ControlSite::OnPosRectChange(LPCRECT position) {
    if (!position) return E_POINTER;
    if (inPlace_) inPlace_->SetObjectRects(position, position);
    return S_OK;
}

// --- IDocHostUIHandler ---

// The browser shows its own context menu.
STDMETHODIMP ControlSite::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_FALSE; }

// No 3D border and no scroll bars; double-click does the default. The size,
// style sheet and namespace fields stay as the browser filled them.
STDMETHODIMP ControlSite::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    info->dwFlags = kHostInfoFlags;
    info->dwDoubleClick = 0;
    return S_OK;
}

// Claiming the UI keeps the browser from showing menus or toolbars.
STDMETHODIMP ControlSite::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                 IOleInPlaceUIWindow*) {
    return S_OK;
}
STDMETHODIMP ControlSite::HideUI() { return S_OK; }
STDMETHODIMP ControlSite::UpdateUI() { return S_OK; }
STDMETHODIMP ControlSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::OnDocWindowActivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::OnFrameWindowActivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return E_NOTIMPL; }

// S_OK keeps the key from the browser: refresh, open, print, new window.
STDMETHODIMP ControlSite::TranslateAccelerator(LPMSG msg, const GUID*, DWORD) {
    if (!msg) return S_FALSE;
    return ConsumesAccelerator(*msg) ? S_OK : S_FALSE;
}

STDMETHODIMP ControlSite::GetOptionKeyPath(LPOLESTR*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::GetDropTarget(IDropTarget*, IDropTarget**) { return E_NOTIMPL; }

// The page's window.external: the launcher's script bridge, one more
// reference per call, which the browser releases.
STDMETHODIMP ControlSite::GetExternal(IDispatch** dispatch) {
    if (!dispatch) return E_POINTER;
    *dispatch = external_.get();
    if (*dispatch) (*dispatch)->AddRef();
    return S_OK;
}

STDMETHODIMP ControlSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* urlOut) {
    if (urlOut) *urlOut = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ControlSite::FilterDataObject(IDataObject*, IDataObject** replacement) {
    if (replacement) *replacement = nullptr;
    return E_NOTIMPL;
}

// --- IDocHostShowUI ---

// A script alert or confirm() becomes the launcher's own box: caption "提示",
// error icon, modal to the window the browser names; confirm() keeps OK and
// Cancel and the browser gets the player's answer (IDOK or IDCANCEL), as the
// page's script expects. The browser's caption, icon and help are ignored.
STDMETHODIMP ControlSite::ShowMessage(HWND owner, LPOLESTR text, LPOLESTR, DWORD type, LPOLESTR, DWORD,
                                      LRESULT* result) {
    int answer = IDCANCEL;
    try {
        const std::wstring message = text ? text : L"";
        const UINT style = MessageStyleFor(type);
        answer = showMessage_ ? showMessage_(owner, message, kMessageCaption, style)
                              : ShowHostMessage(owner, message, kMessageCaption, style);
    } catch (...) {
        LOG_ERROR_AS("CCustomControlSite::ShowMessage", L"message box failed");
    }
    if (result) *result = answer;
    return S_OK;
}

// The browser shows no help.
STDMETHODIMP ControlSite::ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) { return S_OK; }

}  // namespace web::win32
