// The drive-letter table behind Devices, shared by the host and the test
// platform: letters map to DriveBackend objects (real sg devices or virtual
// drives), handles to an opened letter. The CD-audio length service answers
// from the same table.
#pragma once
#include <map>
#include <mutex>

#include "platform/cd_audio.h"
#include "platform/devices.h"

namespace kv::platform {

class DeviceTable : public Devices {
public:
    // "C:\" is the fixed system drive; attached letters are CD-ROM drives;
    // any other root, or one that is not "X:" / "X:\", has no root dir.
    DriveType GetDriveType(std::string_view rootPath) override;
    // Accepts "\\.\X:" only. Unknown letter: kFileNotFound.
    DeviceHandle Open(std::string_view devicePath, DeviceAccess access, std::uint32_t& systemError) override;
    // Unknown handle: kInvalidHandle; drive detached since: kDeviceNotConnected.
    PassThroughResult PassThrough(DeviceHandle device, const PassThroughRequest& request) override;
    bool GetScsiAddress(DeviceHandle device, ScsiAddress& out, std::uint32_t& systemError) override;
    void Close(DeviceHandle device) override;
    // Letters run from D: to Z:.
    char Attach(std::shared_ptr<DriveBackend> drive, char letter = 0) override;
    void Detach(char letter) override;
    std::shared_ptr<DriveBackend> DriveAt(char letter) override;

    // Parses "X", "X:" or "X:\" (either case) into an upper-case letter; 0 if
    // it is none of these.
    static char LetterOf(std::string_view text);

private:
    struct OpenDevice {
        char letter = 0;
        std::shared_ptr<DriveBackend> drive;
    };
    // The drive still behind the handle's letter, or the error to answer.
    std::shared_ptr<DriveBackend> Resolve(DeviceHandle device, std::uint32_t& systemError);

    std::mutex mutex_;
    std::map<char, std::shared_ptr<DriveBackend>> drives_;
    std::map<DeviceHandle, OpenDevice> handles_;
    DeviceHandle nextHandle_ = 0x100;
};

// The CD-audio length service over a Devices table: "X:" opens the drive at
// that letter and each length comes from DriveBackend::TrackLength.
class DriveCdAudio : public CdAudio {
public:
    explicit DriveCdAudio(Devices& devices) : devices_(devices) {}
    CdAudioDevice Open(std::string_view driveText) override;
    bool TrackLength(CdAudioDevice device, int track, Msf& out) override;
    void Close(CdAudioDevice device) override;

private:
    Devices& devices_;
    std::mutex mutex_;
    std::map<CdAudioDevice, std::shared_ptr<DriveBackend>> open_;
    CdAudioDevice next_ = 1;
};

} // namespace kv::platform
