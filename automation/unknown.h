// IUnknown and IClassFactory as abstract classes whose virtual tables have the
// automation layout: no virtual destructor (it would add table entries), the
// methods in their published order. Objects free themselves in Release;
// RefCounted and QueryInterfaceOf give an object the usual IUnknown part.
#pragma once
#include <atomic>
#include <utility>

#include "automation/guid.h"

namespace kv::automation {

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// QueryInterface for an object reached through one interface pointer, self:
// IUnknown and each of iids get self with a new reference; anything else gets
// E_NOINTERFACE and a cleared *object (E_POINTER without an out slot).
template <class Interface, class... Iids>
HRESULT QueryInterfaceOf(Interface* self, REFIID iid, void** object, const Iids&... iids) {
    if (!object)
        return E_POINTER;
    if (iid != IID_IUnknown && ((iid != iids) && ...)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = self;
    self->AddRef();
    return S_OK;
}

// AddRef and Release for a heap object Derived that implements the
// interfaces Base and More: it is born with one reference and deletes itself
// when the last goes. Constructor arguments go to Base. No virtual function
// is added, so each interface keeps its table; Derived may keep its
// destructor private by befriending this class.
template <class Derived, class Base, class... More> class RefCounted : public Base, public More... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

protected:
    template <class... Args> explicit RefCounted(Args&&... args) : Base(std::forward<Args>(args)...) {}
    ~RefCounted() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// Owning interface pointer: one reference, released on destruction.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference.
    explicit ComPtr(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) {
            ComPtr copy(other);
            Swap(copy);
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Releases what is held and exposes the slot for an out parameter.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    template <class U> HRESULT As(REFIID iid, ComPtr<U>& out) const {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(iid, out.PutVoid());
    }

private:
    T* p_ = nullptr;
};

} // namespace kv::automation
