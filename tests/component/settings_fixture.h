// Test bed for the settings, refresh and media-monitor tests: the test
// platform with the log at the Normal level, virtual drives at letters, an
// automation-object stand-in that owns a ComponentCore and its event
// connection point, and recording event sinks.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/connection.h"
#include "automation/variant.h"
#include "core/component_core.h"
#include "device/device_state.h"
#include "interface/vantaro2_ids.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"
#include "test_event_sink.h"

namespace kv::component::testing {

using automation::DISPID;
using automation::HRESULT;
using automation::REFIID;
using automation::ULONG;

inline constexpr HRESULT kBusyResult = static_cast<HRESULT>(0x80040301);
inline constexpr HRESULT kInvalidOperationResult = static_cast<HRESULT>(0x8004030A);
inline constexpr HRESULT kInvalidParamResult = static_cast<HRESULT>(0x8004030B);
inline constexpr HRESULT kAspiDriverResult = static_cast<HRESULT>(0x8004030C);

inline constexpr DISPID kMediaChangeEvent = 5;

// The lengths must form a layout the generator accepts; otherwise its error text goes into the
// test report. The check is an EXPECT because ASSERT works only in functions that return void.
inline sim::Disc MakeDisc(std::vector<std::uint32_t> lengths,
                          sim::GeneratedDiscLayout::Data data = sim::GeneratedDiscLayout::Data::None) {
    sim::GeneratedDiscLayout layout;
    layout.lengths = std::move(lengths);
    layout.data = data;
    auto disc = sim::MakeGeneratedDisc(layout);
    EXPECT_TRUE(disc) << disc.error;
    return *disc.value;
}

inline sim::Personality Quiet() {
    sim::Personality personality;
    personality.timing = false;
    return personality;
}

// An event sink that records what reaches it and may act from its handler.
class RecordingSink final : public TestEventSink {
public:
    // The arguments are copied out, so a test can read them after the event has returned. types[i]
    // and values[i] belong to the same argument, in rgvarg order, which in Automation is last
    // argument first.
    struct Call {
        DISPID member;
        std::vector<automation::VARTYPE> types;
        std::vector<automation::LONG> values;
    };

protected:
    HRESULT OnEvent(automation::DISPID member, automation::WORD, automation::DISPPARAMS* params) override {
        Call call{member, {}, {}};
        // The null test stands first, so an event without params is recorded with empty lists and
        // cArgs is not read.
        for (automation::UINT i = 0; params != nullptr && i < params->cArgs; ++i) {
            const automation::VARIANT& arg = params->rgvarg[i];
            call.types.push_back(arg.vt);
            // The variant is a union: a VT_I2 argument fills only iVal, and reading lVal there
            // could bring in stray upper bytes. Every other type is read as lVal, which suits
            // 32-bit integers.
            call.values.push_back(arg.vt == automation::VT_I2 ? arg.iVal : arg.lVal);
        }
        // Recorded before the handler runs, so the handler already finds this event in calls and
        // CountOf.
        calls.push_back(call);
        if (onEvent) {
            onEvent(member);
        }
        return automation::S_OK;
    }

public:
    int CountOf(DISPID member) const {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.member == member; }));
    }

    std::vector<Call> calls;
    std::function<void(DISPID)> onEvent;
    ULONG references = 0;
};

// Stands in for the automation object: counted references (the last
// Release deletes it), the core, and the core's event connection point.
class TestObject final : public automation::IConnectionPointContainer {
public:
    TestObject() : point(*this, DIID__IVantaro2Events) {
        core.SetEventPoint(&point);
        core.SetOwner(this);
        ++alive;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == automation::IID_IUnknown || iid == automation::IID_IConnectionPointContainer) {
            *object = static_cast<automation::IConnectionPointContainer*>(this);
            AddRef();
            return automation::S_OK;
        }
        *object = nullptr;
        return automation::E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // A local copy, because references_ is gone once the object has deleted itself.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT EnumConnectionPoints(automation::IEnumConnectionPoints**) override {
        return automation::E_NOTIMPL;
    }
    // The requested id is ignored: there is one point, and every caller gets it with a reference
    // of its own.
    HRESULT FindConnectionPoint(REFIID, automation::IConnectionPoint** out) override {
        *out = &point;
        point.AddRef();
        return automation::S_OK;
    }

    automation::DWORD Connect(RecordingSink& sink) {
        automation::DWORD cookie = 0;
        EXPECT_EQ(point.Advise(&sink, &cookie), automation::S_OK);
        return cookie;
    }

    // Lets a test see whether the last Release really deleted the object: up by one in the
    // constructor, down by one in the destructor.
    static inline int alive = 0;

    // Declared before the core, which disconnects the sinks when it goes.
    automation::ConnectionPoint point;
    ComponentCore core;

private:
    // Private, so an object can end only through Release and must live on the heap.
    ~TestObject() { --alive; }
    ULONG references_ = 1;
};

class ComponentTest : public ::testing::Test {
protected:
    ComponentTest() {
        platform::RegistryKey key = 0;
        auto& registry = tp.registry();
        registry.CreateKey(platform::RegistryRoot::LocalMachine, "Software\\Kest\\KestVantaro\\1.00", key);
        registry.SetValue(key, "Log", platform::StringValue("Normal"));
        registry.CloseKey(key);
    }
    // The object is released first, while tp still exists, and the device layer is reset only
    // after that.
    ~ComponentTest() override {
        ReleaseObject();
        device::ResetDeviceLayer();
    }

    // The default address is the same for each call, so a test with several drives passes a
    // different one for each. Keep the returned pointer to inspect the drive later, for example
    // with CommandCount.
    std::shared_ptr<sim::VirtualDrive> Attach(std::optional<sim::Disc> disc,
                                              sim::Personality personality = Quiet(), sim::Faults faults = {},
                                              platform::ScsiAddress address = {}) {
        auto drive = std::make_shared<sim::VirtualDrive>(std::move(disc), std::move(personality),
                                                         std::move(faults), address);
        EXPECT_NE(tp.devices().Attach(drive), 0);
        return drive;
    }

    // The object, created on first use (the host's one reference).
    TestObject& Object() {
        if (object_ == nullptr) {
            object_ = new TestObject;
        }
        return *object_;
    }
    // Core and State go through Object(), so using either creates the object when there is none.
    ComponentCore& Core() { return Object().core; }
    ComponentState& State() { return Core().state(); }

    void ReleaseObject() {
        if (object_ != nullptr) {
            // The pointer is cleared before Release runs, so nothing called during the deletion
            // finds the dying object through the fixture.
            std::exchange(object_, nullptr)->Release();
        }
    }
    // Hands the host's reference to someone else (a sink that will release it).
    TestObject* TakeObject() { return std::exchange(object_, nullptr); }

    // The log file's lines so far (CR LF separated).
    std::vector<std::string> Log() {
        // The log is flushed before the file is read. The pointer is tested directly because
        // Core() would create an object just to flush it.
        if (object_ != nullptr) {
            Core().LogFlush();
        }
        std::ifstream file(tp.directory() / "vantaro.log", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Text after the last CR LF is dropped as an unfinished line, and an empty line is kept:
        // a, CR LF, CR LF, b gives "a" and "".
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    std::size_t LogMark() { return Log().size(); }
    std::vector<std::string> LogSince(std::size_t mark) {
        auto lines = Log();
        // The min keeps the iterator in range: with a mark of 5 and only 3 lines the result is
        // empty.
        return std::vector<std::string>(
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())), lines.end());
    }
    static int Count(const std::vector<std::string>& lines, std::string_view line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // True when wanted appear in lines in this order (others may stand between).
    static bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
        auto at = lines.begin();
        for (const auto& line : wanted) {
            at = std::find(at, lines.end(), line);
            if (at == lines.end()) {
                return false;
            }
            // Steps past the match, so a line wanted twice must appear twice: wanted a, a in lines
            // a, b gives false.
            ++at;
        }
        return true;
    }

    static int CommandCount(const sim::VirtualDrive& drive, std::uint8_t opcode) {
        const auto log = drive.CommandLog();
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const sim::CommandRecord& r) { return r.opcode() == opcode; }));
    }

    platform::TestPlatform tp;

private:
    // Holds one reference; null before first use and after ReleaseObject or TakeObject.
    TestObject* object_ = nullptr;
};

} // namespace kv::component::testing
