/*
 * Creates and reads shell shortcut files through the IShellLinkW and IPersistFile COM objects, and
 * finds the Start menu and desktop folders. Each shortcut call sets up COM for its own duration
 * with ComScope. Its interfaces are released before COM shuts down, because the ComPtr locals are
 * declared after ComScope.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "os/shell.h"

namespace os {

namespace {

// COM for the calling thread while the object lives (when it was not up yet,
// or already up in the same apartment).
class ComScope {
public:
    // S_FALSE, returned when COM is already up in this apartment, counts as success and is
    // balanced too; a changed-mode failure leaves COM alone.
    ComScope() : hr_(CoInitialize(nullptr)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

template <typename T>
class ComPtr {
public:
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

}  // namespace

std::filesystem::path SpecialFolderPath(SpecialFolder which) {
    wchar_t buffer[MAX_PATH + 1] = {};
    // Any value other than StartMenu selects the desktop; FALSE means a missing folder is not
    // created, and a failure gives an empty path.
    int csidl = which == SpecialFolder::StartMenu ? CSIDL_STARTMENU : CSIDL_DESKTOPDIRECTORY;
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
    return std::filesystem::path(buffer);
}

std::wstring ShortcutExtension() { return L".lnk"; }

bool CreateShellLink(const std::filesystem::path& target, const std::filesystem::path& linkPath,
                     const std::wstring& arguments, const std::wstring& title, LinkFailure* failure) {
    ComScope com;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.Out()));
    // Each step runs only while hr still reports success, so hr ends up holding the first failure.
    if (SUCCEEDED(hr)) hr = link->SetPath(target.c_str());
    if (SUCCEEDED(hr)) hr = link->SetArguments(arguments.c_str());
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()));
    if (SUCCEEDED(hr)) hr = file->Save(linkPath.c_str(), TRUE);
    if (FAILED(hr)) {
        if (failure) {
            failure->lastError = static_cast<long>(GetLastError());
            failure->result = static_cast<long>(hr);
        }
        return false;
    }
    return true;
}

bool ReadShellLink(const std::filesystem::path& linkPath, std::filesystem::path* target, std::wstring* arguments) {
    ComScope com;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.Out()));
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()));
    if (SUCCEEDED(hr)) hr = file->Load(linkPath.c_str(), STGM_READ);
    if (FAILED(hr)) return false;
    wchar_t path[MAX_PATH + 1] = {};
    // One extra zero-filled slot beyond the counts passed keeps both buffers terminated.
    wchar_t args[INFOTIPSIZE + 1] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment variables.
    if (FAILED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH))) return false;
    if (FAILED(link->GetArguments(args, INFOTIPSIZE))) return false;
    // Outputs are written only after both reads succeed, and only when they are non-null.
    if (target) *target = path;
    if (arguments) *arguments = args;
    return true;
}

}  // namespace os
