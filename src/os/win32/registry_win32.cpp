/*
 * Wraps Win32 registry keys under three roots. A Key opens or creates one subkey and owns its
 * handle through Impl; it reads and writes text and DWORD values and returns Win32 error codes as
 * long. Every value call on a closed Key returns ERROR_INVALID_HANDLE.
 */
#include <windows.h>

#include <vector>

#include "os/registry.h"

namespace os {
namespace registry {

namespace {

HKEY RootKey(Root root) {
    switch (root) {
        case Root::CurrentUser: return HKEY_CURRENT_USER;
        case Root::LocalMachine: return HKEY_LOCAL_MACHINE;
        case Root::ClassesRoot: return HKEY_CLASSES_ROOT;
    }
    // Reached only for a value outside the three cases, which falls back to the current user's
    // hive.
    return HKEY_CURRENT_USER;
}

}  // namespace

struct Key::Impl {
    HKEY key = nullptr;
    ~Impl() {
        if (key) RegCloseKey(key);
    }
};

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&& other) noexcept = default;
Key& Key::operator=(Key&& other) noexcept = default;

long Key::Open(Root root, const std::wstring& subKey, Access access) {
    // Any previous key is closed first, so a failed open leaves the Key closed rather than still
    // on the old key.
    Close();
    HKEY key = nullptr;
    // Read means query-only and Write means write-only: a key opened for one cannot do the other.
    REGSAM sam = access == Access::Write ? KEY_WRITE : KEY_QUERY_VALUE;
    LONG rc = RegOpenKeyExW(RootKey(root), subKey.c_str(), 0, sam, &key);
    if (rc != ERROR_SUCCESS) return rc;
    impl_ = std::make_unique<Impl>();
    impl_->key = key;
    return ERROR_SUCCESS;
}

long Key::Create(Root root, const std::wstring& subKey) {
    Close();
    HKEY key = nullptr;
    // Opens the key if it exists, or else creates it and any missing parents, with full access.
    LONG rc = RegCreateKeyExW(RootKey(root), subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    impl_ = std::make_unique<Impl>();
    impl_->key = key;
    return ERROR_SUCCESS;
}

bool Key::IsOpen() const { return impl_ != nullptr; }

void Key::Close() { impl_.reset(); }

long Key::QueryString(const std::wstring& name, std::wstring& out, size_t maxBytes) const {
    out.clear();
    if (!impl_) return ERROR_INVALID_HANDLE;
    // A zero-filled buffer of maxBytes; the text is what precedes its first null.
    std::vector<wchar_t> buffer(maxBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = REG_SZ;
    DWORD size = static_cast<DWORD>(maxBytes);
    LONG rc = RegQueryValueExW(impl_->key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    // A value longer than maxBytes fails here with ERROR_MORE_DATA, and out stays empty.
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    out.assign(buffer.data());
    return ERROR_SUCCESS;
}

long Key::QueryDword(const std::wstring& name, uint32_t& out) const {
    if (!impl_) return ERROR_INVALID_HANDLE;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = 0;
    // The type first: a text value must read as the wrong type, not as "more data".
    LONG rc = RegQueryValueExW(impl_->key, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_DWORD) return ERROR_INVALID_DATA;
    size = sizeof value;
    rc = RegQueryValueExW(impl_->key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_DWORD) return ERROR_INVALID_DATA;
    out = value;
    return ERROR_SUCCESS;
}

long Key::SetString(const std::wstring& name, const std::wstring& value) {
    if (!impl_) return ERROR_INVALID_HANDLE;
    // The size includes the terminator: "ab" is stored as 6 bytes.
    DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(impl_->key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

long Key::SetDword(const std::wstring& name, uint32_t value) {
    if (!impl_) return ERROR_INVALID_HANDLE;
    DWORD v = value;
    return RegSetValueExW(impl_->key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// RegDeleteKeyW removes only a key that has no subkeys.
long DeleteKey(Root root, const std::wstring& subKey) { return RegDeleteKeyW(RootKey(root), subKey.c_str()); }

std::filesystem::path StoreRoot() { return {}; }

}  // namespace registry
}  // namespace os
