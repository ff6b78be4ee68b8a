// What the browser popup's tests share: OLE on the test thread, an owner
// window like the main window, the popup made from the launcher's own
// template, a counted IDispatch to hand around, real key presses and a
// message pump.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>
#include <exdispid.h>

#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "web/win32/browser_control.h"
#include "web/win32/browser_dialog.h"

namespace browsertest {

// Under Wine without a window manager, destroying a window that was ever
// activated waits two seconds for the X server to report it withdrawn. The
// popup activates itself when it is created, so every test would pay that
// twice. Wine's per-program setting "Managed"="N" (in the run's throw-away
// prefix, for this test program only) leaves the windows to Wine alone. It is
// read when the first window is made, so this runs before any test.
inline bool LeaveWindowsUnmanagedUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return false;
    wchar_t path[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return false;
    const wchar_t* name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + name + L"\\X11 Driver";
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const wchar_t no[] = L"N";
    RegSetValueExW(handle, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no), sizeof no);
    RegCloseKey(handle);
    return true;
}
inline const bool kUnmanagedWindows = LeaveWindowsUnmanagedUnderWine();

// Runs the thread's messages for a while, or until done() holds.
inline bool Pump(DWORD milliseconds, const std::function<bool()>& done = {}) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done && done()) return true;
        if (GetTickCount() - start >= milliseconds) return done ? done() : true;
        Sleep(5);
    }
}

// An IDispatch that only counts its references: the page's external object
// and the frames of navigation events.
class CountedDispatch final : public IDispatch {
public:
    LONG refs() const { return refs_; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }  // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

private:
    LONG refs_ = 1;
};

// Keys held down for real (SendInput), released in reverse order when the
// object goes. Waits until the keyboard state shows them.
class HeldKeys {
public:
    explicit HeldKeys(std::vector<WORD> keys) : keys_(std::move(keys)) {
        for (WORD key : keys_) Send(key, false);
        ok_ = Pump(3000, [this] {
            for (WORD key : keys_) {
                if (!(GetAsyncKeyState(key) & 0x8000) || GetKeyState(key) >= 0) return false;
            }
            return true;
        });
    }
    ~HeldKeys() {
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) Send(*it, true);
        Pump(3000, [this] {
            for (WORD key : keys_) {
                if ((GetAsyncKeyState(key) & 0x8000) || GetKeyState(key) < 0) return false;
            }
            return true;
        });
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    // True when every key reads as down, both now and in the thread's state.
    bool ok() const { return ok_; }

private:
    static void Send(WORD key, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        SendInput(1, &input, sizeof input);
    }

    std::vector<WORD> keys_;
    bool ok_ = false;
};

// One navigation event (NavigateComplete2 or DocumentComplete) for a frame,
// with the arguments in the browser's reverse order: URL, then pDisp.
inline HRESULT FireNavigationEvent(IDispatch* sink, DISPID id, IDispatch* frame,
                                   const wchar_t* address = L"http://127.0.0.1/login.html") {
    VARIANT url;
    VariantInit(&url);
    V_VT(&url) = VT_BSTR;
    V_BSTR(&url) = SysAllocString(address);
    VARIANT args[2];
    V_VT(&args[0]) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&args[0]) = &url;
    V_VT(&args[1]) = VT_DISPATCH;
    V_DISPATCH(&args[1]) = frame;
    DISPPARAMS params{args, nullptr, 2, 0};
    const HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                                    nullptr);
    VariantClear(&url);
    return hr;
}

// BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers,
// Cancel) as the browser passes it (reversed): true when the sink cancelled.
inline bool FireBeforeNavigate2(IDispatch* sink, IDispatch* frame, const wchar_t* address) {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT url, flags, target, post, headers;
    for (VARIANT* v : {&url, &flags, &target, &post, &headers}) VariantInit(v);
    V_VT(&url) = VT_BSTR;
    V_BSTR(&url) = SysAllocString(address);
    V_VT(&flags) = VT_I4;
    V_I4(&flags) = 0;
    VARIANT args[7];
    V_VT(&args[0]) = VT_BOOL | VT_BYREF;
    V_BOOLREF(&args[0]) = &cancel;
    const std::pair<int, VARIANT*> byRef[] = {{1, &headers}, {2, &post}, {3, &target}, {4, &flags}, {5, &url}};
    for (auto [slot, v] : byRef) {
        V_VT(&args[slot]) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&args[slot]) = v;
    }
    V_VT(&args[6]) = VT_DISPATCH;
    V_DISPATCH(&args[6]) = frame;
    DISPPARAMS params{args, nullptr, 7, 0};
    sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                 nullptr);
    VariantClear(&url);
    return cancel == VARIANT_TRUE;
}

// The popup over an owner popup of the main window's size, built from the
// launcher's template 102 in this test program's resources.
class BrowserDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        oleReady_ = true;
        owner_ = CreateWindowExW(0, L"STATIC", L"vmox test owner", WS_POPUP | WS_VISIBLE, 40, 40, 1280, 725,
                                 nullptr, nullptr, module(), nullptr);
        ASSERT_TRUE(owner_) << "no window could be made: Wine needs an X display (DISPLAY)";
    }

    void TearDown() override {
        dialog_.DestroyWindow();
        if (owner_ && IsWindow(owner_)) DestroyWindow(owner_);
        Pump(50);
        if (oleReady_) OleUninitialize();
    }

    static HINSTANCE module() { return GetModuleHandleW(nullptr); }

    // Creates the popup; records the opener's and the message box's calls.
    void OpenDialog(web::win32::CBrowserDialog::Options options = {}) {
        if (!options.openInSystemBrowser) {
            options.openInSystemBrowser = [this](const std::wstring& url) {
                opened_.push_back(url);
                return true;
            };
        }
        ASSERT_TRUE(dialog_.Create(owner_, module(), std::move(options)));
        ASSERT_TRUE(dialog_.hwnd());
        ASSERT_TRUE(dialog_.control());
        ASSERT_TRUE(dialog_.host());
        Pump(100);
    }

    web::win32::BrowserControl& host() { return *dialog_.host(); }

    // Outlives the popup, which keeps a reference to it.
    CountedDispatch external_;
    HWND owner_ = nullptr;
    web::win32::CBrowserDialog dialog_;
    std::vector<std::wstring> opened_;

private:
    bool oleReady_ = false;
};

}  // namespace browsertest
