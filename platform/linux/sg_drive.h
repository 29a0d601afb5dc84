// A real CD drive: /dev/srN driven through the SG_IO ioctl.
//
// The system calls are injectable so that the marshalling (direction,
// time-out, status, sense, residual, transport errors) is tested without a
// drive. CD-audio track lengths come from the kernel's CD-ROM TOC ioctls.
#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "platform/devices.h"

namespace kv::platform {

struct SgSystem {
    // Same contracts as open(2), close(2) and ioctl(2): -1 and errno on failure.
    std::function<int(const char* path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    static SgSystem Real();
};

class SgDrive : public DriveBackend {
public:
    explicit SgDrive(std::string devicePath, ScsiAddress address = {}, SgSystem system = SgSystem::Real());
    ~SgDrive() override;
    SgDrive(const SgDrive&) = delete;
    SgDrive& operator=(const SgDrive&) = delete;

    ScsiAddress Address() const override { return address_; }
    // Keeps one descriptor for all handles on the letter; a read-write open
    // after a read-only one reopens it read-write.
    std::uint32_t Open(DeviceAccess access) override;
    PassThroughResult Execute(const PassThroughRequest& request) override;
    std::optional<Msf> TrackLength(int track) override;

    const std::string& path() const { return path_; }
    // errno of a failed open or ioctl -> system error code.
    static std::uint32_t SystemErrorOf(int error);

private:
    // An open descriptor (opened read-only if need be), or -1 with error set.
    int Descriptor(std::uint32_t& error);

    std::string path_;
    ScsiAddress address_;
    SgSystem system_;
    std::mutex mutex_;
    int fd_ = -1;
    bool writable_ = false;
};

} // namespace kv::platform
