// Version classes, the choice of manager, loading and unloading, the stubs.
#include <gtest/gtest.h>

#include "device/aspi.h"
#include "device/drive_list.h"
#include "device/ntspti.h"
#include "device/scsi_manager.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using platform::OsVersion;
using platform::PlatformFamily;
using testing::DeviceTest;

// Checks how the device layer classes the running system and how ControlScsiManager then picks,
// loads and drops a SCSI manager. Tests first shape the fake platform through its reported
// version, registered library modules and attached drives, then call ControlScsiManager and read
// the outcome from CurrentManager, DeviceLastError and the ASPI functions. The manager outlasts a
// single call, so steps within a test depend on order: a load counts only when nothing is loaded,
// and one that finds no usable manager leaves the stubs in place.
struct OsCase {
    PlatformFamily family;
    std::uint32_t major;
    std::uint32_t minor;
    const char* servicePack;
    std::int32_t osClass;
};

// On Windows 9x the service pack text decides along with the numbers: 4.0 is class 1 with " C" but
// 0 with " B" or none, and 4.10 is class 2 with " A" but 0 with " C".
TEST_F(DeviceTest, OsClassTable) {
    const OsCase cases[] = {
        {PlatformFamily::Win32s, 3, 10, "", 0},
        {PlatformFamily::Windows9x, 4, 0, " C", 1},
        {PlatformFamily::Windows9x, 4, 0, " B", 0},
        {PlatformFamily::Windows9x, 4, 0, "", 0},
        {PlatformFamily::Windows9x, 4, 10, " A", 2},
        {PlatformFamily::Windows9x, 4, 10, " C", 0},
        {PlatformFamily::Windows9x, 4, 90, "", 3},
        {PlatformFamily::Windows9x, 4, 3, "", 0},
        {PlatformFamily::Windows9x, 5, 0, " C", 0},
        {PlatformFamily::NT, 3, 51, "", 4},
        {PlatformFamily::NT, 4, 0, "Service Pack 6", 4},
        {PlatformFamily::NT, 5, 0, "", 5},
        {PlatformFamily::NT, 5, 1, "", 6},
        // Every NT system after 5.1 is NT-class too.
        {PlatformFamily::NT, 5, 2, "", 6},
        {PlatformFamily::NT, 6, 1, "", 6},
        {PlatformFamily::NT, 10, 0, "", 6},
    };
    for (const auto& c : cases) {
        // The version changes on each pass, so GetOsClass has to ask the platform again; a result
        // kept from the first row, 0, would already fail on the second, which expects 1.
        tp.SetVersion(OsVersion{c.family, c.major, c.minor, c.servicePack});
        EXPECT_EQ(GetOsClass(), c.osClass) << c.major << "." << c.minor << " '" << c.servicePack << "'";
    }
}

TEST_F(DeviceTest, OsClassFallsBackToBasicQueryThenZero) {
    tp.SetVersion(OsVersion{PlatformFamily::NT, 5, 0, ""});
    // Only the first query fails here, and 5.0 still gives class 5 from the basic one. Once both
    // fail the class is 0, and no manager counts as usable.
    tp.FailVersionQuery(true, false);
    EXPECT_EQ(GetOsClass(), 5);
    tp.FailVersionQuery(true, true);
    EXPECT_EQ(GetOsClass(), 0);
    EXPECT_EQ(IsManagerUsable(), 0);
}

// A library service that finds no module at all.
class NoLibraries : public platform::Libraries {
public:
    platform::LibraryHandle Load(std::string_view) override { return 0; }
    void* Symbol(platform::LibraryHandle, std::string_view) override { return nullptr; }
    void Free(platform::LibraryHandle) override {}
    // Registrations are dropped, so a module registered through this service still cannot be
    // found.
    void RegisterModule(std::string_view, std::map<std::string, void*>) override {}
    void UnregisterModule(std::string_view) override {}
};

// Runs on a copy of the test platform with only the library service swapped, so Attach and
// SetVersion on tp still take effect.
class NoLibraryTest : public DeviceTest {
protected:
    NoLibraryTest() : composed(tp.platform()) {
        composed.libraries = &none;
        platform::Install(&composed);
    }
    // The order matters: the device layer is reset while composed is still installed, and tp's
    // platform goes back before composed and none are destroyed, so later teardown does not reach
    // them.
    ~NoLibraryTest() override {
        ResetDeviceLayer();
        platform::Install(&tp.platform());
    }
    NoLibraries none;
    platform::Platform composed;
};

TEST_F(NoLibraryTest, NoDriveLetterAndNoLibraryInstallsTheStubs) {
    EXPECT_EQ(ControlScsiManager(1, 0), 0);
    EXPECT_EQ(DeviceLastError(), deverr::kLibraryNotFound);
    EXPECT_FALSE(ManagerActive());
    EXPECT_EQ(CurrentManager(), ActiveManager::Stubs);
    // The status sits in bits 8 to 15 and the adapter count in the low byte, here zero.
    EXPECT_EQ(GetASPI32SupportInfo(), std::uint32_t{SS_NO_ASPI} << 8);

    DriveList list{};
    // A marker value, to show that enumeration leaves this field alone.
    list.reserved = 0x5A;
    // The call returns 1 although the request failed; the empty list and the last error tell the
    // caller.
    EXPECT_EQ(EnumerateCdDrives(list), 1);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.reserved, 0x5A);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    EXPECT_EQ(LastAspiStatus(), SS_NO_ASPI);

    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    EXPECT_EQ(SendASPI32Command(&srb), SS_NO_ASPI);
    EXPECT_EQ(srb.SRB_Status, SS_NO_ASPI);
}

TEST_F(NoLibraryTest, NtPrefersThePassThroughManagerUnlessTheLibraryIsAsked) {
    Attach();
    EXPECT_EQ(ControlScsiManager(1, 0), 1);
    EXPECT_EQ(CurrentManager(), ActiveManager::PassThrough);
    EXPECT_EQ(GetASPI32SupportInfo(), std::uint32_t{SS_COMP} << 8 | 1);
    // Unload first: a load while a manager is active returns 0 without trying the library.
    EXPECT_EQ(ControlScsiManager(0, 0), 1);

    // Asked for, the library is tried although letters answer.
    EXPECT_EQ(ControlScsiManager(1, 1), 0);
    EXPECT_EQ(CurrentManager(), ActiveManager::Stubs);
    EXPECT_EQ(DeviceLastError(), deverr::kLibraryNotFound);
}

TEST_F(NoLibraryTest, OnlyTheLibraryIsTriedOnSystemsThatAreNotNtClass) {
    Attach();
    // This is class 2, a 9x system, so the attached drive does not bring in the pass-through
    // manager and the missing library settles the result.
    tp.SetVersion(OsVersion{PlatformFamily::Windows9x, 4, 10, " A"});
    EXPECT_EQ(ControlScsiManager(1, 0), 0);
    EXPECT_EQ(CurrentManager(), ActiveManager::Stubs);
    EXPECT_FALSE(PassThroughReady());
    EXPECT_EQ(IsManagerUsable(), 0);
}

// Reports success with an adapter count of 0 in the low byte.
std::uint32_t FakeSupportInfo() {
    return std::uint32_t{SS_COMP} << 8 | 0;
}
std::uint32_t FakeSendCommand(void* srb) {
    static_cast<SRB_Header*>(srb)->SRB_Status = SS_ERR;
    return SS_ERR;
}

struct EntryCase {
    bool supportInfo;
    bool sendCommand;
    std::int32_t error;
};

TEST_F(DeviceTest, LibraryMissingAnEntryPointIsReleasedAndStubsInstalled) {
    // With both entry points absent the support info error is the one reported, so it takes
    // precedence over the missing send entry.
    const EntryCase cases[] = {{false, true, deverr::kNoSupportInfoEntry},
                               {false, false, deverr::kNoSupportInfoEntry},
                               {true, false, deverr::kNoSendCommandEntry}};
    for (const auto& c : cases) {
        std::map<std::string, void*> symbols;
        if (c.supportInfo) {
            symbols[kGetSupportInfoSymbol] = reinterpret_cast<void*>(&FakeSupportInfo);
        }
        if (c.sendCommand) {
            symbols[kSendCommandSymbol] = reinterpret_cast<void*>(&FakeSendCommand);
        }
        tp.libraries().RegisterModule(kAspiLibraryName, symbols);
        // The second argument asks for the library outright, so the pass-through manager cannot
        // step in and hide the failure.
        EXPECT_EQ(ControlScsiManager(1, 1), 0);
        EXPECT_EQ(DeviceLastError(), c.error);
        EXPECT_FALSE(ManagerActive());
        EXPECT_EQ(CurrentManager(), ActiveManager::Stubs);
        DriveList list{};
        EnumerateCdDrives(list);
        EXPECT_EQ(list.count, 0);
        // A later load may try again: the failed one left nothing active.
        ResetDeviceLayer();
    }
    tp.libraries().UnregisterModule(kAspiLibraryName);
}

TEST_F(DeviceTest, LibraryLoadsAndUnloadsLeavingNoEntryPoint) {
    tp.libraries().RegisterModule(kAspiLibraryName,
                                  {{kGetSupportInfoSymbol, reinterpret_cast<void*>(&FakeSupportInfo)},
                                   {kSendCommandSymbol, reinterpret_cast<void*>(&FakeSendCommand)}});
    // 4.90 is class 3, so the library is chosen even though the second argument does not ask for
    // it.
    tp.SetVersion(OsVersion{PlatformFamily::Windows9x, 4, 90, ""});
    EXPECT_EQ(ControlScsiManager(1, 0), 1);
    EXPECT_EQ(CurrentManager(), ActiveManager::AspiLibrary);
    EXPECT_EQ(IsManagerUsable(), 1);
    EXPECT_TRUE(HasSendCommandEntry());

    EXPECT_EQ(ControlScsiManager(0, 0), 1);
    EXPECT_EQ(IsManagerUsable(), 0);
    EXPECT_FALSE(HasSendCommandEntry());
    // Nothing to call through: requests are refused instead.
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    EXPECT_EQ(SendASPI32Command(&srb), SS_NO_ASPI);
    tp.libraries().UnregisterModule(kAspiLibraryName);
}

TEST_F(DeviceTest, LoadsAndUnloadsAlternateAndOtherModesDoNothing) {
    Attach();
    EXPECT_EQ(ControlScsiManager(0, 0), 0); // nothing loaded
    EXPECT_EQ(ControlScsiManager(1, 0), 1);
    EXPECT_EQ(ControlScsiManager(1, 0), 0); // already loaded
    EXPECT_EQ(CurrentManager(), ActiveManager::PassThrough);
    // Modes 2 and 3 return 1 while 4 and -1 return 0, but none of them touches the loaded manager,
    // as the checks below show.
    EXPECT_EQ(ControlScsiManager(2, 0), 1);
    EXPECT_EQ(ControlScsiManager(3, 0), 1);
    EXPECT_EQ(ControlScsiManager(4, 0), 0);
    EXPECT_EQ(ControlScsiManager(-1, 0), 0);
    EXPECT_TRUE(ManagerActive());
    EXPECT_TRUE(PassThroughReady());
    EXPECT_EQ(ControlScsiManager(0, 0), 1);
    EXPECT_FALSE(ManagerActive());
    // The pass-through entries stay, with an empty table.
    EXPECT_EQ(CurrentManager(), ActiveManager::PassThrough);
    EXPECT_EQ(GetASPI32SupportInfo(), std::uint32_t{SS_NO_ADAPTERS} << 8);
    // Every call wrote the line, whatever the mode.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Extended Log Start"), 8);
    // Eight calls and eight lines in total, so nothing else was logged.
    EXPECT_EQ(log.size(), 8u);
}

TEST_F(DeviceTest, EveryLoadRescansTheDriveLetters) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    ASSERT_EQ(ControlScsiManager(0, 0), 1);
    Attach(Address(1));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    // The second drive arrived while nothing was loaded; a table kept from the first load would
    // still count 1.
    EXPECT_EQ(PassThroughTable().adapterCount, 2);
}

} // namespace
} // namespace kv::device
