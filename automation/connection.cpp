#include "automation/connection.h"

#include <algorithm>
#include <new>

namespace kv::automation {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID eventIid)
    : container_(container), iid_(eventIid) {}

ConnectionPoint::~ConnectionPoint() {
    DisconnectAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
    return QueryInterfaceOf<IConnectionPoint>(this, iid, object, IID_IConnectionPoint);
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
    // Room first, while nothing is held: the push below cannot fail then.
    CompactIfIdle();
    try {
        slots_.reserve(slots_.size() + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    IDispatch* events = nullptr;
    if (Failed(sink->QueryInterface(iid_, reinterpret_cast<void**>(&events))) || !events)
        return CONNECT_E_CANNOTCONNECT;
    if (nextCookie_ == 0) { // 2^32 - 1 connections made: cookies would repeat
        events->Release();
        return CONNECT_E_ADVISELIMIT;
    }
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
    // Ends the firing however it ends: a handler that throws must not leave
    // the slots pinned for good.
    struct Firing {
        ConnectionPoint& point;
        explicit Firing(ConnectionPoint& p) : point(p) { ++point.firing_; }
        ~Firing() {
            --point.firing_;
            point.CompactIfIdle();
        }
        Firing(const Firing&) = delete;
        Firing& operator=(const Firing&) = delete;
    } firing(*this);
    for (std::size_t i = 0; i < count; ++i) {
        // Re-read the slot: an earlier handler may have emptied it.
        IDispatch* sink = slots_[i].sink;
        if (!sink)
            continue;
        // Held for the call, and let go if the call throws.
        ComPtr<IDispatch> held(sink);
        // A fresh copy each time: a sink may not change what the next one sees.
        std::vector<VARIANT> callArgs = reversed;
        DISPPARAMS params{callArgs.empty() ? nullptr : callArgs.data(), nullptr,
                          static_cast<UINT>(callArgs.size()), 0};
        VARIANT result{};
        last = sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr);
        VariantClear(&result);
    }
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

IUnknown* Held(const CONNECTDATA& item) {
    return item.pUnk;
}
IUnknown* Held(IConnectionPoint* item) {
    return item;
}

// An enumerator (interface Interface, answering Iid) over a fixed list of
// items, each holding a reference while the enumerator lives; Next hands out
// items with a reference of their own.
template <class Interface, const IID& Iid, class Item>
class Enumerator final : public RefCounted<Enumerator<Interface, Iid, Item>, Interface> {
public:
    explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {
        for (const Item& item : items_)
            Held(item)->AddRef();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryInterfaceOf<Interface>(this, iid, object, Iid);
    }
    HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && position_ < items_.size(); ++n, ++position_) {
            out[n] = items_[position_];
            Held(out[n])->AddRef();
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
    HRESULT Clone(Interface** out) override {
        if (!out)
            return E_POINTER;
        auto* copy = new (std::nothrow) Enumerator(items_);
        if (!copy)
            return E_OUTOFMEMORY;
        copy->position_ = position_;
        *out = copy;
        return S_OK;
    }

private:
    friend class RefCounted<Enumerator, Interface>;
    ~Enumerator() {
        for (const Item& item : items_)
            Held(item)->Release();
    }
    std::vector<Item> items_;
    std::size_t position_ = 0;
};

using ConnectionEnumerator = Enumerator<IEnumConnections, IID_IEnumConnections, CONNECTDATA>;
using PointEnumerator = Enumerator<IEnumConnectionPoints, IID_IEnumConnectionPoints, IConnectionPoint*>;

} // namespace

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        std::vector<CONNECTDATA> items;
        for (const Slot& s : slots_)
            if (s.sink)
                items.push_back(CONNECTDATA{s.sink, s.cookie});
        *out = new ConnectionEnumerator(std::move(items));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CreateConnectionPointEnumerator(std::span<IConnectionPoint* const> points,
                                        IEnumConnectionPoints** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        *out = new PointEnumerator(std::vector<IConnectionPoint*>(points.begin(), points.end()));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace kv::automation
