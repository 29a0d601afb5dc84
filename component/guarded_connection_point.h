// The connection point the object hands to hosts: the object's own, reached
// like every other entry point, under the component's lock and with no
// exception leaving. A host may connect or disconnect from another thread
// while a member fires events on this one; unguarded, the sink slots would
// change under the running firing.
#pragma once
#include "automation/connection.h"
#include "core/entry_guard.h"

namespace kv::component {

class GuardedConnectionPoint final : public automation::IConnectionPoint {
public:
    explicit GuardedConnectionPoint(automation::ConnectionPoint& inner) : inner_(inner) {}

    automation::HRESULT QueryInterface(automation::REFIID iid, void** object) override {
        return automation::QueryInterfaceOf<automation::IConnectionPoint>(this, iid, object,
                                                                          automation::IID_IConnectionPoint);
    }
    // The container's references, as the inner point's are.
    automation::ULONG AddRef() override { return inner_.AddRef(); }
    automation::ULONG Release() override { return inner_.Release(); }

    automation::HRESULT GetConnectionInterface(automation::IID* iid) override {
        return inner_.GetConnectionInterface(iid);
    }
    automation::HRESULT
    GetConnectionPointContainer(automation::IConnectionPointContainer** container) override {
        return inner_.GetConnectionPointContainer(container);
    }
    automation::HRESULT Advise(automation::IUnknown* sink, automation::DWORD* cookie) override {
        return EnterComponent(nullptr, [&] { return inner_.Advise(sink, cookie); });
    }
    automation::HRESULT Unadvise(automation::DWORD cookie) override {
        return EnterComponent(nullptr, [&] { return inner_.Unadvise(cookie); });
    }
    automation::HRESULT EnumConnections(automation::IEnumConnections** out) override {
        return EnterComponent(nullptr, [&] { return inner_.EnumConnections(out); });
    }

private:
    automation::ConnectionPoint& inner_;
};

} // namespace kv::component
