/*
 * Builds error objects and keeps one current object per thread. A failing member creates an
 * object, fills in its texts through ICreateErrorInfo and passes the same object, as IErrorInfo,
 * to SetErrorInfo; the caller then takes it with GetErrorInfo, which empties the slot. The slot is
 * thread_local, so no lock is needed and another thread doesn't see the error.
 */
#include "automation/errorinfo.h"

#include <new>

#include "automation/bstr.h"

namespace kv::automation {

namespace {

class ErrorObject final : public RefCounted<ErrorObject, ICreateErrorInfo, IErrorInfo> {
public:
    // IUnknown is reached through IErrorInfo.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_ICreateErrorInfo)
            return QueryInterfaceOf<ICreateErrorInfo>(this, iid, object, IID_ICreateErrorInfo);
        return QueryInterfaceOf<IErrorInfo>(this, iid, object, IID_IErrorInfo);
    }

    HRESULT SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return Store(source_, text); }
    HRESULT SetDescription(LPOLESTR text) override { return Store(description_, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return Store(helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

    HRESULT GetGUID(GUID* guid) override {
        if (!guid)
            return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Hand(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return Hand(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Hand(helpFile_, out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (!out)
            return E_INVALIDARG;
        *out = helpContext_;
        return S_OK;
    }

private:
    // The private destructor rules out stack objects and a delete from outside; destruction is
    // left to the reference-counting base.
    friend RefCounted;
    ~ErrorObject() = default;

    // Copies before it assigns, so a failed allocation leaves the field's former text in place. A
    // null text clears the field.
    static HRESULT Store(Bstr& field, LPOLESTR text) {
        if (!text) {
            field = Bstr();
            return S_OK;
        }
        Bstr copy = Bstr::Attach(SysAllocString(text));
        if (!copy.Get())
            return E_OUTOFMEMORY;
        field = std::move(copy);
        return S_OK;
    }
    // Gives the caller a copy of its own to free. An unset text is a success with a null BSTR;
    // only a failed copy of a set text is E_OUTOFMEMORY.
    static HRESULT Hand(const Bstr& field, BSTR* out) {
        if (!out)
            return E_INVALIDARG;
        *out = field.Get() ? SysAllocStringLen(field.Get(), field.Length()) : nullptr;
        return (field.Get() && !*out) ? E_OUTOFMEMORY : S_OK;
    }

    GUID guid_{};
    Bstr source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's current error object; the reference is released when the
// thread ends.
thread_local ComPtr<IErrorInfo> current;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out)
        return E_INVALIDARG;
    auto* object = new (std::nothrow) ErrorObject();
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    if (reserved != 0)
        return E_INVALIDARG;
    current = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
    if (!info)
        return E_INVALIDARG;
    *info = nullptr;
    if (reserved != 0)
        return E_INVALIDARG;
    *info = current.Detach();
    // Detach passed the slot's reference on, so a second call on this thread gives S_FALSE until
    // another error is set.
    return *info ? S_OK : S_FALSE;
}

} // namespace kv::automation
