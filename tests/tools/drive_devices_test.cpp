// Device paths given on the command line, and the words for a device that
// will not open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tools/vantaro/host/device_errors.h"
#include "tools/vantaro/host/drive_devices.h"

namespace kv::tools {
namespace {
namespace fs = std::filesystem;

// A small device tree of links under a directory named by process id, so test processes running
// side by side do not meet. The devices themselves, such as sr1, are never created: a symlink may
// point at nothing, and following it needs only the link.
class LinkTree : public ::testing::Test {
protected:
    LinkTree() {
        // The directories come first, as a link cannot be made in a directory that does not exist.
        fs::create_directories(root / "dev/disk/by-id");
        fs::create_symlink("sr1", root / "dev/cdrom");                    // as udev makes it
        fs::create_symlink("../../sr1", root / "dev/disk/by-id/ata-DVD"); // relative, two up
        fs::create_symlink(root / "dev/cdrom", root / "dev/dvd");         // absolute, to a link
        fs::create_symlink("loop-b", root / "dev/loop-a");                // a cycle
        fs::create_symlink("loop-a", root / "dev/loop-b");
    }
    // Links are removed as links, not followed, so the cycle and the dangling targets do no harm
    // here.
    ~LinkTree() override { fs::remove_all(root); }
    std::string At(const std::string& relative) const { return (root / relative).string(); }

    fs::path root = fs::temp_directory_path() / ("kv-links-" + std::to_string(::getpid()));
};

// From dev/disk/by-id, "../../sr1" climbs two levels and gives dev/sr1; dev/dvd takes two steps,
// through dev/cdrom. A path that does not exist comes back as given, not as an error.
TEST_F(LinkTree, LinksAreFollowedToTheDevice) {
    const struct {
        const char* given;
        const char* device;
    } cases[] = {
        {"dev/cdrom", "dev/sr1"},       {"dev/disk/by-id/ata-DVD", "dev/sr1"},
        {"dev/dvd", "dev/sr1"},         {"dev/./sr0", "dev/sr0"}, // no link: the path, folded
        {"dev/disk/../sr2", "dev/sr2"}, {"dev/nosuch", "dev/nosuch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(FollowLinks(At(c.given)), At(c.device));
    }
}

TEST_F(LinkTree, ACycleOfLinksEnds) {
    const std::string end = FollowLinks(At("dev/loop-a"));
    // Which link of the pair is returned depends on the number of steps taken, so either is
    // accepted; what counts is that the call returns.
    EXPECT_TRUE(end == At("dev/loop-a") || end == At("dev/loop-b")) << end;
}

TEST(OpenErrorMessage, SaysWhatToDo) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {EACCES, "cannot open /dev/sr0: permission denied; the device belongs to group 'cdrom' (mode 0660): "
                 "add your user to it (sudo usermod -aG cdrom $USER) and log in again"},
        {EPERM, "permission denied; the device belongs to group 'cdrom'"},
        {ENOMEDIUM, "no disc in /dev/sr0: insert an audio CD"},
        {EBUSY, "/dev/sr0 is busy: another program holds the drive"},
        {ENODEV, "/dev/sr0 is gone: the drive was unplugged or switched off"},
        {ENOENT, "/dev/sr0 is gone"},
        {EIO, "cannot open /dev/sr0: I/O error; check the drive's cable and power"},
        {ELOOP, "cannot open /dev/sr0: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The text is searched for within the message, so a row may hold just a part of it. The
        // mode carries file type bits above the permissions, and the message must show only 0660.
        EXPECT_NE(OpenErrorMessage("/dev/sr0", c.error, "cdrom", 020660).find(c.text), std::string::npos)
            << OpenErrorMessage("/dev/sr0", c.error, "cdrom", 020660);
    }
}

TEST(DevicePath, OnlyAnAbsolutePathIsADevice) {
    EXPECT_TRUE(IsDevicePath("/dev/sr0"));
    EXPECT_FALSE(IsDevicePath("2"));
    EXPECT_FALSE(IsDevicePath("cue:/data/disc.cue"));
    EXPECT_FALSE(IsDevicePath(""));
}

} // namespace
} // namespace kv::tools
