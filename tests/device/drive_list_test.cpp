// Drive enumeration and INQUIRY texts through the built-in manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "device/drive_list.h"
#include "device/ntspti.h"
#include "device/scsi_manager.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// Checks how drives are listed and how their texts are cut out of the INQUIRY answer. Most tests
// attach drives, load the built-in manager and then let EnumerateCdDrives fill a DriveList, in
// that order, because the list reflects what the manager found when it scanned. A hand-written
// backend supplies an answer shorter than the virtual drives give, and one test calls InquireDrive
// directly to see what a failure leaves behind.
sim::Personality Named(std::string vendor, std::string product, std::string revision) {
    auto personality = testing::QuietPersonality();
    personality.vendor = std::move(vendor);
    personality.product = std::move(product);
    personality.revision = std::move(revision);
    return personality;
}

TEST_F(DeviceTest, OneDriveOnAdapterOneKeepsItsTrailingBlanks) {
    Attach(Address(1), Named("HP", "CD-Writer+ 8100", "1.0g"));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    DriveList list{};
    EXPECT_EQ(EnumerateCdDrives(list), 1);
    ASSERT_EQ(list.count, 1);
    const DriveEntry& entry = list.entries[0];
    // The name is built from the padded fields: 8 characters of vendor, a comma and blank, 16 of
    // product, then v with the revision and the address. The product has 15 characters, so one pad
    // blank plus the separator puts two before the v.
    EXPECT_STREQ(entry.name, "HP      , CD-Writer+ 8100  v1.0g (1:0:0)");
    EXPECT_STREQ(entry.vendor, "HP      ");
    EXPECT_STREQ(entry.product, "CD-Writer+ 8100 ");
    EXPECT_STREQ(entry.revision, "1.0g");
    EXPECT_STREQ(entry.rootPath, "D:\\");
    EXPECT_EQ(entry.adapter, 1);
    EXPECT_EQ(entry.reserved, 0);
}

TEST_F(DeviceTest, DrivesAppearByAdapterThenTargetThenLun) {
    // Letters are handed out from D in the order of attaching, while the list is sorted by
    // address. The drives are attached so that the two orders are exact opposites, which is why
    // the roots below run from G back to D.
    Attach(Address(1, 0, 0), Named("ONE", "p", "1"));
    Attach(Address(0, 2, 0), Named("TWO", "p", "1"));
    Attach(Address(0, 1, 1), Named("THREE", "p", "1"));
    Attach(Address(0, 1, 0), Named("FOUR", "p", "1"));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    DriveList list{};
    EnumerateCdDrives(list);
    ASSERT_EQ(list.count, 4);
    const char* expected[] = {
        "FOUR    , p                v1    (0:1:0)", "THREE   , p                v1    (0:1:1)",
        "TWO     , p                v1    (0:2:0)", "ONE     , p                v1    (1:0:0)"};
    const char* roots[] = {"G:\\", "F:\\", "E:\\", "D:\\"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(list.entries[i].name, expected[i]) << i;
        EXPECT_STREQ(list.entries[i].rootPath, roots[i]) << i;
    }
}

TEST_F(DeviceTest, NinthDriveIsNotListed) {
    // Targets 0 to 8 make nine drives. The list ends with target 7 in its last entry, and target 8
    // is dropped without an error.
    for (std::uint8_t target = 0; target < 9; ++target) {
        Attach(Address(0, target));
    }
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    DriveList list{};
    EnumerateCdDrives(list);
    EXPECT_EQ(list.count, kMaxDrives);
    EXPECT_EQ(list.entries[7].target, 7);
}

TEST_F(DeviceTest, EnumerationClearsAllButTheReservedByte) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    DriveList list;
    std::memset(&list, 0x77, sizeof list);
    EnumerateCdDrives(list);
    EXPECT_EQ(list.reserved, 0x77);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[1].adapter, 0);
    EXPECT_EQ(list.entries[7].name[0], 0);
    // Entry 0's text arrays are NUL-filled past their texts.
    EXPECT_EQ(list.entries[0].rootPath[4], 0);
}

TEST_F(DeviceTest, HostAdapterCountReportsFailureAsMinusOne) {
    EXPECT_EQ(GetHostAdapterCount(), -1); // no manager at all
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    EXPECT_EQ(LastAspiStatus(), SS_NO_ASPI);
    // One drive on port 2 gives a count of 2, not 3 or 1: the ports in use are counted, and port 0
    // counts even when empty.
    Attach(Address(2));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    EXPECT_EQ(GetHostAdapterCount(), 2);
}

// A drive whose INQUIRY answer stops after 20 bytes; every other command
// completes without data. (The virtual drives always answer 36 bytes.)
class ShortInquiryDrive : public platform::DriveBackend {
public:
    platform::ScsiAddress Address() const override { return {}; }
    std::uint32_t Open(platform::DeviceAccess) override { return 0; }
    platform::PassThroughResult Execute(const platform::PassThroughRequest& request) override {
        platform::PassThroughResult result;
        result.osSuccess = true;
        // Starts from the assumption that nothing was transferred; only the INQUIRY branch lowers
        // the residual, which is how the caller learns how much of its buffer is valid.
        result.residual = request.dataLength;
        if (request.cdb[0] == 0x12 && request.data != nullptr) {
            const char answer[] = "\x05\x80\x00\x32\x1F\x00\x00\x00SHORTVNDABCD";
            // 20 bytes are the 8-byte header, the 8-character vendor and the first 4 characters of
            // the product. The minimum keeps the copy inside a smaller buffer.
            const std::uint32_t length = std::min<std::uint32_t>(20, request.dataLength);
            std::memcpy(request.data, answer, length);
            result.residual = request.dataLength - length;
        }
        return result;
    }
    std::optional<platform::Msf> TrackLength(int) override { return std::nullopt; }
};

TEST_F(DeviceTest, ShortInquiryAnswerEndsTheTextsWhereItEnds) {
    tp.devices().Attach(std::make_shared<ShortInquiryDrive>());
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    DriveList list{};
    EnumerateCdDrives(list);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].vendor, "SHORTVND");
    EXPECT_STREQ(list.entries[0].product, "ABCD");
    EXPECT_STREQ(list.entries[0].revision, "");
    // The missing part is not padded with blanks: the product stays at 4 characters and the empty
    // revision leaves a bare v.
    EXPECT_STREQ(list.entries[0].name, "SHORTVND, ABCD v (0:0:0)");
}

TEST_F(DeviceTest, InquireDriveFailureLeavesTheEntryAlone) {
    ASSERT_EQ(InitPassThrough(), 0);
    DriveEntry entry{};
    std::strcpy(entry.name, "kept");
    std::strcpy(entry.vendor, "OLD");
    // No drive at the address under the stubs: the request fails.
    EXPECT_EQ(InquireDrive(0, 0, 0, entry), kResultFailed);
    // The texts are replaced only after a successful answer, so a caller may keep using an entry
    // it filled earlier.
    EXPECT_STREQ(entry.name, "kept");
    EXPECT_STREQ(entry.vendor, "OLD");
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
}

} // namespace
} // namespace kv::device
