/*
 * Creates or opens a named Win32 mutex without taking ownership; the returned object holds the
 * handle and tells whether the name already existed.
 */
#include <windows.h>

#include "os/named_mutex.h"

namespace os {

namespace {

class Win32Mutex : public NamedMutex {
public:
    Win32Mutex(HANDLE handle, bool existed) : handle_(handle), existed_(existed) {}
    ~Win32Mutex() override { CloseHandle(handle_); }
    bool AlreadyExisted() const override { return existed_; }

private:
    HANDLE handle_;
    bool existed_;
};

}  // namespace

std::unique_ptr<NamedMutex> CreateNamedMutex(const std::wstring& name) {
    HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
    // Read right after CreateMutexW, before another call can change the thread's last error.
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!handle) return nullptr;
    return std::make_unique<Win32Mutex>(handle, existed);
}

}  // namespace os
