// Two hosts' threads, each with its own object, opening, refreshing, pumping
// the media timer, grabbing and closing over the same virtual drive at once.
// The component's lock makes their calls take turns; the ThreadSanitizer
// build of this test (scripts/test.sh) shows that no state is touched by both
// threads unlocked. Each call answers S_OK or one of the component's own
// errors (the device layer serves one open object at a time, so the other
// one's calls may fail), and the process state is whole afterwards.
#include <array>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "automation/bstr.h"
#include "component/vantaro2_object.h"
#include "spine_fixture.h"
#include "test_event_sink.h"

namespace kv::component::testing {
namespace {

using automation::ComPtr;
using automation::S_OK;

constexpr std::size_t kRounds = 16;

bool IsComponentAnswer(HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    return hr == S_OK || (code >= 0x80040300u && code <= 0x8004030Fu);
}

class ThreadsTest : public SpineTest {};

class QuietSink final : public TestEventSink {
protected:
    HRESULT OnEvent(automation::DISPID, automation::WORD, automation::DISPPARAMS*) override { return S_OK; }
};

TEST_F(ThreadsTest, TwoObjectsOnTwoThreadsTakeTurns) {
    Attach(AudioDisc({400, 150}));
    std::array<std::vector<HRESULT>, 2> answers;
    std::latch start(2); // both sessions begin together
    const auto session = [&](std::size_t which) {
        start.arrive_and_wait();
        ComPtr<IVantaro2> object;
        answers[which].push_back(
            Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(object.Put())));
        if (!object) {
            return;
        }
        const automation::Bstr name(which == 0 ? u"grab0" : u"grab1");
        for (std::size_t round = 0; round < kRounds; ++round) {
            answers[which].push_back(object->DriverOpen());
            answers[which].push_back(object->RefreshCD());
            LONG tracks = 0;
            answers[which].push_back(object->get_trackCount(&tracks));
            // The media check of whichever object opened last, on this thread.
            platform::Current().timers->PumpFor(1000);
            if (round % 4 == which) {
                LONG unused = 0;
                answers[which].push_back(object->GrabTrackToRaw(name.Get(), &unused));
            }
            answers[which].push_back(object->DriverClose());
        }
    };
    std::thread first(session, std::size_t{0});
    std::thread second(session, std::size_t{1});
    first.join();
    second.join();

    for (std::size_t which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        ASSERT_FALSE(answers[which].empty());
        EXPECT_EQ(answers[which].front(), S_OK); // the object was made
        for (const HRESULT hr : answers[which]) {
            EXPECT_TRUE(IsComponentAnswer(hr)) << std::hex << static_cast<std::uint32_t>(hr);
        }
    }

    // Nothing of either session is left over: a new object finds the disc.
    ComPtr<IVantaro2> after;
    ASSERT_EQ(Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(after.Put())), S_OK);
    ASSERT_EQ(after->RefreshCD(), S_OK);
    LONG tracks = 0;
    EXPECT_EQ(after->get_trackCount(&tracks), S_OK);
    EXPECT_EQ(tracks, 2);
    EXPECT_EQ(after->DriverClose(), S_OK);
}

// A host connecting and disconnecting sinks on one thread while the object
// fires its grab's events on another: the connection point is an entry point
// like the members, so the two take turns over the sink slots.
TEST_F(ThreadsTest, ConnectingFromAnotherThreadWhileTheObjectFiresTakesTurns) {
    Attach(AudioDisc({400}));
    ComPtr<IVantaro2> object;
    ASSERT_EQ(Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(object.Put())), S_OK);
    const ComPtr<automation::IConnectionPoint> point = EventPointOf(*object.Get());
    ASSERT_TRUE(point);
    QuietSink listening;
    automation::DWORD listeningCookie = 0;
    ASSERT_EQ(point->Advise(&listening, &listeningCookie), S_OK);
    ASSERT_EQ(object->RefreshCD(), S_OK);

    std::latch start(2);
    std::vector<HRESULT> grabs;
    std::thread grabbing([&] {
        start.arrive_and_wait();
        const automation::Bstr name(u"grab");
        for (std::size_t round = 0; round < 4; ++round) {
            LONG unused = 0;
            grabs.push_back(object->GrabTrackToRaw(name.Get(), &unused));
        }
    });
    std::vector<HRESULT> connections;
    QuietSink coming;
    start.arrive_and_wait();
    for (std::size_t round = 0; round < 200; ++round) {
        automation::DWORD cookie = 0;
        connections.push_back(point->Advise(&coming, &cookie));
        connections.push_back(point->Unadvise(cookie));
    }
    grabbing.join();

    for (const HRESULT hr : grabs) {
        EXPECT_EQ(hr, S_OK);
    }
    for (const HRESULT hr : connections) {
        EXPECT_EQ(hr, S_OK);
    }
    EXPECT_EQ(coming.references, 0u);
    EXPECT_EQ(point->Unadvise(listeningCookie), S_OK);
    EXPECT_EQ(listening.references, 0u);
}

} // namespace
} // namespace kv::component::testing
