// The object's life: construction, DriverOpen and its defaults, the implicit
// open of the member guard, DriverClose, final release, and the manager,
// handle and CD-audio operations beneath them.
#include "automation/types.h"
#include "core/cddb_settings.h"
#include "core/media_monitor.h"
#include "core/refresh.h"
#include "core/settings.h"
#include "core/status.h"
#include "device/cd_handle.h"
#include "device/scsi_manager.h"
#include "spine_fixture.h"

namespace kv::component::testing {
namespace {

using automation::S_OK;

// SET CD SPEED in the MMC command set. Its CDB carries the read speed in bytes 2 and 3, high byte
// first.
constexpr std::uint8_t kSetCdSpeed = 0xBB;
// PREVENT ALLOW MEDIUM REMOVAL in SCSI. Bit 0 of CDB byte 4 tells the two uses apart: 1 locks the
// tray, 0 unlocks it.
constexpr std::uint8_t kPreventAllow = 0x1E;

// Returns the lines strictly between the first line equal to from and the next one equal to to. A
// missing marker and two adjacent markers both give an empty vector, so a caller must check for
// that before using front() or back(). The markers have to differ: the second search starts on the
// from line itself, and equal ones would make the range below run backwards.
std::vector<std::string> Between(const std::vector<std::string>& lines, std::string_view from,
                                 std::string_view to) {
    auto begin = std::find(lines.begin(), lines.end(), from);
    auto end = std::find(begin, lines.end(), to);
    if (begin == lines.end() || end == lines.end()) {
        return {};
    }
    return std::vector<std::string>(begin + 1, end);
}

class LifecycleTest : public SpineTest {
protected:
    // The level has to be in the registry before a test body constructs a ComponentCore, because
    // the object picks it up at construction.
    LifecycleTest() { SetLogLevel("Normal"); }
    // The mark must come from an earlier Mark() on the same log; one beyond the current line count
    // would make an invalid range.
    std::vector<std::string> LinesSince(ComponentCore& core, std::size_t mark) {
        // Lines may still be held back at the Normal level, so they are flushed before the file is
        // read.
        core.LogFlush();
        auto lines = LogLines();
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
    }
    std::size_t Mark(ComponentCore& core) {
        core.LogFlush();
        return LogLines().size();
    }
};

TEST_F(LifecycleTest, ConstructionTouchesNoDevice) {
    auto drive = Attach(AudioDisc({3000}));
    {
        // The inner scope ends the object's life before the command log is checked, so destruction
        // without an open is covered too.
        ComponentCore core;
        EXPECT_EQ(core.state().isOpen, 0);
        EXPECT_EQ(tp.timers().ArmedCount(), 0);
    }
    EXPECT_TRUE(drive->CommandLog().empty());
}

TEST_F(LifecycleTest, FirstMemberOpensTheDriverBetweenItsEntryLineAndItsOwnLines) {
    Attach(AudioDisc({3000}));
    ComponentCore core;
    const std::size_t mark = Mark(core);
    std::int32_t number = 0;
    EXPECT_EQ(GetDriveNum(core, number), S_OK);
    EXPECT_EQ(number, 1);
    // The member logs its entry line first and only then opens the closed driver, so the whole
    // open sequence sits between that line and the member's end line and blank.
    std::vector<std::string> expected = {"GetDriveNum Property"};
    const auto open = DriverOpenLines(1);
    expected.insert(expected.end(), open.begin(), open.end());
    expected.insert(expected.end(), {"GetDriveNum Property end.", ""});
    EXPECT_EQ(LinesSince(core, mark), expected);
    EXPECT_EQ(core.state().isOpen, 1);
}

TEST_F(LifecycleTest, WithoutDrivesDriverOpenSucceedsAndRecordsInpDriver) {
    ComponentCore core;
    // Finding no drive isn't a failed call: the result is S_OK and the condition shows in the last
    // error number instead.
    EXPECT_EQ(core.DriverOpen(), S_OK);
    EXPECT_EQ(core.state().driveCount, 0);
    EXPECT_EQ(GetLastErrorNum(core), INPDRIVER);
    EXPECT_EQ(core.state().driveIndex, 0);
    EXPECT_EQ(TextOf(core.state().driveName), "");
}

// Which members let the implicit open's INPDRIVER stand (reset first) and
// which clear it (open first).
TEST_F(LifecycleTest, FirstCallWithoutDrivesLeavesInpDriverOnlyWhereTheResetComesFirst) {
    struct Case {
        const char* member;
        std::function<Hresult(ComponentCore&)> call;
        std::int32_t lastError;
    };
    std::int32_t value = 0;
    std::int16_t flag = 0;
    const Case cases[] = {
        {"driveNum get", [&](ComponentCore& c) { return GetDriveNum(c, value); }, INPDRIVER},
        {"driveCount get", [&](ComponentCore& c) { return GetDriveCount(c, value); }, NOERRORS},
        {"Status", [&](ComponentCore& c) { return GetStatus(c, value); }, INPDRIVER},
        {"driveReadType get", [&](ComponentCore& c) { return GetDriveReadType(c, value); }, NOERRORS},
        {"grabSafeMode get", [&](ComponentCore& c) { return GetGrabSafeMode(c, flag); }, INPDRIVER},
        {"driveSpeed put", [&](ComponentCore& c) { return PutDriveSpeed(c, 8); }, NOERRORS},
    };
    for (const auto& c : cases) {
        // The implicit open happens only while the driver is closed, so each case needs an object
        // that has never been opened.
        ComponentCore core;
        EXPECT_EQ(c.call(core), S_OK) << c.member;
        EXPECT_EQ(GetLastErrorNum(core), c.lastError) << c.member;
    }
}

TEST_F(LifecycleTest, DriverOpenSetsEveryDefault) {
    Attach(AudioDisc({3000}));
    ComponentCore core;
    // Settings made before are lost at the next open.
    core.state().driveSpeed = 4;
    // Both values differ from the defaults checked below, 32 and 1, so an open that left them
    // alone would fail.
    core.state().safeMode = 0;
    // And the CDDB client's process-wide settings get the defaults again.
    metadata::CddbSettings& client = metadata::Settings();
    client.serverName = "old.example";
    client.cgiScript = "/old.cgi";
    client.userEmail = "old";
    client.clientName = "old";
    client.serverPort = 8880;
    client.storeResults = 0;
    EXPECT_EQ(core.DriverOpen(), S_OK);
    EXPECT_EQ(client.serverName, metadata::kDefaultCddbServer);
    EXPECT_EQ(client.cgiScript, "/~cddb/cddb.cgi");
    EXPECT_EQ(client.userEmail, "vantaro+localhost"); // as the client holds it, plus-encoded
    EXPECT_EQ(client.clientName, "KestVantaro+2.01");
    EXPECT_EQ(client.serverPort, 80);
    EXPECT_EQ(client.storeResults, 1);
    // These settings are shared by the process, so they are reset for whichever test runs next.
    // The client reference sees the reset at once, which is why its checks come before it; the
    // cddb fields below are the component's own state.
    metadata::ResetCddbSettings();
    const ComponentState& s = core.state();
    EXPECT_EQ(s.isOpen, 1);
    EXPECT_EQ(s.lastError, NOERRORS);
    EXPECT_EQ(s.driveCount, 1);
    EXPECT_EQ(s.driveIndex, 0);
    EXPECT_EQ(TextOf(s.driveName), TextOf(s.driveList.entries[0].name));
    EXPECT_NE(TextOf(s.driveName), "");
    EXPECT_EQ(s.grabModePreset, BURST);
    EXPECT_EQ(s.framesPerRead, 26);
    EXPECT_EQ(s.overlapFrames, 0);
    EXPECT_EQ(s.jitterFrames, 0);
    EXPECT_EQ(s.readMode, 0);
    EXPECT_EQ(s.onErrorRetries, 20);
    EXPECT_EQ(s.onErrorAction, CUT);
    EXPECT_EQ(s.safeMode, 1);
    EXPECT_EQ(s.safeModeGrabTime, 900000);
    EXPECT_EQ(s.safeModeCoolDownTime, 60000);
    EXPECT_EQ(s.driveSpeed, 32);
    EXPECT_EQ(s.spinUpTime, 1000);
    EXPECT_EQ(s.lockTrayDuringGrab, 1);
    EXPECT_EQ(s.readType, CDRT_ANY);
    EXPECT_EQ(s.useExternalAspi, 0);
    EXPECT_EQ(s.operationInProgress, 0);
    EXPECT_EQ(s.mediaChangePending, 0);
    EXPECT_EQ(s.cdHandle, 0);
    EXPECT_EQ(s.managerLoaded, 1);
    EXPECT_EQ(TextOf(s.cddbServerAddress), metadata::kDefaultCddbServer);
    EXPECT_EQ(TextOf(s.cddbUserEmail), metadata::kDefaultCddbUserEmail);
    EXPECT_EQ(TextOf(s.cddbCgiScript), "/~cddb/cddb.cgi");
    EXPECT_EQ(TextOf(s.cddbAgentName), "KestVantaro 2.01");
    EXPECT_EQ(s.cddbHttpPort, 80);
    EXPECT_EQ(s.cddbTimeOut, 4000);
    EXPECT_EQ(s.cddbStoreResults, 1);
    EXPECT_EQ(s.discInfo.cddbInfoValid, 0);
    EXPECT_EQ(ActiveInstance(), &core);
    EXPECT_NE(s.timerId, 0u);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);

    // The same through the getters a host calls.
    std::int32_t value = 0;
    std::int16_t flag = 0;
    EXPECT_EQ(GetGrabModePreset(core, value), S_OK);
    EXPECT_EQ(value, BURST);
    EXPECT_EQ(GetGrabSafeMode(core, flag), S_OK);
    // The state holds 1 for true, while the getter hands out the automation form, where true is
    // -1.
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(GetDriveLockCDTrayDuringGrab(core, flag), S_OK);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(GetGrabUseExternalASPI(core, flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(GetStatus(core, value), S_OK);
    EXPECT_EQ(value, 0);
}

TEST_F(LifecycleTest, RefusedTimersAreAskedForAgainWithTheNextId) {
    ComponentCore core;
    tp.RefuseTimers(2);
    core.DriverOpen();
    EXPECT_NE(core.state().timerId, 0u);
    // The field already holds the id for the next request: it advances with each of the three
    // requests, 1, 2 and 3, and so ends at 4.
    EXPECT_EQ(core.state().timerEventId, 4); // ids 1 and 2 refused, 3 granted
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
}

TEST_F(LifecycleTest, DriverCloseTwiceLogsTheSecondCallOnly) {
    Attach(AudioDisc({3000}));
    ComponentCore core;
    core.DriverOpen();
    EXPECT_EQ(core.DriverClose(), S_OK);
    EXPECT_EQ(core.state().isOpen, 0);
    EXPECT_EQ(core.state().managerLoaded, 0);
    // Closing leaves the flag at 1, though no operation runs; the next DriverOpen puts it back to
    // 0.
    EXPECT_EQ(core.state().operationInProgress, 1);
    EXPECT_EQ(tp.timers().ArmedCount(), 0);
    // The mark sits between the two closes, so the first one's lines are left out. The second
    // stops after noting that the driver wasn't open, writes no end line, and still answers S_OK.
    const std::size_t mark = Mark(core);
    EXPECT_EQ(core.DriverClose(), S_OK);
    EXPECT_EQ(LinesSince(core, mark),
              (std::vector<std::string>{"Driver Close Method start", "Driver was not open."}));
}

TEST_F(LifecycleTest, AfterDriverCloseAMemberReopensAndSelectsDriveOneAgain) {
    Attach(AudioDisc({3000}));
    Attach(AudioDisc({4000}));
    ComponentCore core;
    core.DriverOpen();
    // Drive numbers count from 1 and driveIndex from 0, so this selects index 1. The index 0 seen
    // after the reopen therefore comes from the open's default, not from a selection that
    // survived.
    EXPECT_EQ(PutDriveNum(core, 2), S_OK);
    core.DriverClose();
    std::string name;
    EXPECT_EQ(GetDriveName(core, name), S_OK);
    EXPECT_EQ(core.state().driveIndex, 0);
    EXPECT_EQ(name, TextOf(core.state().driveList.entries[0].name));
    EXPECT_EQ(GetLastErrorNum(core), NOERRORS);
}

TEST_F(LifecycleTest, StatusAfterDriverCloseReopensAndReadsZero) {
    ComponentCore core;
    core.DriverOpen();
    core.DriverClose();
    std::int32_t status = -1;
    EXPECT_EQ(GetStatus(core, status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(core.state().isOpen, 1);
}

TEST_F(LifecycleTest, DriverCloseWithADiscRestoresSpeedAndUnlocksTheTray) {
    auto drive = Attach(AudioDisc({3000, 4000}));
    ComponentCore core;
    // No DriverOpen comes first: RefreshCD opens the driver implicitly, as the property members
    // do.
    ASSERT_EQ(RefreshCD(core), S_OK);
    ASSERT_EQ(core.state().mediaState, kMediaStateMediaIn);
    // Kept in a local because the close zeroes the field, and the last check needs the old value
    // to look the handle up.
    const std::int32_t handle = core.state().cdHandle;
    ASSERT_NE(handle, 0);
    drive->ClearCommandLog();
    const std::size_t mark = Mark(core);
    core.DriverClose();
    // The order matters. The timer goes first, the speed and unlock commands need the handle and
    // so precede its release, and the handle is released before the manager beneath it is
    // unloaded.
    EXPECT_EQ(LinesSince(core, mark),
              (std::vector<std::string>{
                  "Driver Close Method start", "Vantaro Destructor", "Free internal check media timer",
                  "Restore CD Speed (Set Max Read Speed)...", "Restore Drive UnLock State...",
                  "Release CD Handle", "UnloadSCSI Manager", "Driver Close Method end"}));
    EXPECT_EQ(tp.timers().ArmedCount(), 0);
    const auto log = drive->CommandLog();
    ASSERT_EQ(CommandCount(*drive, kSetCdSpeed), 1);
    ASSERT_EQ(CommandCount(*drive, kPreventAllow), 1);
    for (const auto& record : log) {
        if (record.opcode() == kSetCdSpeed) {
            // 255 x 176 + 5 = 44885 kB/s as read and write speed.
            EXPECT_EQ(record.cdb[2], 0xAF);
            // With the byte above, high byte first: 0xAF55 is 175 x 256 + 85 = 44885.
            EXPECT_EQ(record.cdb[3], 0x55);
        }
        if (record.opcode() == kPreventAllow) {
            EXPECT_EQ(record.cdb[4] & 0x01, 0);
        }
    }
    EXPECT_FALSE(drive->State().trayLocked);
    EXPECT_EQ(core.state().cdHandle, 0);
    EXPECT_EQ(device::FindHandle(handle), nullptr);
}

TEST_F(LifecycleTest, DriverCloseWithoutADiscSendsNeitherSpeedNorUnlock) {
    // A disc that went after the refresh, as the monitor records it; and a
    // drive that was empty when refreshed.
    for (const bool emptyAtRefresh : {false, true}) {
        SCOPED_TRACE(emptyAtRefresh ? "empty at refresh" : "gone after refresh");
        tp.devices().Detach('D');
        auto drive = emptyAtRefresh ? Attach(std::nullopt) : Attach(AudioDisc({3000}));
        ComponentCore core;
        ASSERT_EQ(RefreshCD(core), S_OK);
        // Empty at the refresh, only the media monitor holds a handle.
        const std::int32_t handle = emptyAtRefresh ? core.state().monitorHandle : core.state().cdHandle;
        ASSERT_NE(handle, 0);
        if (emptyAtRefresh) {
            ASSERT_EQ(core.state().mediaState, kMediaStateNoMedia);
        } else {
            // Setting the state directly leaves the disc in and the handle open, so the recorded
            // media state alone decides that the close sends no commands.
            core.state().mediaState = kMediaStateNoMedia;
        }
        drive->ClearCommandLog();
        const std::size_t mark = Mark(core);
        core.DriverClose();
        EXPECT_EQ(CommandCount(*drive, kSetCdSpeed), 0);
        EXPECT_EQ(CommandCount(*drive, kPreventAllow), 0);
        const auto lines = LinesSince(core, mark);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Release CD Handle"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "UnloadSCSI Manager"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Restore Drive UnLock State..."), 0);
        EXPECT_EQ(core.state().managerLoaded, 0);
        EXPECT_EQ(core.state().cdHandle, 0);
        EXPECT_EQ(core.state().monitorHandle, 0);
        EXPECT_EQ(device::FindHandle(handle), nullptr);
    }
}

TEST_F(LifecycleTest, ReleaseWhileOpenRunsTheWholeCloseBetweenTheDestructorLines) {
    Attach(AudioDisc({3000}));
    auto core = std::make_unique<ComponentCore>();
    core->DriverOpen();
    // The driver is still open here, so the destructor itself has to run the close.
    core.reset();
    const auto lines = LogLines();
    const auto close = Between(lines, "Vantaro Destructor start", "Vantaro Destructor end");
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(close.front(), "Driver Close Method start");
    EXPECT_EQ(close.back(), "Driver Close Method end");
    EXPECT_EQ(lines.back(), "Vantaro Destructor end");
    EXPECT_EQ(tp.timers().ArmedCount(), 0);
    EXPECT_EQ(ActiveInstance(), nullptr);
}

TEST_F(LifecycleTest, SecondDriverOpenLeavesNoStrandedHandleOrTimer) {
    Attach(AudioDisc({3000, 4000}));
    ComponentCore core;
    ASSERT_EQ(RefreshCD(core), S_OK);
    ASSERT_NE(core.state().cdHandle, 0);
    // No DriverClose in between: the open has to let go of the earlier manager, handle and timer
    // itself. One armed timer afterwards, not two, shows the old one was stopped.
    EXPECT_EQ(core.DriverOpen(), S_OK);
    EXPECT_EQ(core.state().managerLoaded, 1);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    // The drive can be opened again: its old handle was let go.
    EXPECT_EQ(RefreshCD(core), S_OK);
    EXPECT_EQ(core.state().trackCount, 2);
}

TEST_F(LifecycleTest, CreateCdHandleFillsTheRequestFromTheSelectedDriveAndSettings) {
    Attach(AudioDisc({3000}));
    ComponentCore core;
    core.DriverOpen();
    // Changed after the open, because DriverOpen would reset them to CDRT_ANY, 0 and 0.
    core.state().readType = CDRT_READ_D8;
    core.state().overlapFrames = 3;
    core.state().jitterFrames = 2;
    core.CreateCdHandle();
    ASSERT_NE(core.state().cdHandle, 0);
    const device::CdHandleRecord* record = device::FindHandle(core.state().cdHandle);
    ASSERT_NE(record, nullptr);
    const DriveEntry& entry = core.state().driveList.entries[0];
    EXPECT_EQ(record->adapter, entry.adapter);
    EXPECT_EQ(record->target, entry.target);
    EXPECT_EQ(record->lun, entry.lun);
    EXPECT_EQ(record->readType, CDRT_READ_D8);
    EXPECT_EQ(record->overlapFrames, 3);
    EXPECT_EQ(record->jitterFrames, 2);
    core.ReleaseCdHandle();
    EXPECT_EQ(core.state().cdHandle, 0);
}

TEST_F(LifecycleTest, CreateCdHandleWithoutManagerKeepsTheHandleValue) {
    ComponentCore core;
    // The driver was never opened, so no manager is loaded. The 7 is an arbitrary mark that shows
    // CreateCdHandle leaves the field alone instead of zeroing it.
    core.state().cdHandle = 7;
    core.CreateCdHandle();
    EXPECT_EQ(core.state().cdHandle, 7);
}

TEST_F(LifecycleTest, ReloadManagerRestsHalfASecondAndSaysWhenNoHandleResults) {
    ComponentCore core;
    core.DriverOpen(); // no drive: the reload finds no manager either
    const std::size_t mark = Mark(core);
    // Time is read from the fixture's virtual clock, so the half second costs the test no real
    // waiting.
    const std::uint64_t start = tp.clock().Elapsed();
    core.ReloadManager();
    EXPECT_GE(tp.clock().Elapsed() - start, 500u);
    const auto lines = LinesSince(core, mark);
    EXPECT_EQ(lines.back(), "Reload Manager Failed!");
}

// Outside the NT family a manager whose entry points went bad is reloaded,
// with the tray held locked across the reload when grabs don't lock it.
TEST_F(LifecycleTest, CheckManagerReloadsOnlyAnUnusableManager) {
    auto drive = Attach(AudioDisc({3000}));
    // Set before the object exists, so that its open already runs under the Windows 9x family.
    tp.SetVersion(platform::OsVersion{platform::PlatformFamily::Windows9x, 4, 10, " A"});
    ComponentCore core;
    core.DriverOpen();
    core.CreateCdHandle();
    ASSERT_NE(core.state().cdHandle, 0);
    std::size_t mark = Mark(core);
    core.CheckManager();
    EXPECT_TRUE(LinesSince(core, mark).empty());

    for (const std::int32_t lockTray : {1, 0}) {
        SCOPED_TRACE(lockTray);
        core.state().lockTrayDuringGrab = lockTray;
        // Needed in each pass, because the reload of the pass before made the manager usable
        // again.
        device::SetManagerUsable(false);
        drive->ClearCommandLog();
        mark = Mark(core);
        const std::uint64_t start = tp.clock().Elapsed();
        core.CheckManager();
        EXPECT_EQ(LinesSince(core, mark),
                  (std::vector<std::string>{"Pointers error! ReLoad Manager.", "Release CD Handle",
                                            "UnloadSCSI Manager", "Load SCSI Manager", "Create CD Handle"}));
        EXPECT_GE(tp.clock().Elapsed() - start, 500u);
        EXPECT_NE(core.state().cdHandle, 0);
        EXPECT_EQ(device::IsManagerUsable(), 1);
        // Collects the lock bit of every prevent command in the order sent. With
        // lockTrayDuringGrab at 0 the reload gives 1 then 0, a lock and its undoing; at 1 no such
        // command is sent.
        std::vector<int> prevent;
        for (const auto& record : drive->CommandLog()) {
            if (record.opcode() == kPreventAllow) {
                prevent.push_back(record.cdb[4] & 0x01);
            }
        }
        EXPECT_EQ(prevent, lockTray == 1 ? std::vector<int>{} : (std::vector<int>{1, 0}));
    }
}

TEST_F(LifecycleTest, TestDriveReadyAsksTheDriveOnlyWithAHandleAndWithoutTheHpRule) {
    auto drive = Attach(AudioDisc({3000}));
    ComponentCore core;
    core.DriverOpen();
    EXPECT_FALSE(core.TestDriveReady()); // no handle yet
    core.CreateCdHandle();
    drive->ClearCommandLog();
    EXPECT_TRUE(core.TestDriveReady());
    // 0x00 is TEST UNIT READY. The count is a lower bound, since one check may try more than one
    // form of the command.
    EXPECT_GE(CommandCount(*drive, 0x00), 1);
    drive->ClearCommandLog();
    // With this flag set the call answers true without sending anything, so true here doesn't mean
    // the drive was asked.
    core.state().noAutoMediaCheck = 1;
    EXPECT_TRUE(core.TestDriveReady());
    EXPECT_EQ(CommandCount(*drive, 0x00), 0);
}

TEST_F(LifecycleTest, LoadMciOpensTheCountedLetterOfTheCurrentDrive) {
    Attach(AudioDisc({3000}));
    ComponentCore core;
    core.DriverOpen();
    EXPECT_EQ(core.CountedDriveLetter(), "D:");
    core.LoadMci();
    EXPECT_EQ(core.state().mciOpen, 1);
    EXPECT_EQ(TextOf(core.state().mciOpenRecord.elementName), "D:");
    EXPECT_EQ(core.state().mciOpenRecord.deviceType, kMciDeviceTypeCdAudio);
    core.UnloadMci();
    EXPECT_EQ(core.state().mciOpen, 0);
    // Fewer CD-ROM letters than the drive number: the last letter tried.
    core.state().driveIndex = 5;
    // Index 5 asks for the sixth CD-ROM letter while only one drive is attached; the count runs
    // through the alphabet and ends with Z: rather than an empty string.
    EXPECT_EQ(core.CountedDriveLetter(), "Z:");
}

} // namespace
} // namespace kv::component::testing
