#include "core/refresh.h"

#include <algorithm>
#include <limits>

#include "automation/types.h"
#include "core/component_core.h"
#include "core/media_monitor.h"
#include "device/cd_handle.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "platform/cd_sector.h"

namespace kv::component {
namespace {

constexpr std::uint32_t kTocRetryPauseMs = 120;
using platform::kSamplesPerSector;
using platform::kSectorsPerSecond;
// Below 5 seconds the CD-audio length is taken for a wrong answer.
constexpr std::int32_t kMinMciSectors = 375;

Hresult Finish(ComponentCore& core) {
    core.ArmMediaTimer();
    core.CheckManager();
    core.LogBlank();
    core.LogText("\tMethod RefreshCD complete. Current State: MEDIA IN");
    core.LogText(kLogRule);
    core.LogFlush();
    return automation::S_OK;
}

// The CD-audio device's length of the last track replaces the TOC's, which
// is wrong on discs without (or with a wrong) lead-out. The frames count:
// dropping them would cut up to 74 sectors off the end of the disc.
// The largest address a disc can hold is MSF 99:59:74: a track that a
// damaged TOC or length answer stretches further would have the readers walk
// hundreds of thousands of sectors that cannot exist.
constexpr std::int64_t kDiscEndSector = (99 * 60 + 59) * std::int64_t{kSectorsPerSecond} + 74 + 1 - 150;

std::int32_t BoundedToDisc(std::uint32_t firstSector, std::int32_t sectorCount) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(sectorCount, kDiscEndSector - std::int64_t{firstSector}));
}

void CheckLastTrack(ComponentCore& core) {
    ComponentState& s = core.state();
    TrackEntry& last = s.trackTable.entries[static_cast<std::size_t>(s.trackCount - 1)];
    const std::int32_t tocLength = last.sectorCount;
    core.LogTextNumber("Last Track Byte:", tocLength);
    core.LogText("Check for last track size, if there No or wrong Lead-out.");
    core.LoadMci();
    platform::CdAudio* cdAudio = core.platform().cdAudio;
    if (s.mciOpen == 1 && cdAudio != nullptr) {
        platform::Msf length;
        if (cdAudio->TrackLength(s.mciOpenRecord.deviceId, last.discTrackNumber, length)) {
            const std::int64_t sectors =
                (std::int64_t{length.minutes} * 60 + length.seconds) * kSectorsPerSecond + length.frames;
            last.sectorCount = static_cast<std::int32_t>(
                std::min<std::int64_t>(sectors, std::numeric_limits<std::int32_t>::max()));
        }
    }
    core.UnloadMci();
    core.LogTextNumber("Last Track Byte(MCI):", last.sectorCount);
    if (last.sectorCount < kMinMciSectors) {
        core.LogText("Return to real last Track Byte");
        last.sectorCount = tocLength;
    }
    last.sectorCount = BoundedToDisc(last.firstSector, last.sectorCount);
}

const TrackEntry* CurrentTrack(const ComponentState& s) {
    if (s.trackCount <= 0 || s.trackIndex < 0 || s.trackIndex >= static_cast<std::int32_t>(kMaxTracks)) {
        return nullptr;
    }
    return &s.trackTable.entries[static_cast<std::size_t>(s.trackIndex)];
}

MemberEntry QuietGet() {
    return MemberEntry{{}, std::nullopt, EntryOrder::LogResetOpen, true, InProgressTest::None};
}

} // namespace

std::int32_t BuildTrackTable(const device::TocRecord& toc, TrackTable& table) {
    table.Clear();
    // The header's first and last track numbers count the descriptors before
    // the lead-out (a disc may start at any number). They come from the
    // drive: each kept track needs the descriptor after it, so at most 99 are
    // walked, and a last number below the first describes no track at all.
    std::size_t described =
        toc.lastTrack < toc.firstTrack ? 0 : std::size_t{toc.lastTrack} - toc.firstTrack + 1;
    described = std::min(described, device::kMaxTocEntries - 1);
    std::int32_t kept = 0;
    for (std::size_t k = 0; k < described; ++k) {
        const device::TocEntry& entry = toc.entries[k];
        if (entry.IsData()) {
            continue;
        }
        TrackEntry& track = table.entries[static_cast<std::size_t>(kept)];
        track.firstSector = entry.Lba();
        track.sectorCount = BoundedToDisc(track.firstSector,
                                          static_cast<std::int32_t>(toc.entries[k + 1].Lba() - entry.Lba()));
        track.discTrackNumber = entry.trackNumber;
        ++kept;
    }
    return kept;
}

std::int32_t TrackDurationMs(std::int32_t sectorCount) {
    // sectors x 588 x 1000 / 44100, to the nearest ms, halves up.
    const std::int64_t numerator = std::int64_t{sectorCount} * kSamplesPerSector * 1000;
    return static_cast<std::int32_t>((numerator * 2 + 44100) / (2 * 44100));
}

Hresult RefreshCD(ComponentCore& core) {
    ComponentState& s = core.state();
    core.LogFlush();
    core.LogText(kLogRule);
    core.LogText("Method RefreshCD:");
    core.LogBlank();
    // RefreshCD is what ends a pending media change, so it doesn't refuse one.
    const MemberEntry entry{
        {}, std::nullopt, EntryOrder::LogResetOpen, false, InProgressTest::BusyAfterPending};
    if (auto refused = core.EnterMember(entry)) {
        return *refused;
    }

    core.StopMediaTimer();
    core.UnloadScsiManager();
    core.platform().clock->Sleep(kManagerReloadPauseMs);
    core.LoadScsiManager();
    s.lastError = NOERRORS;
    if (s.managerLoaded == 0) {
        core.LogText("No SCSI Manager Activated (ASPI or NTSPTI)!");
        ArmMediaTimer(core, TimerRequest::Once);
        return core.ReportError(ASPIDRIVER);
    }

    s.trackTable.Clear();
    s.mediaChangePending = 0;
    core.LogText("Refresh CD Handle");
    core.ReleaseCdHandle();
    core.CreateCdHandle();
    if (s.cdHandle == 0) {
        s.discInfo.cddbInfoValid = 0;
        s.mediaState = kMediaStateNoMedia;
        core.LogText("Error! Null CD Handle -- probably no disk. Current State: NOMEDIA.");
        core.ArmMediaTimer();
        return core.ReportError(INVALIDOPERATION);
    }

    core.LogText("Read CD TOC Structure");
    s.toc = device::TocRecord{};
    device::SetHandleParameter(s.cdHandle, device::kParamTocMsf, 0);
    core.CheckManager();
    bool read = device::ReadToc(s.cdHandle, s.toc) == device::kResultOk;
    if (!read) {
        core.LogText("Try Read TOC once again");
        core.platform().clock->Sleep(kTocRetryPauseMs);
        core.CheckManager();
        read = device::ReadToc(s.cdHandle, s.toc) == device::kResultOk;
    }
    if (!read) {
        core.ReleaseCdHandle();
        s.trackIndex = 0;
        s.trackCount = 0;
        s.discInfo.cddbInfoValid = 0;
        s.mediaState = kMediaStateNoMedia;
        core.UnloadScsiManager();
        core.platform().clock->Sleep(kManagerReloadPauseMs);
        core.LoadScsiManager();
        // The members see no handle, as after any refresh without a disc;
        // the monitor keeps one of its own so that a disc put in later is
        // still noticed.
        core.CreateMonitorHandle();
        core.LogText("Error! Can't read TOC -- probably no disk. Current State: NOMEDIA.");
        core.ArmMediaTimer();
        return automation::S_OK;
    }

    s.trackIndex = 0;
    const std::int32_t lastTrack = s.toc.lastTrack;
    core.LogTextNumber("Read TOC Successfull. Track Count:", lastTrack);
    if (lastTrack != 0) {
        s.mediaState = kMediaStateMediaIn;
    }
    const std::int32_t described = lastTrack < s.toc.firstTrack ? 0 : lastTrack - s.toc.firstTrack + 1;
    s.discTypeCode = device::GetDiscType(s.cdHandle, described, s.toc.firstTrack);

    core.LogText("Check for data tracks interleaved with audio tracks");
    s.trackCount = BuildTrackTable(s.toc, s.trackTable);
    core.LogTextNumber("Result Track Count:", s.trackCount);
    // A disc without audio tracks has no last track to check.
    if (s.trackCount > 0) {
        CheckLastTrack(core);
    }
    return Finish(core);
}

Hresult GetTrackNum(ComponentCore& core, std::int32_t& value) {
    const MemberEntry entry{"GetTrarckNum Property", std::nullopt, EntryOrder::LogResetOpen, true,
                            InProgressTest::None};
    if (auto refused = core.EnterMember(entry)) {
        return *refused;
    }
    value = core.state().trackIndex + 1;
    core.LogTextNumber("Track Num is:", value);
    core.LogText("GetTrackNum Property end");
    core.LogBlank();
    return automation::S_OK;
}

Hresult PutTrackNum(ComponentCore& core, std::int32_t value) {
    const MemberEntry entry{"PutTrackNum Property. Parameter: ", value, EntryOrder::LogOpenReset, true,
                            InProgressTest::BusyAfterPending};
    if (auto refused = core.EnterMember(entry)) {
        return *refused;
    }
    ComponentState& s = core.state();
    if (value > s.trackCount) {
        value = s.trackCount;
    }
    if (value < 1) {
        value = 1;
    }
    s.trackIndex = value - 1;
    core.LogTextNumber("Track Num is:", value);
    core.LogText("PutTrackNum Property end.");
    core.LogBlank();
    return automation::S_OK;
}

Hresult GetTrackCount(ComponentCore& core, std::int32_t& value) {
    const MemberEntry entry{"GetTrackCount Property", std::nullopt, EntryOrder::LogResetOpen, true,
                            InProgressTest::None};
    if (auto refused = core.EnterMember(entry)) {
        return *refused;
    }
    value = core.state().trackCount;
    core.LogTextNumber("Track Count is", value);
    core.LogText("GetTrackCount Property end.");
    core.LogBlank();
    return automation::S_OK;
}

Hresult GetTrackDuration(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(QuietGet())) {
        return *refused;
    }
    const TrackEntry* track = CurrentTrack(core.state());
    value = track == nullptr ? 0 : TrackDurationMs(track->sectorCount);
    return automation::S_OK;
}

Hresult GetTrackSamples(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(QuietGet())) {
        return *refused;
    }
    const TrackEntry* track = CurrentTrack(core.state());
    value = track == nullptr
                ? 0
                : static_cast<std::int32_t>(std::int64_t{track->sectorCount} * kSamplesPerSector);
    return automation::S_OK;
}

Hresult Eject(ComponentCore& core) {
    // Eject makes its own tests, in its own order, after the open.
    const MemberEntry entry{"Eject Disk", std::nullopt, EntryOrder::LogResetOpen, false,
                            InProgressTest::None};
    if (auto refused = core.EnterMember(entry)) {
        return *refused;
    }
    ComponentState& s = core.state();
    std::int32_t refusal = NOERRORS;
    if (s.managerLoaded == 0) {
        refusal = ASPIDRIVER;
    } else if (s.cdHandle == 0 || s.operationInProgress == 1) {
        refusal = INVALIDOPERATION;
    } else if (s.mediaChangePending == 1) {
        refusal = BUSY;
    }
    if (refusal != NOERRORS) {
        core.LogFlush();
        return core.ReportError(refusal);
    }
    s.lastError = NOERRORS;
    // The answers don't matter: a drive without a lock or a tray motor still
    // counts as ejected.
    device::LockMedium(s.cdHandle, 0);
    device::StartStopUnit(s.cdHandle, 1, 0);
    core.LogFlush();
    return automation::S_OK;
}

} // namespace kv::component
