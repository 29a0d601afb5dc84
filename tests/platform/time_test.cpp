// Clock, thread timers and events: virtual time first, then a short smoke
// test of the host backends in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/host_services.h"
#include "platform/virtual/test_platform.h"

namespace kv::platform {
namespace {

using Firing = std::pair<std::uint64_t, TimerId>; // (virtual ms, timer)

// Sleep moves the virtual clock by exactly its argument, so the tick difference and Elapsed both
// show 60000. The Yield that follows must add nothing to either.
TEST(VirtualClock, SleepAdvancesAtOnceAndYieldDoesNot) {
    TestPlatform test;
    Clock& clock = *test.platform().clock;
    const Tick start = clock.TickCount();
    clock.Sleep(60000);
    clock.Yield();
    EXPECT_EQ(clock.TickCount() - start, 60000u);
    EXPECT_EQ(test.clock().Elapsed(), 60000u);
}

TEST(VirtualClock, TickWrapsWhileElapsedDoesNot) {
    TestPlatform test;
    // This tick lies 16 before the wrap: 16 ms lead to tick 0 and another 16 to tick 0x10, which
    // makes the 32 ms of the action below.
    test.clock().SetTick(0xFFFFFFF0u);
    const Tick before = test.clock().TickCount();
    bool ran = false;
    test.clock().ScheduleAt(0x10u, [&] { ran = true; }); // 32 ms ahead, past the wrap
    test.clock().Advance(31);
    EXPECT_FALSE(ran);
    test.clock().Advance(1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(test.clock().TickCount(), 0x10u);
    EXPECT_LT(test.clock().TickCount(), before); // plain < is what callers must not use
    // Unsigned subtraction is taken modulo 2^32, so 0x10 - 0xFFFFFFF0 gives 0x20, the true
    // distance of 32 ms, although the later tick is the smaller number.
    EXPECT_EQ(test.clock().TickCount() - before, 32u);
    EXPECT_EQ(test.clock().Elapsed(), 32u);
}

TEST(VirtualClock, ScheduledActionsRunInTimeOrderAtTheirTime) {
    TestPlatform test;
    VirtualClock& clock = test.clock();
    std::vector<std::pair<int, std::uint64_t>> log;
    // Each entry pairs the action's number with the virtual time at which it ran, so the log shows
    // both order and timing.
    const auto note = [&](int what) { log.emplace_back(what, clock.Elapsed()); };
    clock.ScheduleAfter(300, [&] { note(3); });
    clock.ScheduleAfter(100, [&] {
        note(1);
        clock.ScheduleAfter(50, [&] { note(2); }); // scheduled from an action
    });
    clock.ScheduleAfter(300, [&] { note(4); });                // same time: after the first
    clock.ScheduleAt(clock.TickCount() - 5, [&] { note(0); }); // already past: next advance
    // This stops 1 ms short of the two actions at 300. The overdue action runs first, at 0, and
    // the nested one at 100 + 50 = 150: its delay counts from the action that scheduled it, not
    // from the end of this sleep.
    clock.Sleep(299);
    EXPECT_EQ(log, (std::vector<std::pair<int, std::uint64_t>>{{0, 0}, {1, 100}, {2, 150}}));
    clock.Sleep(1);
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], std::make_pair(3, std::uint64_t{300}));
    EXPECT_EQ(log[4], std::make_pair(4, std::uint64_t{300}));
}

TEST(VirtualTimers, FireOnlyWhileTheirThreadPumps) {
    TestPlatform test;
    ThreadTimers& timers = *test.platform().timers;
    int fired = 0;
    const TimerId id = timers.SetTimer(7, 100, [&](TimerId) { ++fired; });
    ASSERT_EQ(id, 7u);

    test.platform().clock->Sleep(1000); // sleeping never dispatches
    EXPECT_EQ(fired, 0);

    std::thread other([&] {
        // Pumping here moves the shared virtual clock from 1000 to 2000 but fires nothing, because
        // timers belong to the thread that armed them. The failed KillTimer must likewise leave
        // the owner's timer armed, as the firings after the join show.
        timers.PumpFor(1000); // another thread's loop: not its timers
        timers.PumpMessages();
        EXPECT_EQ(timers.ArmedCount(), 0);
        EXPECT_FALSE(timers.KillTimer(id));
    });
    other.join();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(test.clock().Elapsed(), 2000u);

    // Overdue by many periods, one turn of the loop fires it once.
    timers.PumpMessages();
    EXPECT_EQ(fired, 1);
    timers.PumpMessages();
    EXPECT_EQ(fired, 1);
    // The overdue firing happened at 2000, so the next is due at 2100. The pump ends at 2350,
    // short of 2400, and three firings bring the count from 1 to 4.
    timers.PumpFor(350); // due at 2100, 2200, 2300
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(timers.ArmedCount(), 1);
    EXPECT_TRUE(timers.KillTimer(id));
    timers.PumpFor(1000);
    EXPECT_EQ(fired, 4);
}

TEST(VirtualTimers, PumpForFiresDueTimersInOrderAtTheirTimes) {
    TestPlatform test;
    ThreadTimers& timers = test.timers();
    std::vector<Firing> firings;
    const auto record = [&](TimerId id) { firings.emplace_back(test.clock().Elapsed(), id); };
    ASSERT_EQ(timers.SetTimer(1, 30, record), 1u);
    ASSERT_EQ(timers.SetTimer(2, 50, record), 2u);
    // The end of the pump is included: both timers are due at 150, timer 1 from 120 + 30 and timer
    // 2 from 100 + 50, and both still fire, timer 1 first.
    timers.PumpFor(150);
    const std::vector<Firing> expected = {{30, 1},  {50, 2},  {60, 1},  {90, 1},
                                          {100, 2}, {120, 1}, {150, 1}, {150, 2}};
    EXPECT_EQ(firings, expected);
    EXPECT_EQ(test.clock().Elapsed(), 150u);
}

TEST(VirtualTimers, ScheduledActionsInterleaveWithTimers) {
    TestPlatform test;
    ThreadTimers& timers = test.timers();
    std::vector<Firing> firings;
    const TimerId id =
        timers.SetTimer(5, 100, [&](TimerId t) { firings.emplace_back(test.clock().Elapsed(), t); });
    // The action falls between the firings at 200 and 300, so the timer is gone before its third
    // turn. The pump still runs its full 1000 ms with no timer left.
    test.clock().ScheduleAfter(250, [&] { timers.KillTimer(id); });
    timers.PumpFor(1000);
    EXPECT_EQ(firings, (std::vector<Firing>{{100, 5}, {200, 5}}));
    EXPECT_EQ(test.clock().Elapsed(), 1000u);
}

TEST(VirtualTimers, ATimerArmedByAnActionFiresOnTime) {
    TestPlatform test;
    std::vector<Firing> firings;
    // This timer is due long after the pump ends. It keeps one timer armed from the start, so the
    // pump must look for due times again after the action at 50 arms timer 2, whose first firing
    // is at 50 + 10 = 60.
    test.timers().SetTimer(1, 1000, [](TimerId) {});
    test.clock().ScheduleAfter(50, [&] {
        test.timers().SetTimer(2, 10, [&](TimerId t) { firings.emplace_back(test.clock().Elapsed(), t); });
    });
    test.timers().PumpFor(100);
    EXPECT_EQ(firings, (std::vector<Firing>{{60, 2}, {70, 2}, {80, 2}, {90, 2}, {100, 2}}));
}

TEST(VirtualTimers, GrantsRefusalsAndRearming) {
    TestPlatform test;
    ThreadTimers& timers = test.timers();
    const auto nothing = [](TimerId) {};

    // The two promises fix the order between the threads: armed tells that id 40 is taken before
    // this thread asks for it, and release keeps the other thread, and with it its timer, alive
    // until then.
    std::promise<TimerId> armed;
    std::promise<void> release;
    std::thread other([&] {
        armed.set_value(timers.SetTimer(40, 100, nothing));
        release.get_future().wait();
    });
    ASSERT_EQ(armed.get_future().get(), 40u);
    // An id held by another thread is not a refusal: the timer is granted under a different,
    // non-zero id. A return of 0 is what marks a refusal.
    const TimerId mine = timers.SetTimer(40, 100, nothing); // 40 belongs to the other thread
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, 40u);
    EXPECT_TRUE(timers.KillTimer(mine));
    // A thread's timers end with the thread.
    release.set_value();
    other.join();
    EXPECT_EQ(timers.SetTimer(40, 100, nothing), 40u);
    EXPECT_NE(timers.SetTimer(0, 100, nothing), 0u);

    // The next two SetTimer calls are refused with 0 and the third goes through, which lets a test
    // exercise a caller's retry.
    test.RefuseTimers(2);
    EXPECT_EQ(timers.SetTimer(9, 100, nothing), 0u);
    EXPECT_EQ(timers.SetTimer(9, 100, nothing), 0u);
    EXPECT_EQ(timers.SetTimer(9, 100, nothing), 9u);
    // Armed now are 40, the timer asked for with id 0, and 9. The timer in mine was killed, and
    // the two refused calls left nothing behind.
    EXPECT_EQ(timers.ArmedCount(), 3);

    // Re-arming an own id replaces period and procedure.
    std::vector<Firing> firings;
    EXPECT_EQ(timers.SetTimer(9, 400, [&](TimerId t) { firings.emplace_back(test.clock().Elapsed(), t); }),
              9u);
    EXPECT_EQ(timers.ArmedCount(), 3);
    timers.PumpFor(800);
    EXPECT_EQ(firings, (std::vector<Firing>{{400, 9}, {800, 9}}));

    EXPECT_TRUE(timers.KillTimer(9));
    EXPECT_FALSE(timers.KillTimer(9));
    // A zero period is raised to the minimum instead of firing endlessly.
    int fast = 0;
    timers.SetTimer(11, 0, [&](TimerId) { ++fast; });
    timers.PumpFor(100);
    // The integer division counts the whole minimum periods that fit into the 100 ms of the pump.
    EXPECT_EQ(fast, 100 / static_cast<int>(TimerTable::kMinimumPeriodMs));
}

TEST(VirtualTimers, ProceduresMayKillArmAndPump) {
    TestPlatform test;
    ThreadTimers& timers = test.timers();
    std::vector<Firing> firings;
    const auto record = [&](TimerId id) { firings.emplace_back(test.clock().Elapsed(), id); };
    // Both timers are due at 100. This one goes first, arms timer 2 for 130 and sleeps until 110,
    // which is why timer 3 is logged at 110 and not at 100.
    timers.SetTimer(1, 100, [&](TimerId id) {
        record(id);
        timers.KillTimer(id);
        timers.SetTimer(2, 30, record);
        test.clock().Sleep(10); // a procedure that sleeps does not dispatch
    });
    // The nested pump runs from 110 to 150 and fires timer 2 at 130; the outer pump then carries
    // on to 200 and fires it at 160 and 190. Timers 1 and 3 kill themselves, so each appears once.
    timers.SetTimer(3, 100, [&](TimerId id) {
        record(id);
        timers.KillTimer(id);
        timers.PumpFor(40); // a nested loop dispatches the timer armed above
    });
    timers.PumpFor(200);
    // Timer 2 armed at 100: due at 130 (inside the nested loop), 160, 190.
    EXPECT_EQ(firings, (std::vector<Firing>{{100, 1}, {110, 3}, {130, 2}, {160, 2}, {190, 2}}));
}

TEST(VirtualTimers, WorkAcrossTheTickWrap) {
    TestPlatform test;
    // The wrap comes 256 ms after this tick, between the second firing at 200 and the third at
    // 300. The pump ends at tick 1000 - 256 = 744, which the unsigned sum below also wraps to.
    test.clock().SetTick(0xFFFFFF00u);
    int fired = 0;
    test.timers().SetTimer(1, 100, [&](TimerId) { ++fired; });
    test.timers().PumpFor(1000);
    EXPECT_EQ(fired, 10);
    EXPECT_EQ(test.clock().TickCount(), 0xFFFFFF00u + 1000u);
}

TEST(VirtualEvents, WaitsAdvanceVirtualTime) {
    TestPlatform test;
    Events& events = *test.platform().events;
    auto event = events.CreateEvent();
    EXPECT_FALSE(event->IsSet());
    // A wait that times out uses up its whole time-out in virtual time.
    EXPECT_EQ(event->Wait(4000), WaitResult::TimedOut);
    EXPECT_EQ(test.clock().Elapsed(), 4000u);

    test.clock().ScheduleAfter(40, [&] { event->Set(); });
    EXPECT_EQ(event->Wait(4000), WaitResult::Signalled);
    EXPECT_EQ(test.clock().Elapsed(), 4040u);
    // Manual reset: stays set until reset; a set event costs no time.
    EXPECT_EQ(event->Wait(100), WaitResult::Signalled);
    EXPECT_EQ(test.clock().Elapsed(), 4040u);
    event->Reset();
    EXPECT_FALSE(event->IsSet());

    // Set exactly at the time-out still counts.
    test.clock().ScheduleAfter(100, [&] { event->Set(); });
    EXPECT_EQ(event->Wait(100), WaitResult::Signalled);
    event->Reset();
    // One millisecond past the time-out is too late, whereas a set at exactly 100 was still in
    // time above. The action stays scheduled after the wait gives up and runs on the next advance.
    test.clock().ScheduleAfter(101, [&] { event->Set(); });
    EXPECT_EQ(event->Wait(100), WaitResult::TimedOut);
    test.clock().Advance(1); // the late set still comes
    EXPECT_TRUE(event->IsSet());
    event->Reset();

    // Endless waits: through a long gap, and Failed rather than hanging when
    // nothing could set the event.
    test.clock().ScheduleAfter(86400000, [&] { event->Set(); });
    EXPECT_EQ(event->Wait(kInfinite), WaitResult::Signalled);
    // Without this reset the event would still be set, and the next wait would return Signalled at
    // once.
    event->Reset();
    EXPECT_EQ(event->Wait(kInfinite), WaitResult::Failed);
}

TEST(VirtualEvents, TimersDoNotFireDuringWaits) {
    TestPlatform test;
    int fired = 0;
    test.timers().SetTimer(1, 10, [&](TimerId) { ++fired; });
    // The wait covers fifty periods of the 10 ms timer, yet none fires, because a wait is not a
    // message pump.
    test.events().CreateEvent()->Wait(500);
    EXPECT_EQ(fired, 0);
}

// The few real-time checks of the host backends (about 200 ms in all).
TEST(HostTime, ClockTimersAndEventsInRealTime) {
    RealClock clock;
    const Tick start = clock.TickCount();
    clock.Sleep(20);
    const Tick slept = clock.TickCount() - start;
    EXPECT_GE(slept, 20u);
    // The upper bound is loose because a busy machine may wake the thread late; the lower bound is
    // the real promise of Sleep.
    EXPECT_LT(slept, 2000u);

    HostTimers timers;
    std::atomic<int> fired{0};
    const TimerId id = timers.SetTimer(3, 10, [&](TimerId) { ++fired; });
    EXPECT_EQ(id, 3u);
    clock.Sleep(30);
    EXPECT_EQ(fired.load(), 0); // no pump, no timer
    std::thread([&] { timers.PumpFor(30); }).join();
    EXPECT_EQ(fired.load(), 0); // another thread's pump
    timers.PumpFor(60);
    // Six periods fit into 60 ms, but two firings are enough here, so that a slow machine does not
    // fail the test.
    EXPECT_GE(fired.load(), 2);
    EXPECT_TRUE(timers.KillTimer(id));

    HostEvents events;
    auto event = events.CreateEvent();
    EXPECT_EQ(event->Wait(20), WaitResult::TimedOut);
    std::thread setter([&] {
        clock.Sleep(10);
        event->Set();
    });
    EXPECT_EQ(event->Wait(5000), WaitResult::Signalled);
    setter.join();
    // The event is still set from the other thread's call, so even an endless wait returns.
    EXPECT_EQ(event->Wait(kInfinite), WaitResult::Signalled);

    OsVersion version;
    HostVersion host;
    ASSERT_TRUE(host.QueryVersion(true, version));
    EXPECT_EQ(version.family, PlatformFamily::NT);
    EXPECT_EQ(version.major, 10u);
    EXPECT_EQ(version.minor, 0u);
}

TEST(ScriptedVersion, AnswersWhatTheTestSets) {
    TestPlatform test;
    OsVersion version;
    ASSERT_TRUE(test.platform().version->QueryVersion(true, version));
    EXPECT_EQ(version.family, PlatformFamily::NT);
    EXPECT_EQ(version.major, 10u);
    test.SetVersion({PlatformFamily::Windows9x, 4, 0, " C"});
    // The flags fail the two kinds of query separately: the first makes QueryVersion(true, ...)
    // fail, the second QueryVersion(false, ...). So the next query fails and the one after it
    // still answers with the version set above.
    test.FailVersionQuery(true, false);
    EXPECT_FALSE(test.platform().version->QueryVersion(true, version));
    ASSERT_TRUE(test.platform().version->QueryVersion(false, version));
    EXPECT_EQ(version.family, PlatformFamily::Windows9x);
    EXPECT_EQ(version.servicePack, " C");
    test.FailVersionQuery(true, true);
    EXPECT_FALSE(test.platform().version->QueryVersion(false, version));
}

} // namespace
} // namespace kv::platform
