/*
 * Maps upper-case drive letters to shared drive objects, and numeric handles to the letter and
 * drive they were opened on. Open turns a device path into a handle; PassThrough and
 * GetScsiAddress then go through Resolve, which checks that the same drive still sits at that
 * letter before they call it. DriveCdAudio keeps a separate table of device numbers and looks the
 * drive up just once, on opening. Each table has its own mutex, which is released before a drive's
 * methods are called, so a slow drive does not hold up lookups of the others.
 */
#include "platform/linux/device_table.h"

#include <cctype>

namespace kv::platform {

char DeviceTable::LetterOf(std::string_view text) {
    // The empty test must come first, as text[0] is read right after it. "e:\" passes all three
    // checks and gives 'E'; "e/" fails the colon check and "e:\x" the length check.
    if (text.empty() || text.size() > 3 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return 0;
    }
    if (text.size() >= 2 && text[1] != ':') {
        return 0;
    }
    if (text.size() == 3 && text[2] != '\\') {
        return 0;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

DriveType DeviceTable::GetDriveType(std::string_view rootPath) {
    // A bare letter is not a root path.
    const char letter = rootPath.size() >= 2 ? LetterOf(rootPath) : char{0};
    if (letter == 0) {
        return DriveType::NoRootDir;
    }
    std::lock_guard lock(mutex_);
    if (drives_.count(letter) != 0) {
        return DriveType::CdRom;
    }
    // C is answered here without an entry in drives_; Attach refuses letters below D, so the two
    // cases cannot overlap.
    return letter == 'C' ? DriveType::Fixed : DriveType::NoRootDir;
}

DeviceHandle DeviceTable::Open(std::string_view devicePath, DeviceAccess access, std::uint32_t& systemError) {
    constexpr std::string_view kPrefix = "\\\\.\\";
    // The length must be exact: the four prefix characters plus two. So LetterOf sees "E:" here,
    // and neither a bare letter nor a root path with a trailing backslash gets through.
    if (devicePath.size() != kPrefix.size() + 2 || devicePath.substr(0, kPrefix.size()) != kPrefix) {
        systemError = syserr::kFileNotFound;
        return kInvalidDevice;
    }
    const char letter = LetterOf(devicePath.substr(kPrefix.size()));
    std::shared_ptr<DriveBackend> drive;
    {
        std::lock_guard lock(mutex_);
        auto it = letter != 0 ? drives_.find(letter) : drives_.end();
        if (it == drives_.end()) {
            systemError = syserr::kFileNotFound;
            return kInvalidDevice;
        }
        drive = it->second;
    }
    // The drive may take its time (or take a lock of its own): open unlocked.
    const std::uint32_t error = drive->Open(access);
    if (error != syserr::kSuccess) {
        systemError = error;
        return kInvalidDevice;
    }
    std::lock_guard lock(mutex_);
    // The drive may have been detached while it was opening. The handle is still given out;
    // Resolve notices on first use and answers kDeviceNotConnected.
    DeviceHandle handle = nextHandle_++;
    if (nextHandle_ < 0x100) {
        nextHandle_ = 0x100; // handles never collide with small integers
    }
    handles_[handle] = OpenDevice{letter, std::move(drive)};
    systemError = syserr::kSuccess;
    return handle;
}

std::shared_ptr<DriveBackend> DeviceTable::Resolve(DeviceHandle device, std::uint32_t& systemError) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(device);
    if (it == handles_.end()) {
        systemError = syserr::kInvalidHandle;
        return nullptr;
    }
    auto drive = drives_.find(it->second.letter);
    // Comparing the pointer as well as the letter keeps an old handle from moving to another
    // drive. If E: is detached and a different drive attached there, handles from before fail,
    // while new ones work.
    if (drive == drives_.end() || drive->second != it->second.drive) {
        systemError = syserr::kDeviceNotConnected;
        return nullptr;
    }
    systemError = syserr::kSuccess;
    return it->second.drive;
}

PassThroughResult DeviceTable::PassThrough(DeviceHandle device, const PassThroughRequest& request) {
    PassThroughResult result;
    std::uint32_t error = 0;
    auto drive = Resolve(device, error);
    if (!drive) {
        result.osSuccess = false;
        result.systemError = error;
        return result;
    }
    // Checked here so that a backend gets a command length from 1 to the size of cdb, and a data
    // pointer whenever dataLength is not zero. A bad handle is reported ahead of bad parameters.
    if (request.cdbLength == 0 || request.cdbLength > request.cdb.size() ||
        (request.dataLength != 0 && request.data == nullptr)) {
        result.osSuccess = false;
        result.systemError = syserr::kInvalidParameter;
        return result;
    }
    // Runs without mutex_; the shared pointer from Resolve keeps the drive alive even if another
    // thread detaches it or closes the handle meanwhile.
    result = drive->Execute(request);
    if (!result.osSuccess && result.systemError == syserr::kInvalidHandle) {
        // Invalid from now on, as the system's handle would be: callers do not
        // close a handle they were told is invalid.
        std::lock_guard lock(mutex_);
        handles_.erase(device);
    }
    return result;
}

bool DeviceTable::GetScsiAddress(DeviceHandle device, ScsiAddress& out, std::uint32_t& systemError) {
    auto drive = Resolve(device, systemError);
    if (!drive) {
        return false;
    }
    out = drive->Address();
    return true;
}

void DeviceTable::Close(DeviceHandle device) {
    std::lock_guard lock(mutex_);
    // An unknown handle is ignored. The entry also held a share of the drive, so a detached drive
    // can live on until its handles are closed.
    handles_.erase(device);
}

char DeviceTable::Attach(std::shared_ptr<DriveBackend> drive, char letter) {
    if (!drive) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (letter != 0) {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        // A letter asked for by name is taken or refused; there is no fallback to another free
        // one.
        if (letter < 'D' || letter > 'Z' || drives_.count(letter) != 0) {
            return 0;
        }
        drives_[letter] = std::move(drive);
        return letter;
    }
    // Takes the lowest free letter, so gaps are filled again: with D, E and F attached and E then
    // detached, the next drive becomes E.
    for (char candidate = 'D'; candidate <= 'Z'; ++candidate) {
        if (drives_.count(candidate) == 0) {
            drives_[candidate] = std::move(drive);
            return candidate;
        }
    }
    return 0;
}

void DeviceTable::Detach(char letter) {
    std::lock_guard lock(mutex_);
    // Removes just the letter. Open handles stay in handles_ until closed, and Resolve turns them
    // down.
    drives_.erase(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

std::shared_ptr<DriveBackend> DeviceTable::DriveAt(char letter) {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    return it == drives_.end() ? nullptr : it->second;
}

CdAudioDevice DriveCdAudio::Open(std::string_view driveText) {
    const char letter = DeviceTable::LetterOf(driveText);
    if (letter == 0) {
        return 0;
    }
    // DriveAt takes and releases the device table's lock before this object's own is taken, so the
    // two are not held together.
    auto drive = devices_.DriveAt(letter);
    if (!drive) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    CdAudioDevice device = next_++;
    // 0 means failure to the caller, so the counter skips it when it wraps.
    if (next_ == 0) {
        next_ = 1;
    }
    open_[device] = std::move(drive);
    return device;
}

bool DriveCdAudio::TrackLength(CdAudioDevice device, int track, Msf& out) {
    std::shared_ptr<DriveBackend> drive;
    {
        std::lock_guard lock(mutex_);
        auto it = open_.find(device);
        if (it == open_.end()) {
            return false;
        }
        // Uses the drive remembered by Open without asking the device table again, so a device
        // opened before a Detach still reaches the same drive. out is written only on success.
        drive = it->second;
    }
    const auto length = drive->TrackLength(track);
    if (!length) {
        return false;
    }
    out = *length;
    return true;
}

void DriveCdAudio::Close(CdAudioDevice device) {
    std::lock_guard lock(mutex_);
    open_.erase(device);
}

} // namespace kv::platform
