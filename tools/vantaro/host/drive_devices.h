// The devices behind the component's drive letters: which /dev node a
// letter stands for, what the drive's INQUIRY says, and a device path given
// on the command line (a symlink such as /dev/cdrom too) back to its letter.
#pragma once
#include <string>
#include <vector>

namespace kv::tools {

struct DriveIdentity {
    std::string device; // "/dev/sr0"; "virtual" for a virtual drive, "" when none is at the letter
    std::string vendor, product, revision;
};

// The device at a letter and its INQUIRY texts (blank when the drive does
// not answer).
DriveIdentity IdentifyDrive(char letter);

// The real devices of the letters D: to Z:, letter by letter.
struct DeviceLetter {
    char letter = 0;
    std::string device;
};
std::vector<DeviceLetter> RealDevices();

// The path with every symbolic link followed (relative links against their
// folder) and "." and ".." folded; at most 40 links, as the kernel allows.
// The path itself when a link cannot be read.
std::string FollowLinks(const std::string& path);

// The letter of the real drive at path (after its links), 0 when none.
char LetterOfDevice(const std::string& path);

// Whether a --drive argument names a device rather than a number or a spec.
bool IsDevicePath(const std::string& drive);

} // namespace kv::tools
