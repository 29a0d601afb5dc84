// The controllable platform for tests: virtual clock and timers, scriptable
// version query, an in-memory registry, profile files and the current
// directory in a fresh temporary folder, a device table for virtual drives.
// Constructing one installs it as the current platform; destroying restores.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace kv::platform {

// Time advances only when someone sleeps, waits or pumps. Actions scheduled
// for a time (a drive losing its disc, a late request completion) run as the
// clock passes that time, from whatever call advances it.
class VirtualClock : public Clock {
public:
    Tick TickCount() override;
    void Sleep(std::uint32_t milliseconds) override; // Advance(milliseconds)
    void Yield() override;                           // no time passes
    bool IsVirtual() const override { return true; }
    void Advance(std::uint32_t milliseconds);
    void SetTick(Tick now); // e.g. near 0xFFFFFFFF to test wrap-around
    void ScheduleAt(Tick when, std::function<void()> action);
    bool ScheduleAfter(std::uint32_t milliseconds, std::function<void()> action) override;
    // Total virtual milliseconds that passed since construction (no wrap).
    std::uint64_t Elapsed() const;
    // For the other virtual services: advance to an absolute Elapsed() value
    // (no-op when already past it), running the scheduled actions on the way.
    void AdvanceTo(std::uint64_t elapsed);
    // Like AdvanceTo, but stops right after the action that makes done()
    // true; returns done()'s last answer. done may be empty.
    bool AdvanceUntil(std::uint64_t limit, const std::function<bool()>& done);
    // Elapsed() time of the earliest scheduled action, if any.
    std::optional<std::uint64_t> NextActionTime() const;
    // Internal state lives in the .cpp.
    VirtualClock();
    ~VirtualClock() override;
    struct State;
    std::unique_ptr<State> state_;
};

class TestPlatform {
public:
    TestPlatform();
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    Platform& platform();
    VirtualClock& clock();
    ThreadTimers& timers();
    Devices& devices();
    Registry& registry();
    Libraries& libraries();
    Events& events();
    Profiles& profiles();
    Files& files();
    CdAudio& cdAudio();
    Sockets& sockets();

    // Version query answers: defaults to NT 10.0.
    void SetVersion(const OsVersion& version);
    void FailVersionQuery(bool extended, bool basic);
    // Timer grants: the next n SetTimer calls are refused (return 0).
    void RefuseTimers(int count);
    // The folder that serves as current directory and Windows directory.
    const std::filesystem::path& directory() const;

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kv::platform
