// The per-object record that every member of IVantaro2 reads and writes.
// Zero at construction (apart from what construction sets for the log);
// DriverOpen sets the defaults.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "core/fixed_text.h"
#include "core/refresh.h"
#include "core/stream_state.h"
#include "device/drive_list.h"
#include "device/toc_record.h"
#include "interface/vantaro2_types.h"
#include "platform/files.h"
#include "platform/timers.h"

namespace kv::component {

using DriveEntry = kv::device::DriveEntry;
using DriveList = kv::device::DriveList;

inline constexpr std::int16_t kMediaStateNoMedia = 2;
inline constexpr std::int16_t kMediaStateMediaIn = 3;

inline constexpr std::uint32_t kMciDeviceTypeCdAudio = 516;

struct MciOpenRecord {
    std::uint32_t deviceId = 0; // platform CD-audio device, 0 = none
    std::uint32_t deviceType = kMciDeviceTypeCdAudio;
    FixedText<3> elementName{}; // "X:"
};

inline constexpr std::size_t kCddbTextSize = 81;
inline constexpr std::size_t kTrackTitleSize = 255;

struct DiscInfo {
    std::array<FixedText<kTrackTitleSize>, kMaxTracks> trackTitles{};
    FixedText<kCddbTextSize> albumArtist{};
    FixedText<kCddbTextSize> albumTitle{};
    FixedText<kCddbTextSize> albumGenre{};
    std::int32_t cddbInfoValid = 0;

    void Clear() {
        for (auto& title : trackTitles) {
            title.fill('\0');
        }
        albumArtist.fill('\0');
        albumTitle.fill('\0');
        albumGenre.fill('\0');
        cddbInfoValid = 0;
    }
};

struct ComponentState {
    // Driver and device.
    std::uint8_t isOpen = 0;
    std::int32_t managerLoaded = 0;
    std::int32_t useExternalAspi = 0;
    DriveList driveList{};
    std::int32_t driveCount = 0;
    std::int32_t driveIndex = 0;
    FixedText<1024> driveName{};
    std::int32_t noAutoMediaCheck = 0;
    std::int32_t readType = CDRT_ANY;
    std::int32_t cdHandle = 0;

    // Media monitor. The monitor's own handle on the drive, held only while
    // cdHandle is 0 after a refresh that found no disc, so that an inserted
    // disc is still noticed while the members see no handle.
    std::int32_t monitorHandle = 0;
    platform::TimerId timerId = 0;
    std::int32_t timerEventId = 0;
    std::int16_t mediaState = 0;
    std::int16_t mediaChangePending = 0;

    // Disc.
    device::TocRecord toc{};
    std::int32_t trackCount = 0;
    std::int32_t trackIndex = 0;
    std::int32_t discTypeCode = 0;
    TrackTable trackTable{};
    std::int32_t mciOpen = 0;
    MciOpenRecord mciOpenRecord{};

    // Grab settings.
    std::int32_t driveSpeed = 0;
    std::int32_t spinUpTime = 0;
    std::int32_t lockTrayDuringGrab = 0;
    std::int32_t grabModePreset = 0;
    std::int16_t framesPerRead = 0;
    std::uint8_t overlapFrames = 0;
    std::uint8_t jitterFrames = 0;
    std::int16_t readMode = 0;
    std::int32_t onErrorAction = 0;
    std::int32_t onErrorRetries = 0;
    std::int32_t safeMode = 0;
    std::int32_t safeModeGrabTime = 0;
    std::int32_t safeModeCoolDownTime = 0;

    // Status, errors and log.
    std::int32_t operationInProgress = 0;
    std::int32_t lastError = NOERRORS;
    std::int16_t logLevel = 0;
    std::unique_ptr<platform::File> logFile;
    FixedText<256> logNumberText{};

    // Metadata: copies of the CDDB client's settings and the disc texts.
    FixedText<kCddbTextSize> cddbServerAddress{};
    FixedText<kCddbTextSize> cddbCgiScript{};
    FixedText<kCddbTextSize> cddbAgentName{};
    FixedText<kCddbTextSize> cddbUserEmail{};
    std::int32_t cddbHttpPort = 0;
    std::int32_t cddbStoreResults = 0;
    std::int32_t cddbTimeOut = 0;
    std::int32_t cddbOnlineAttempt = 0;
    DiscInfo discInfo{};

    // Streaming and grab state, owned by the extraction members.
    StreamState stream{};
};

} // namespace kv::component
