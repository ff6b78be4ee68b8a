// A named mutex that tells whether another holder exists: one launcher per
// user. Windows: CreateMutexW (not initially owned). Linux: an flock'd lock
// file named after the mutex in $XDG_RUNTIME_DIR (or /tmp, per user).
#pragma once

#include <memory>
#include <string>

namespace os {

class NamedMutex {
public:
    virtual ~NamedMutex() = default;
    // True when the mutex existed before this one was created.
    virtual bool AlreadyExisted() const = 0;
};

// Null when the mutex could not be created at all.
std::unique_ptr<NamedMutex> CreateNamedMutex(const std::wstring& name);

}  // namespace os
