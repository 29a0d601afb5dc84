#include "automation/connection.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace kv::automation {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID eventIid)
    : container_(container), iid_(eventIid) {}

ConnectionPoint::~ConnectionPoint() {
    DisconnectAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG ConnectionPoint::AddRef() {
    return container_.AddRef();
}

ULONG ConnectionPoint::Release() {
    return container_.Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container)
        return E_POINTER;
    container_.AddRef();
    *container = &container_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    IDispatch* events = nullptr;
    if (Failed(sink->QueryInterface(iid_, reinterpret_cast<void**>(&events))) || !events)
        return CONNECT_E_CANNOTCONNECT;
    if (nextCookie_ == 0) { // 2^32 - 1 connections made: cookies would repeat
        events->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    CompactIfIdle();
    slots_.push_back(Slot{nextCookie_, events});
    *cookie = nextCookie_++;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    if (cookie == 0)
        return CONNECT_E_NOCONNECTION;
    for (Slot& slot : slots_) {
        if (slot.cookie == cookie && slot.sink) {
            IDispatch* sink = slot.sink;
            slot.sink = nullptr;
            sink->Release(); // may call back into us: the slot is already empty
            CompactIfIdle();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::Fire(DISPID member, std::span<const VARIANT> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    const std::size_t count = slots_.size();
    HRESULT last = S_OK;
    ++firing_;
    for (std::size_t i = 0; i < count; ++i) {
        // Re-read the slot: an earlier handler may have emptied it.
        IDispatch* sink = slots_[i].sink;
        if (!sink)
            continue;
        sink->AddRef();
        // A fresh copy each time: a sink may not change what the next one sees.
        std::vector<VARIANT> callArgs = reversed;
        DISPPARAMS params{callArgs.empty() ? nullptr : callArgs.data(), nullptr,
                          static_cast<UINT>(callArgs.size()), 0};
        VARIANT result{};
        last = sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr);
        VariantClear(&result);
        sink->Release();
    }
    --firing_;
    CompactIfIdle();
    return last;
}

void ConnectionPoint::DisconnectAll() {
    // Release outside the list: a sink's release may reach us again.
    std::vector<Slot> old;
    old.swap(slots_);
    if (firing_ > 0) // keep positions for the running firing, all empty
        slots_.assign(old.size(), Slot{});
    for (Slot& slot : old)
        if (slot.sink)
            slot.sink->Release();
}

std::size_t ConnectionPoint::ConnectionCount() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.sink != nullptr; }));
}

void ConnectionPoint::CompactIfIdle() {
    if (firing_ == 0)
        std::erase_if(slots_, [](const Slot& s) { return s.sink == nullptr; });
}

namespace {

class ConnectionEnumerator final : public IEnumConnections {
public:
    explicit ConnectionEnumerator(std::vector<CONNECTDATA> items) : items_(std::move(items)) {
        for (CONNECTDATA& c : items_)
            c.pUnk->AddRef();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IEnumConnections) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IEnumConnections*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && position_ < items_.size(); ++n, ++position_) {
            out[n] = items_[position_];
            out[n].pUnk->AddRef();
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::size_t left = items_.size() - position_;
        position_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** out) override {
        if (!out)
            return E_POINTER;
        auto* copy = new (std::nothrow) ConnectionEnumerator(items_);
        if (!copy)
            return E_OUTOFMEMORY;
        copy->position_ = position_;
        *out = copy;
        return S_OK;
    }

private:
    ~ConnectionEnumerator() {
        for (CONNECTDATA& c : items_)
            c.pUnk->Release();
    }
    std::vector<CONNECTDATA> items_;
    std::size_t position_ = 0;
    std::atomic<ULONG> refs_{1};
};

class PointEnumerator final : public IEnumConnectionPoints {
public:
    explicit PointEnumerator(std::vector<IConnectionPoint*> items) : items_(std::move(items)) {
        for (IConnectionPoint* p : items_)
            p->AddRef();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IEnumConnectionPoints*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && position_ < items_.size(); ++n, ++position_) {
            out[n] = items_[position_];
            out[n]->AddRef();
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::size_t left = items_.size() - position_;
        position_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnectionPoints** out) override {
        if (!out)
            return E_POINTER;
        auto* copy = new (std::nothrow) PointEnumerator(items_);
        if (!copy)
            return E_OUTOFMEMORY;
        copy->position_ = position_;
        *out = copy;
        return S_OK;
    }

private:
    ~PointEnumerator() {
        for (IConnectionPoint* p : items_)
            p->Release();
    }
    std::vector<IConnectionPoint*> items_;
    std::size_t position_ = 0;
    std::atomic<ULONG> refs_{1};
};

} // namespace

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
    if (!out)
        return E_POINTER;
    std::vector<CONNECTDATA> items;
    for (const Slot& s : slots_)
        if (s.sink)
            items.push_back(CONNECTDATA{s.sink, s.cookie});
    *out = new (std::nothrow) ConnectionEnumerator(std::move(items));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateConnectionPointEnumerator(std::span<IConnectionPoint* const> points,
                                        IEnumConnectionPoints** out) {
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) PointEnumerator(std::vector<IConnectionPoint*>(points.begin(), points.end()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace kv::automation
