// The test bed of the extraction members: the test platform with one virtual
// drive, a component core opened and refreshed on it, and an event sink whose
// handlers the tests script (they may call members back, as hosts do).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/connection.h"
#include "core/component_core.h"
#include "core/refresh.h"
#include "device/device_state.h"
#include "device/scsi_manager.h"
#include "interface/vantaro2_ids.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"
#include "tests/component/test_event_sink.h"

namespace kv::extract::testing {

inline constexpr std::int32_t kSector = 2352;

// Counts the events fired and runs a handler per event.
class EventSink final : public component::testing::SelfContainedEventSink {
public:
    std::function<void(std::int32_t)> onGrabBlock;
    std::function<void(std::int32_t)> onEndReadTrack;
    std::function<void()> onGrabRetry;
    std::vector<std::int32_t> grabBlocks;
    std::vector<std::int32_t> endReadTracks;
    int grabRetries = 0;

protected:
    automation::HRESULT OnEvent(automation::DISPID member, automation::WORD,
                                automation::DISPPARAMS* params) override {
        switch (member) {
        case 1: {
            EXPECT_EQ(params->cArgs, 1u);
            EXPECT_EQ(params->rgvarg[0].vt, automation::VT_I4);
            const std::int32_t percent = params->rgvarg[0].lVal;
            grabBlocks.push_back(percent);
            if (onGrabBlock) {
                onGrabBlock(percent);
            }
            break;
        }
        case 2: {
            EXPECT_EQ(params->cArgs, 1u);
            EXPECT_EQ(params->rgvarg[0].vt, automation::VT_I2);
            const std::int32_t result = params->rgvarg[0].iVal;
            endReadTracks.push_back(result);
            if (onEndReadTrack) {
                onEndReadTrack(result);
            }
            break;
        }
        case 4:
            ++grabRetries;
            if (onGrabRetry) {
                onGrabRetry();
            }
            break;
        default:
            break;
        }
        return automation::S_OK;
    }
};

struct DriveSetup {
    std::vector<std::uint32_t> lengths{1000, 1000};
    sim::Faults faults{};
    sim::Personality personality = [] {
        sim::Personality p;
        p.timing = false;
        return p;
    }();
    std::vector<sim::SectorRange> silence{};
    std::vector<sim::RepeatPassage> repeats{};
    // Read through the external ASPI library instead of the built-in
    // pass-through manager. Both report a drive's CHECK CONDITION as a
    // failed request, so unreadable sectors fail under either.
    bool externalAspi = false;
    // A fixed read type spares the detection's test reads after each reload.
    std::int32_t readType = 0;
    // The disc's first track number (the others follow it).
    int firstTrack = 1;
    // A disc of its own (a CUE/BIN image, say) in place of the generated one;
    // lengths must then name its tracks' lengths.
    std::optional<sim::Disc> image{};
};

// The audio reads (of any kind) the drive was sent: first sector, sectors.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> AudioReads(const sim::VirtualDrive& drive) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    for (const auto& record : drive.CommandLog()) {
        if (record.opcode() != 0xBE && record.opcode() != 0x28 && record.opcode() != 0xD8 &&
            record.opcode() != 0xD4) {
            continue;
        }
        const std::uint32_t start = std::uint32_t{record.cdb[2]} << 24 | std::uint32_t{record.cdb[3]} << 16 |
                                    std::uint32_t{record.cdb[4]} << 8 | record.cdb[5];
        const std::uint32_t frames = record.opcode() == 0xD8 ? record.cdb[9] : record.cdb[8];
        reads.emplace_back(start, frames);
    }
    return reads;
}

// Reads covering lba that the drive was sent.
inline int ReadsTouching(const sim::VirtualDrive& drive, std::uint32_t lba) {
    int count = 0;
    for (const auto& [start, frames] : AudioReads(drive)) {
        if (lba >= start && lba < start + frames) {
            ++count;
        }
    }
    return count;
}

// The SCSI manager a parameterised test reads through.
enum class Manager { PassThrough, Aspi };
inline std::string ManagerName(const ::testing::TestParamInfo<Manager>& info) {
    return info.param == Manager::Aspi ? "Aspi" : "PassThrough";
}
inline void PrintTo(Manager manager, std::ostream* out) {
    *out << (manager == Manager::Aspi ? "ASPI library" : "pass-through manager");
}

class ExtractTest : public ::testing::Test {
protected:
    ~ExtractTest() override { TearDownDrive(); }

    // Closes the component and forgets the drive, so a test may Start again.
    void TearDownDrive() {
        if (core_) {
            core_->state().operationInProgress = 0;
            core_->state().stream = {};
            core_->SetEventPoint(nullptr);
            core_.reset();
        }
        point_.reset();
        device::ResetDeviceLayer();
        if (drive) {
            for (char letter = 'D'; letter <= 'Z'; ++letter) {
                if (tp.devices().DriveAt(letter) == drive) {
                    tp.devices().Detach(letter);
                }
            }
            drive.reset();
        }
        sink.grabBlocks.clear();
        sink.endReadTracks.clear();
        sink.grabRetries = 0;
    }

    // Attaches the drive, opens the component and reads the disc.
    void Start(const DriveSetup& setup = {}) {
        if (setup.image) {
            disc = *setup.image;
        } else {
            sim::GeneratedDiscLayout layout;
            layout.lengths = setup.lengths;
            layout.silence = setup.silence;
            layout.repeats = setup.repeats;
            auto made = sim::MakeGeneratedDisc(layout);
            ASSERT_TRUE(made) << made.error;
            disc = *made.value;
            for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
                disc.tracks[i].number = setup.firstTrack + static_cast<int>(i);
            }
        }
        drive = std::make_shared<sim::VirtualDrive>(disc, setup.personality, setup.faults);
        ASSERT_NE(tp.devices().Attach(drive), 0);
        platform::RegistryKey key = 0;
        ASSERT_EQ(tp.registry().CreateKey(platform::RegistryRoot::LocalMachine,
                                          "Software\\Kest\\KestVantaro\\1.00", key),
                  platform::RegistryStatus::Ok);
        const std::string level = "Normal";
        platform::RegistryValue value;
        value.data.assign(level.begin(), level.end());
        value.data.push_back(0);
        tp.registry().SetValue(key, "Log", value);
        tp.registry().CloseKey(key);
        core_ = std::make_unique<component::ComponentCore>();
        point_ = std::make_unique<automation::ConnectionPoint>(sink, component::DIID__IVantaro2Events);
        automation::DWORD cookie = 0;
        ASSERT_EQ(point_->Advise(static_cast<automation::IDispatch*>(&sink), &cookie), automation::S_OK);
        core_->SetEventPoint(point_.get());
        core_->DriverOpen();
        ASSERT_EQ(component::RefreshCD(*core_), 0);
        ASSERT_EQ(core_->state().trackCount, static_cast<std::int32_t>(setup.lengths.size()));
        state().readType = setup.readType;
        if (setup.externalAspi) {
            state().useExternalAspi = 1; // taken up by the next manager load
        }
        // Settings as the tests want them unless they say otherwise.
        state().safeMode = 0;
        state().spinUpTime = 0;
    }

    component::ComponentCore& core() { return *core_; }
    component::ComponentState& state() { return core_->state(); }

    // The disc's audio bytes of [first, first + sectors) moved by shiftBytes.
    std::vector<std::uint8_t> DiscBytes(std::uint32_t first, std::uint32_t sectors,
                                        std::int64_t shiftBytes = 0) {
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(sectors + 2) * kSector, 0);
        const std::int64_t from = std::int64_t{first} * kSector + shiftBytes;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(sectors) * kSector, 0);
        std::array<std::uint8_t, 2352> sector{};
        for (std::size_t i = 0; i < out.size();) {
            const std::int64_t at = from + static_cast<std::int64_t>(i);
            if (at < 0 || at >= std::int64_t{disc.leadOut} * kSector) {
                ++i;
                continue;
            }
            const auto lba = static_cast<std::uint32_t>(at / kSector);
            disc.content->ReadSector(lba, sector);
            const auto within = static_cast<std::size_t>(at % kSector);
            const std::size_t take = std::min(out.size() - i, sector.size() - within);
            std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(within), take,
                        out.begin() + static_cast<std::ptrdiff_t>(i));
            i += take;
        }
        return out;
    }

    std::vector<std::uint8_t> ReadFile(const std::string& name) {
        std::ifstream in(tp.directory() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The component log so far, line by line.
    std::vector<std::string> LogLines() {
        core_->LogFlush();
        std::ifstream in(tp.directory() / "vantaro.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return lines;
    }
    // Lines from the last one equal to `from` onwards.
    std::vector<std::string> LogLinesFrom(const std::string& from) {
        auto lines = LogLines();
        auto at = std::find(lines.rbegin(), lines.rend(), from);
        if (at == lines.rend()) {
            return {};
        }
        return {std::prev(at.base()), lines.end()};
    }

    // Commands the drive received with this opcode.
    std::vector<sim::CommandRecord> Commands(std::uint8_t opcode) {
        std::vector<sim::CommandRecord> out;
        for (const auto& record : drive->CommandLog()) {
            if (record.opcode() == opcode) {
                out.push_back(record);
            }
        }
        return out;
    }

    platform::TestPlatform tp;
    EventSink sink;
    sim::Disc disc;
    std::shared_ptr<sim::VirtualDrive> drive;

private:
    std::unique_ptr<component::ComponentCore> core_;
    std::unique_ptr<automation::ConnectionPoint> point_;
};

} // namespace kv::extract::testing
