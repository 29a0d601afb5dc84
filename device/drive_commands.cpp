#include "device/drive_commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "device/aspi.h"
#include "device/completion.h"
#include "device/device_state.h"

namespace kv::device {
namespace {

constexpr std::size_t kTrackInfoLength = 28;
// The TOC also carries an entry for the lead-out, which is not a track, hence one less than its
// capacity.
constexpr std::int32_t kMaxTracks = static_cast<std::int32_t>(kMaxTocEntries) - 1;

struct TrackInfo {
    std::uint8_t session = 0;
    std::uint8_t trackMode = 0;
    std::uint8_t dataMode = 0;
};

// Fixed-format sense with the ILLEGAL REQUEST key.
bool SenseKeyIs(const std::array<std::uint8_t, SENSE_LEN>& sense, std::uint8_t key) {
    return (sense[0] & 0x7E) == 0x70 && (sense[2] & 0x0F) == key;
}

bool RefusedAsIllegal(const std::array<std::uint8_t, SENSE_LEN>& sense) {
    constexpr std::uint8_t kIllegalRequest = 0x05;
    return SenseKeyIs(sense, kIllegalRequest);
}

// A UNIT ATTENTION (the disc changed) answers whatever command comes first,
// so it says nothing of whether the drive takes the form.
bool UnitAttention(const std::array<std::uint8_t, SENSE_LEN>& sense) {
    constexpr std::uint8_t kUnitAttention = 0x06;
    return SenseKeyIs(sense, kUnitAttention);
}

} // namespace

std::int32_t ReadToc(CdHandle handle, TocRecord& toc) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    ScsiRequest request = RequestFor(*record, SRB_DIR_IN, BuildReadToc(record->tocMsf != 0),
                                     reinterpret_cast<std::uint8_t*>(&toc), sizeof(TocRecord));
    // Bytes a short answer does not deliver read as zero, never as an
    // earlier disc's entries.
    request.zeroedBuffer = true;
    return ExecuteScsiRequest(request);
}

std::int32_t SetCdSpeed(CdHandle handle, std::int32_t kilobytesPerSecond) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    // Higher bits are dropped, not clamped: 70000 becomes 4464, while kMaxCdSpeed (44885) fits
    // unchanged.
    const auto speed = static_cast<std::uint16_t>(kilobytesPerSecond & 0xFFFF);
    return ExecuteScsiRequest(RequestFor(*record, SRB_DIR_OUT, BuildSetCdSpeed(speed)));
}

std::int32_t LockMedium(CdHandle handle, std::int32_t lock) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    return ExecuteScsiRequest(
        RequestFor(*record, SRB_DIR_OUT, BuildLockMedium(lock != 0, TrailerByte(record->readType))));
}

std::int32_t PauseAudio(CdHandle handle, std::int32_t pause) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    // Flags of 0 mean no data direction, as the command moves no data.
    return ExecuteScsiRequest(RequestFor(*record, 0, BuildPauseResume(pause != 0)));
}

std::int32_t StartStopUnit(CdHandle handle, std::int32_t loadEject, std::int32_t start) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    return ExecuteScsiRequest(RequestFor(
        *record, 0, BuildStartStopUnit(loadEject != 0, start != 0, TrailerByte(record->readType))));
}

std::int32_t TestUnitReady(CdHandle handle) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    std::array<std::uint8_t, SENSE_LEN> sense{};
    ScsiRequest first = RequestFor(*record, SRB_DIR_IN, BuildTestUnitReady12());
    first.sense = sense.data();
    if (SendScsiRequest(first) == SS_COMP) {
        return SS_COMP;
    }
    // A unit attention is an "ask again": the second form's answer decides.
    const bool firstRefused = RefusedAsIllegal(sense) || UnitAttention(sense);
    sense.fill(0);
    ScsiRequest second = RequestFor(*record, SRB_DIR_IN, BuildTestUnitReady10());
    second.sense = sense.data();
    const std::uint8_t status = SendScsiRequest(second);
    // Both forms set bits the standard reserves; a drive that refuses them
    // for that would read as empty for ever, so it gets the standard form.
    if (status == SS_COMP || !firstRefused || !RefusedAsIllegal(sense)) {
        return status;
    }
    return SendScsiRequest(RequestFor(*record, SRB_DIR_IN, BuildTestUnitReady6()));
}

std::int32_t GetDiscType(CdHandle handle, std::int32_t trackCount, std::int32_t firstTrack) {
    const CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr || trackCount < 1) {
        return kDiscUnrecognized;
    }
    // The count comes from the drive's TOC; a disc holds 99 tracks at most.
    const std::int32_t count = std::min(trackCount, kMaxTracks);
    // Entries start zeroed and stay so for tracks the loop below does not reach.
    std::vector<TrackInfo> tracks(static_cast<std::size_t>(count));
    for (std::int32_t t = 1; t <= count; ++t) {
        // The disc's own numbers: a disc numbered 5 to 7 has no track 1.
        const auto number = static_cast<std::uint32_t>(firstTrack + t - 1);
        std::array<std::uint8_t, kTrackInfoLength> answer{};
        ScsiRequest request =
            RequestFor(*record, SRB_DIR_IN, BuildReadTrackInformation(number, TrailerByte(record->readType)),
                       answer.data(), kTrackInfoLength);
        // The first failure ends the queries, but the tracks already read still take part in the
        // classification.
        if (SendScsiRequest(request) != SS_COMP) {
            break;
        }
        // Bytes a short answer did not deliver stay zero.
        TrackInfo& info = tracks[static_cast<std::size_t>(t - 1)];
        info.session = answer[3];
        // The low nibble of byte 5 holds the track's control bits, among them the data-track bit
        // tested below; the low nibble of byte 6 holds the data mode.
        info.trackMode = answer[5] & 0x0F;
        info.dataMode = answer[6] & 0x0F;
    }

    int maxSession = 0;
    int audio = 0;
    int audioData12 = 0;
    int mode1 = 0;
    int mode2 = 0;
    for (const TrackInfo& info : tracks) {
        maxSession = std::max<int>(maxSession, info.session);
        // An entry left at zero has no data bit and is therefore tallied as audio. A data track
        // with a data mode other than 1 or 2 is tallied nowhere.
        if ((info.trackMode & kControlDataTrack) == 0) {
            ++audio;
            if (info.dataMode == 1 || info.dataMode == 2) {
                ++audioData12;
            }
        } else if (info.dataMode == 1) {
            ++mode1;
        } else if (info.dataMode == 2) {
            ++mode2;
        }
    }
    if (maxSession == 1) {
        // Every track must be audio here. With three tracks, two audio and one mode 1, audio is 2
        // against a count of 3, and the disc is reported as Yellow Book.
        if (audio == count) {
            return kDiscRedBook;
        }
        return mode1 != 0 || mode2 != 0 ? kDiscYellowBook : kDiscUnrecognized;
    }
    if (maxSession >= 2) {
        if (audio != 0 && audioData12 != 0) {
            return kDiscBlueBook;
        }
        return audio != 0 || mode1 != 0 || mode2 != 0 ? kDiscOrangeBook : kDiscUnrecognized;
    }
    return audio != 0 || mode1 != 0 || mode2 != 0 ? kDiscOrangeBook : kDiscUnrecognized;
}

} // namespace kv::device
