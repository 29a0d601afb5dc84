// The IDispatch part that the tests' event sinks share: a sink on the test's
// stack that answers for _IVantaro2Events (or, asked to, only as a plain
// IDispatch), counts who holds it, and hands every event to OnEvent.
#pragma once
#include "automation/connection.h"
#include "automation/dispatch.h"
#include "interface/vantaro2_ids.h"

namespace kv::component::testing {

class TestEventSink : public automation::IDispatch {
public:
    explicit TestEventSink(bool answersEvents = true) : answersEvents_(answersEvents) {}
    virtual ~TestEventSink() = default;

    automation::HRESULT QueryInterface(automation::REFIID iid, void** object) override {
        if (iid == automation::IID_IUnknown || iid == automation::IID_IDispatch ||
            (answersEvents_ && iid == DIID__IVantaro2Events)) {
            *object = static_cast<automation::IDispatch*>(this);
            AddRef();
            return automation::S_OK;
        }
        *object = nullptr;
        return automation::E_NOINTERFACE;
    }
    automation::ULONG AddRef() override { return ++references; }
    automation::ULONG Release() override { return --references; }
    automation::HRESULT GetTypeInfoCount(automation::UINT* count) override {
        *count = 0;
        return automation::S_OK;
    }
    automation::HRESULT GetTypeInfo(automation::UINT, automation::LCID, automation::ITypeInfo**) override {
        return automation::E_NOTIMPL;
    }
    automation::HRESULT GetIDsOfNames(automation::REFIID, automation::LPOLESTR*, automation::UINT,
                                      automation::LCID, automation::DISPID*) override {
        return automation::E_NOTIMPL;
    }
    automation::HRESULT Invoke(automation::DISPID member, automation::REFIID, automation::LCID,
                               automation::WORD flags, automation::DISPPARAMS* params, automation::VARIANT*,
                               automation::EXCEPINFO*, automation::UINT*) override {
        return OnEvent(member, flags, params);
    }

    // Who holds the sink; it lives on the test's stack whatever the count.
    automation::ULONG references = 0;

protected:
    virtual automation::HRESULT OnEvent(automation::DISPID member, automation::WORD flags,
                                        automation::DISPPARAMS* params) = 0;

private:
    bool answersEvents_;
};

// A sink that is also the container of the connection point it is advised
// on, for tests and benchmarks that drive the core without the object (a
// connection point needs a container; nothing asks it anything there).
class SelfContainedEventSink : public TestEventSink, public automation::IConnectionPointContainer {
public:
    using TestEventSink::TestEventSink;
    // One identity for both bases: the sink's.
    automation::HRESULT QueryInterface(automation::REFIID iid, void** object) override {
        return TestEventSink::QueryInterface(iid, object);
    }
    automation::ULONG AddRef() override { return TestEventSink::AddRef(); }
    automation::ULONG Release() override { return TestEventSink::Release(); }
    automation::HRESULT EnumConnectionPoints(automation::IEnumConnectionPoints**) override {
        return automation::E_NOTIMPL;
    }
    automation::HRESULT FindConnectionPoint(automation::REFIID, automation::IConnectionPoint**) override {
        return automation::E_NOTIMPL;
    }
};

// The object's connection point for its events, found as a host finds it
// (empty when the object does not answer).
inline automation::ComPtr<automation::IConnectionPoint> EventPointOf(automation::IUnknown& object) {
    automation::ComPtr<automation::IConnectionPointContainer> container;
    automation::ComPtr<automation::IConnectionPoint> point;
    if (object.QueryInterface(automation::IID_IConnectionPointContainer,
                              reinterpret_cast<void**>(container.Put())) == automation::S_OK) {
        container->FindConnectionPoint(DIID__IVantaro2Events, point.Put());
    }
    return point;
}

} // namespace kv::component::testing
