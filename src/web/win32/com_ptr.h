// An owned reference to a COM object: released when the holder goes, so no
// path through the browser host can leak or double-release an interface.
// Also the reference count of the host's own heap objects.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace web::win32 {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Adopts a reference the caller already owns (a fresh object, an out
    // parameter).
    explicit ComPtr(T* owned) : p_(owned) {}
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes a new reference of its own to an object somebody else holds.
    static ComPtr Share(T* borrowed) {
        if (borrowed) borrowed->AddRef();
        return ComPtr(borrowed);
    }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Hands the reference to the caller (an out parameter).
    T* Detach() { return std::exchange(p_, nullptr); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For functions that return a new reference through T**.
    T** Receive() {
        Reset();
        return &p_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

    template <typename U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> out;
        if (p_) p_->QueryInterface(iid, out.ReceiveVoid());
        return out;
    }

private:
    T* p_ = nullptr;
};

// A COM object of the host's own, made with new: Base holds its interfaces
// and methods (QueryInterface included); this counts the references, from
// one for the creator, and deletes the object with the last. Make it as
// `new RefCounted<Base>(arguments)`.
template <typename Base>
class RefCounted final : public Base {
public:
    using Base::Base;

    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    LONG refs_ = 1;
};

}  // namespace web::win32
