// Machine facts on Windows: the registry's processor name, the IP helper's
// adapter list, RtlGetVersion (with the version-check fallbacks),
// GlobalMemoryStatus, WMI serial numbers, CryptoAPI SHA-1 and the system
// browser's user agent.
#include "os/machine_info.h"

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <iphlpapi.h>
#include <oleauto.h>
#include <urlmon.h>
#include <wbemidl.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstring>

#include "os/text.h"

namespace os {
namespace machine {

namespace {

// Releases a COM interface pointer when it goes.
template <typename T>
class ComPtr {
public:
    // A single owner of one COM interface: it cannot be copied, and Reset or destruction releases
    // a non-null pointer once.
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // Releases any held object before handing out the slot, so a creating call writes into a null
    // slot and nothing earlier leaks.
    T** out() {
        Reset();
        return &p_;
    }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Balances a successful CoInitializeEx.
class ComApartment {
public:
    ComApartment() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // If the thread is already single-threaded, the first call fails with a changed-mode
        // error; joining that apartment then succeeds (S_FALSE included), so the destructor
        // balances exactly one successful call.
        if (FAILED(hr)) hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ok_ = SUCCEEDED(hr);
    }
    ~ComApartment() {
        if (ok_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Owns one BSTR copied from a wide string; SysFreeString ignores null, so a failed allocation
// needs no check in the destructor.
class BString {
public:
    explicit BString(const wchar_t* text) : s_(SysAllocString(text)) {}
    ~BString() { SysFreeString(s_); }
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    BSTR get() const { return s_; }

private:
    BSTR s_;
};

// Runs one WQL query and reads "SerialNumber" of every object it returns;
// the last object's value wins. False when the query itself fails.
bool QuerySerial(IWbemServices* services, const wchar_t* query, std::wstring& serial) {
    BString language(L"WQL");
    BString text(query);
    ComPtr<IEnumWbemClassObject> objects;
    HRESULT hr = services->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                     nullptr, objects.out());
    // Only a failed ExecQuery gives false; a query that returns no objects gives true and leaves
    // serial as it came in.
    if (FAILED(hr) || !objects.get()) return false;
    for (;;) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        hr = objects->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.out(), &returned);
        if (returned == 0 || !object.get()) break;
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(object->Get(L"SerialNumber", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
            value.bstrVal) {
            serial.assign(value.bstrVal, SysStringLen(value.bstrVal));
        } else {
            // A missing or non-text SerialNumber, such as VT_NULL, resets serial to empty; a later
            // object may still set it again.
            serial.clear();
        }
        VariantClear(&value);
    }
    return true;
}

}  // namespace

std::wstring ProcessorName() {
    HKEY key = nullptr;
    // Read access is all a read needs; it also works without elevation.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return L"";
    // 256 zero-filled units, 512 bytes; bytes goes in as the room offered and comes back as the
    // size stored, terminator included.
    wchar_t buffer[256] = {};
    DWORD type = 0;
    DWORD bytes = sizeof buffer;
    LONG status = RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    if (bytes == 0) return L"";
    // A stored text must end inside the bytes read with its terminator.
    if (bytes % sizeof(wchar_t) != 0 || bytes > sizeof buffer || buffer[bytes / sizeof(wchar_t) - 1] != L'\0')
        return L"";
    return std::wstring(buffer);
}

// False leaves the vector empty, including when GetAdaptersInfo reports no adapters or needs more
// room than the stack buffer.
bool NetworkAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    // Room for five adapter records; a longer list counts as unreadable.
    alignas(IP_ADAPTER_INFO) unsigned char buffer[3240];
    ULONG length = sizeof buffer;
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer);
    if (GetAdaptersInfo(first, &length) != ERROR_SUCCESS) return false;
    for (IP_ADAPTER_INFO* a = first; a; a = a->Next) {
        NetworkAdapter adapter;
        // One byte longer than the source and zero-filled, so the copy stays terminated even when
        // every source character is used.
        char gateway[sizeof a->GatewayList.IpAddress.String + 1] = {};
        std::memcpy(gateway, a->GatewayList.IpAddress.String, sizeof a->GatewayList.IpAddress.String);
        adapter.gateway = FromAnsi(gateway);
        // The byte count comes from adapter.address's own size, not from the record's
        // AddressLength.
        for (size_t i = 0; i < adapter.address.size(); ++i) adapter.address[i] = a->Address[i];
        adapters.push_back(adapter);
    }
    return true;
}

// RtlGetVersion is looked up in the loaded ntdll at run time; unlike GetVersionEx, its answer does
// not depend on the executable's manifest. On false, the three outputs are left untouched.
bool OsVersionNumbers(int& major, int& minor, int& build) {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtlGetVersion) return false;
    RTL_OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (rtlGetVersion(&info) != 0) return false;
    major = static_cast<int>(info.dwMajorVersion);
    minor = static_cast<int>(info.dwMinorVersion);
    build = static_cast<int>(info.dwBuildNumber);
    return true;
}

bool CanCompareOsVersion() { return true; }

// VerifyVersionInfoW compares major, minor and service pack hierarchically: asking for 6.1 SP1 on
// 10.0 SP0 gives true, because the higher major decides before the service pack is looked at.
bool OsVersionAtLeast(int major, int minor, int servicePackMajor) {
    OSVERSIONINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = static_cast<DWORD>(major);
    info.dwMinorVersion = static_cast<DWORD>(minor);
    info.wServicePackMajor = static_cast<WORD>(servicePackMajor);
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

// dwTotalVirtual is the size of this process's user-mode address space, not of installed memory.
void MemoryTotals(uint64_t& physicalBytes, uint64_t& virtualBytes) {
    MEMORYSTATUS status;
    std::memset(&status, 0, sizeof status);
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    physicalBytes = status.dwTotalPhys;
    virtualBytes = status.dwTotalVirtual;
}

// The three outputs start empty; the setup steps run in order, and the first one that fails
// returns false.
bool HardwareSerials(std::wstring& board, std::wstring& bios, std::wstring& osSerial) {
    board.clear();
    bios.clear();
    osSerial.clear();
    // Declared before every interface holder so that it is destroyed last: each interface is
    // released before CoUninitialize runs.
    ComApartment apartment;
    if (!apartment.ok()) return false;
    if (FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr)))
        return false;
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.out()))) ||
        !locator.get())
        return false;
    ComPtr<IWbemServices> services;
    BString ns(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.out())) ||
        !services.get())
        return false;
    if (FAILED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
        return false;
    // The && chain stops at the first failed query, so a failure on Win32_BaseBoard leaves bios
    // and osSerial empty.
    return QuerySerial(services.get(), L"SELECT * FROM Win32_BaseBoard", board) &&
           QuerySerial(services.get(), L"SELECT * FROM Win32_BIOS", bios) &&
           QuerySerial(services.get(), L"SELECT * FROM Win32_OperatingSystem", osSerial);
}

// Uses a key-less verify context of the default provider; an empty string still yields the 20-byte
// digest of no data.
bool Sha1Digest(const std::string& bytes, std::array<uint8_t, 20>& digest) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    HCRYPTHASH hash = 0;
    bool ok = false;
    if (CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
        // length goes in as the room in digest and comes back as the bytes written; anything but
        // 20 gives false.
        DWORD length = static_cast<DWORD>(digest.size());
        ok = CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
             CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &length, 0) && length == digest.size();
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return ok;
}

// A missing export and a failed call both answer false, the same answer as for a process not
// running under WOW64.
bool IsWow64Process() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!kernel) return false;
    auto isWow64 =
        reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    if (!isWow64) return false;
    BOOL wow64 = FALSE;
    if (!isWow64(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

std::wstring BrowserUserAgent() {
    char agent[1024] = {};
    DWORD size = sizeof agent;
    if (FAILED(ObtainUserAgentString(0, agent, &size))) return L"";
    agent[sizeof agent - 1] = '\0';
    return FromAnsi(agent);
}

// The platform's own agent costs nothing to ask for at start-up.
bool BrowserUserAgentFromWindow() { return false; }

// True means the settings were read, even when no proxy and no bypass list are set.
bool SystemProxy(std::wstring& proxy, std::wstring& bypass) {
    proxy.clear();
    bypass.clear();
    // The user's Internet settings, as the system's own HTTP stack uses them.
    // WinHTTP is loaded only for this one question.
    using GetConfigFn = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
    HMODULE winhttp = LoadLibraryW(L"winhttp.dll");
    if (!winhttp) return false;
    auto getConfig = reinterpret_cast<GetConfigFn>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
    bool ok = false;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    std::memset(&config, 0, sizeof config);
    if (getConfig && getConfig(&config)) {
        ok = true;
        if (config.lpszProxy) proxy = config.lpszProxy;
        if (config.lpszProxyBypass) bypass = config.lpszProxyBypass;
        // WinHTTP returns GlobalAlloc'd strings for the caller to free; they are copied first, and
        // the auto-config URL is freed unread.
        if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
        if (config.lpszProxy) GlobalFree(config.lpszProxy);
        if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
    }
    FreeLibrary(winhttp);
    return ok;
}

}  // namespace machine
}  // namespace os
