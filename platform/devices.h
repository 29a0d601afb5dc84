// Drive letters, device handles, SCSI pass-through and SCSI address requests.
//
// Every path to a drive ends in PassThrough(): one command block, a direction,
// a buffer and a time-out in; OS status, SCSI status, sense and residual out.
// Whether a real sg device or a virtual drive answers is invisible above.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

enum class DriveType : std::uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// System error codes the callers distinguish.
namespace syserr {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kSemTimeout = 121;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kMediaChanged = 1110;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
} // namespace syserr

enum class DataDirection : std::uint8_t { Out = 0, In = 1, None = 2 };

enum class DeviceAccess : std::uint8_t { ReadOnly, ReadWrite };

using DeviceHandle = std::int32_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

struct ScsiAddress {
    std::uint8_t portNumber = 0;
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
};

struct PassThroughRequest {
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    void* data = nullptr; // caller's buffer, dataLength bytes
    std::uint32_t dataLength = 0;
    std::uint32_t timeoutSeconds = 5;
};

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

struct PassThroughResult {
    bool osSuccess = false;        // the request reached the drive and came back
    std::uint32_t systemError = 0; // when !osSuccess
    std::uint8_t scsiStatus = 0;   // when osSuccess
    std::uint8_t senseLength = 0;
    std::array<std::uint8_t, 32> sense{};
    std::uint32_t residual = 0; // bytes of dataLength not transferred
};

// Minutes/seconds/frames of one track as the CD-audio service reports it.
struct Msf {
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t frames = 0;
};

// One drive behind a letter: a real sg device or a virtual drive.
class DriveBackend {
public:
    virtual ~DriveBackend() = default;
    virtual ScsiAddress Address() const = 0;
    // Opening may fail (system error) e.g. for a drive that refuses read-write.
    virtual std::uint32_t Open(DeviceAccess access) = 0;
    virtual PassThroughResult Execute(const PassThroughRequest& request) = 0;
    // CD-audio length of a track (1-based), as the audio device would report.
    virtual std::optional<Msf> TrackLength(int track) = 0;
};

class Devices {
public:
    virtual ~Devices() = default;
    // rootPath like "D:\".
    virtual DriveType GetDriveType(std::string_view rootPath) = 0;
    // devicePath like "\\.\D:". Returns kInvalidDevice and sets error.
    virtual DeviceHandle Open(std::string_view devicePath, DeviceAccess access,
                              std::uint32_t& systemError) = 0;
    virtual PassThroughResult PassThrough(DeviceHandle device, const PassThroughRequest& request) = 0;
    virtual bool GetScsiAddress(DeviceHandle device, ScsiAddress& out, std::uint32_t& systemError) = 0;
    virtual void Close(DeviceHandle device) = 0;

    // Registration point: attaches a drive at the next free letter from D:
    // (or the given letter) and returns the letter, 0 when none is free.
    virtual char Attach(std::shared_ptr<DriveBackend> drive, char letter = 0) = 0;
    virtual void Detach(char letter) = 0;
    virtual std::shared_ptr<DriveBackend> DriveAt(char letter) = 0;
};

// Virtual drives named by the host configuration. KV_DRIVES holds drive
// specs separated by ';'; the host composition hands each one to the factory
// installed here (the simulator installs it) and attaches what comes back at
// the next free letter after the /dev/sr* devices. A factory installed after
// the host device table was built gets the specs at once. The factory is
// shown the table the drive will join (to choose a free SCSI address). On
// failure it returns nullptr and says why in error.
using VirtualDriveFactory =
    std::function<std::shared_ptr<DriveBackend>(std::string_view spec, Devices& joining, std::string& error)>;
void SetVirtualDriveFactory(VirtualDriveFactory factory);

} // namespace kv::platform
