/*
 * Checks how a connection point keeps its event sinks and calls them, above all when handlers
 * change the connections in the middle of a firing. A small container embeds the point, and
 * recording sinks note each call and count their references. Connecting gives a cookie, which is
 * what later disconnects that sink. Reference counts are checked throughout, since the point, a
 * running firing and an enumerator each hold references of their own.
 */
#include <gtest/gtest.h>

#include <array>

#include "automation/connection.h"
#include "tests/automation/test_objects.h"

namespace kv::automation {
namespace {

using testing::RecordingDispatch;

inline constexpr IID DIID_Events = MakeGuid("{5A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");

// An object with one connection point, as a component embeds it.
class Source final : public IConnectionPointContainer {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IConnectionPointContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at zero and never deletes anything, because the fixture owns the object. It
    // therefore shows just the references still outstanding, and a test can expect zero at its
    // end.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        // The array lives only for this call, so the enumerator can't rely on it afterwards.
        std::array<IConnectionPoint*, 1> points{&point};
        return CreateConnectionPointEnumerator(points, out);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (iid != DIID_Events) {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *out = &point;
        // The point is a member and can't outlive its container, so a reference to it is counted
        // on the container.
        point.AddRef();
        return S_OK;
    }
    ULONG refs = 0;
    ConnectionPoint point{*this, DIID_Events};
};

class ConnectionTest : public ::testing::Test {
protected:
    // Each call makes a new connection with its own cookie, even for a sink that was connected
    // before.
    DWORD Connect(RecordingDispatch& sink) {
        DWORD cookie = 0;
        EXPECT_EQ(source.point.Advise(&sink, &cookie), S_OK);
        return cookie;
    }
    // Declared before the source, so they outlive its connections.
    RecordingDispatch first{DIID_Events}, second{DIID_Events}, third{DIID_Events};
    Source source;
};

TEST_F(ConnectionTest, AdviseHoldsTheSinkUntilUnadvise) {
    DWORD ca = Connect(first);
    DWORD cb = Connect(second);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(cb, 0u);
    EXPECT_NE(ca, cb);
    // The single reference is the one the point holds; the sinks start at zero, so any extra
    // reference taken while connecting must have been released.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(source.point.ConnectionCount(), 2u);

    EXPECT_EQ(source.point.Unadvise(ca), S_OK);
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(source.point.Unadvise(ca), CONNECT_E_NOCONNECTION) << "a cookie works once";
    EXPECT_EQ(source.point.Unadvise(0), CONNECT_E_NOCONNECTION);

    DWORD again = Connect(first);
    EXPECT_NE(again, ca) << "cookies are not reused";

    // A sink that doesn't speak the event interface can't connect.
    RecordingDispatch stranger;
    // Preset to a value other than zero, so the check below shows that a failed Advise clears it.
    DWORD cookie = 7;
    EXPECT_EQ(source.point.Advise(&stranger, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(stranger.refs, 0u);

    // At this point first is connected under its second cookie and second under its original one;
    // both are released without using a cookie.
    source.point.DisconnectAll();
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 0u);
}

TEST_F(ConnectionTest, FireCallsEverySinkWithTheArguments) {
    EXPECT_EQ(source.point.Fire(5), S_OK) << "nobody connected";
    Connect(first);
    Connect(second);
    // This sink connects last, so its error is what Fire returns, although the first sink's call
    // went well.
    second.onInvoke = [](DISPID, VARIANT*) { return DISP_E_MEMBERNOTFOUND; };

    std::array<VARIANT, 2> args{MakeVariantI2(1), MakeVariantI4(77)};
    EXPECT_EQ(source.point.Fire(2, args), DISP_E_MEMBERNOTFOUND) << "the last Invoke's result";
    for (RecordingDispatch* sink : {&first, &second}) {
        ASSERT_EQ(sink->calls.size(), 1u);
        const auto& call = sink->calls[0];
        EXPECT_EQ(call.member, 2);
        EXPECT_EQ(call.flags, DISPATCH_METHOD);
        EXPECT_EQ(call.types, (std::vector<VARTYPE>{VT_I2, VT_I4}));
        EXPECT_EQ(call.values, (std::vector<LONG>{1, 77}));
        EXPECT_EQ(call.lcid, LOCALE_USER_DEFAULT);
        EXPECT_TRUE(call.iidNull);
        EXPECT_TRUE(call.resultEmpty);
        EXPECT_TRUE(call.noExcepInfo);
        EXPECT_EQ(call.namedArgs, 0u);
        EXPECT_EQ(sink->refs, 1u) << "the firing's own reference is gone";
    }
}

TEST_F(ConnectionTest, SinkDisconnectedDuringFiringIsSkipped) {
    Connect(first);
    DWORD secondCookie = Connect(second);
    DWORD thirdCookie = Connect(third);
    // The first sink's handler disconnects the second, whose turn hasn't come.
    first.onInvoke = [&](DISPID, VARIANT*) {
        EXPECT_EQ(source.point.Unadvise(secondCookie), S_OK);
        return S_OK;
    };
    // The sinks are called in the order they connected: first runs and removes second, second is
    // passed over, and third still gets the event.
    source.point.Fire(1);
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(second.calls.size(), 0u);
    EXPECT_EQ(third.calls.size(), 1u);
    EXPECT_EQ(second.refs, 0u);

    // A sink that disconnects itself while it is being called is released
    // after its call, and the others still get theirs.
    first.onInvoke = nullptr;
    third.onInvoke = [&](DISPID, VARIANT*) {
        EXPECT_EQ(source.point.Unadvise(thirdCookie), S_OK);
        // Unadvise has already dropped the point's reference. The one left belongs to the firing
        // and keeps the sink alive until its handler returns.
        EXPECT_EQ(third.refs, 1u) << "the firing still holds it";
        return S_OK;
    };
    source.point.Fire(1);
    EXPECT_EQ(third.calls.size(), 2u);
    EXPECT_EQ(third.refs, 0u);
    // Only first is left: second went during the first firing and third during the second one.
    EXPECT_EQ(source.point.ConnectionCount(), 1u);
}

TEST_F(ConnectionTest, SinkConnectedDuringFiringWaitsForTheNextOne) {
    RecordingDispatch& late = second;
    Connect(first);
    first.onInvoke = [&](DISPID, VARIANT*) {
        // The sink records a call before it runs the handler, so a size of 1 marks the first
        // event. Without this test each firing would connect the late sink once more.
        if (first.calls.size() == 1)
            Connect(late);
        return S_OK;
    };
    source.point.Fire(3);
    EXPECT_EQ(late.calls.size(), 0u);
    source.point.Fire(3);
    EXPECT_EQ(late.calls.size(), 1u);
}

TEST_F(ConnectionTest, NestedFiringAndDisconnectAllInsideAHandler) {
    RecordingDispatch& outer = first;
    RecordingDispatch& other = second;
    Connect(outer);
    Connect(other);
    // The first handler fires another event, then drops every sink.
    outer.onInvoke = [&](DISPID member, VARIANT*) {
        // The nested event comes back to this same handler, so without the check on the member it
        // would fire for ever. The order is event 1 to outer, event 2 to outer and other, then
        // everything is disconnected, and the rest of event 1 finds nobody to call.
        if (member == 1) {
            source.point.Fire(2);
            source.point.DisconnectAll();
        }
        return S_OK;
    };
    source.point.Fire(1);
    ASSERT_EQ(other.calls.size(), 1u) << "only the nested event reached it";
    EXPECT_EQ(other.calls[0].member, 2);
    EXPECT_EQ(outer.refs, 0u);
    EXPECT_EQ(other.refs, 0u);
    EXPECT_EQ(source.point.ConnectionCount(), 0u);

    // The point works normally afterwards.
    Connect(other);
    source.point.Fire(4);
    // The two calls are the nested event 2 and this event 4; event 1 never arrived.
    EXPECT_EQ(other.calls.size(), 2u);
}

TEST_F(ConnectionTest, EnumerationAndContainer) {
    DWORD ca = Connect(first);
    DWORD cb = Connect(second);
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(source.point.EnumConnections(connections.Put()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Asking for three items when there are two gives S_FALSE, which here means fewer than
    // requested and not a failure.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, ca);
    EXPECT_EQ(data[1].dwCookie, cb);
    EXPECT_EQ(first.refs, 3u) << "the point, the enumerator and the handed-out item";
    // Each item handed out carries a reference that the caller must release; resetting the
    // enumerator gives back only its own.
    data[0].pUnk->Release();
    data[1].pUnk->Release();
    connections.Reset();
    EXPECT_EQ(first.refs, 1u);

    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source.FindConnectionPoint(DIID_Events, point.Put()), S_OK);
    IID iid{};
    point->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID_Events);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.Put()), S_OK);
    EXPECT_EQ(container.Get(), &source);
    // One reference comes from the point and one from the container pointer, and both are counted
    // on the source.
    EXPECT_EQ(source.refs, 2u) << "the point's references are the container's";
    // Nothing resets the point by hand: the zero count at the end depends on this failed lookup
    // having released the earlier reference and left null in its place.
    EXPECT_EQ(source.FindConnectionPoint(IID_IDispatch, point.Put()), CONNECT_E_NOCONNECTION);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source.EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* found = nullptr;
    ASSERT_EQ(points->Next(1, &found, nullptr), S_OK);
    EXPECT_EQ(found, &source.point);
    found->Release();
    container.Reset();
    points.Reset();
    EXPECT_EQ(source.refs, 0u);
}

} // namespace
} // namespace kv::automation
