// The drive and grab settings members: clamping, booleans, refusals, the HP
// writer names, the drive letter on both OS families and the disc kind.
#include <gtest/gtest.h>

#include <functional>

#include "core/settings.h"
#include "tests/component/settings_fixture.h"

namespace kv::component {
namespace {

using testing::ComponentTest;
using testing::kBusyResult;
using testing::kInvalidParamResult;
using testing::MakeDisc;

// Only port and target are set; the other fields keep their defaults. The address shows up at the
// end of the drive's name, so Address(1, 0) gives a name ending in (1:0:0).
platform::ScsiAddress Address(std::uint8_t port, std::uint8_t target) {
    platform::ScsiAddress address;
    address.portNumber = port;
    address.targetId = target;
    return address;
}

class SettingsTest : public ComponentTest {
protected:
    // Puts the drives on ports 0 and 1 and opens the driver after both are attached. The count of
    // 2 is the upper bound that the numbers in the clamping test rely on.
    void TwoDrives() {
        Attach(MakeDisc({3000}), testing::Quiet(), {}, Address(0, 0));
        Attach(MakeDisc({3000}), testing::Quiet(), {}, Address(1, 0));
        ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
        ASSERT_EQ(State().driveCount, 2);
    }
};

// Each member's own lines, letter for letter and in their order, on an open
// driver (no implicit open in between).
TEST_F(SettingsTest, EveryMemberLogsItsOwnLinesLetterForLetter) {
    Attach(MakeDisc({3000}));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    const std::string name = "KESTSIM , Virtual CD-ROM   v1.00 (0:0:0)";
    std::int32_t v = 0;
    std::int16_t b = 0;
    std::string t;
    struct Case {
        const char* member;
        std::function<Hresult(ComponentCore&)> call;
        std::vector<std::string> lines;
    };
    // The texts are compared letter for letter, so uneven spellings such as "GetDrivecount" and
    // "GetGrabUseExtrnalASPI" have to stay as they are. Most members close with an empty line; the
    // GrabModePreset getter and the refused retries put do not, and the safe-mode members log
    // nothing. The refused put turns the expected error into 0, so that it passes the same S_OK
    // check as the rest; any other result becomes -1 and fails.
    const Case cases[] = {
        {"driveNum get",
         [&](ComponentCore& c) { return GetDriveNum(c, v); },
         {"GetDriveNum Property", "GetDriveNum Property end.", ""}},
        {"driveNum put",
         [&](ComponentCore& c) { return PutDriveNum(c, 1); },
         {"PutDriveNum Property. Parameter:  1", "Drive Num Set in: 0", "PutDriveNum Property End.", ""}},
        {"driveCount",
         [&](ComponentCore& c) { return GetDriveCount(c, v); },
         {"GetDriveCount Property", "GetDrivecount Property End", ""}},
        {"driveName",
         [&](ComponentCore& c) { return GetDriveName(c, t); },
         {"GetDriveName Property", "Drive:", name, "GetDriveName Property End", ""}},
        {"driveReadType get",
         [&](ComponentCore& c) { return GetDriveReadType(c, v); },
         {"GetDriveReadType Property", "GetDriveReadType Property End", ""}},
        {"driveReadType put",
         [&](ComponentCore& c) { return PutDriveReadType(c, 4); },
         {"PutDriveReadType Property. Parameter:  4", "Release CD Handle", "New Read Type:  4",
          "Create CD Handle", "PutDriveReadType Property end.", ""}},
        {"driveSpeed get",
         [&](ComponentCore& c) { return GetDriveSpeed(c, v); },
         {"GetDriveSpeed Property", "GetDriveSpeed Property end", ""}},
        {"driveSpeed put",
         [&](ComponentCore& c) { return PutDriveSpeed(c, 8); },
         {"PutDriveSpeed Property. Parameter:  8", "New drive speed is:  8", "PutDriveSpeed Property end.",
          ""}},
        {"driveSpinUpTime get",
         [&](ComponentCore& c) { return GetDriveSpinUpTime(c, v); },
         {"GetDriveSpinUpTime Property", "GetDriveSpinUpTime Property end.", ""}},
        {"driveSpinUpTime put",
         [&](ComponentCore& c) { return PutDriveSpinUpTime(c, 2500); },
         {"PutDriveSpinUpTime Property. Parameter:  2500", "New drive spin up time set in:  2500",
          "PutDriveSpinUpTime Property end.", ""}},
        {"driveLockCDTrayDuringGrab get",
         [&](ComponentCore& c) { return GetDriveLockCDTrayDuringGrab(c, b); },
         {"GetDriveLockCDTrayDuringGrab Property.", "GetDriveLockCDTrayDuringGrab Property end.", ""}},
        {"driveLockCDTrayDuringGrab put",
         [&](ComponentCore& c) { return PutDriveLockCDTrayDuringGrab(c, -1); },
         {"PutDriveLockCDTrayDuringGrab Property. Parameter:  -1",
          "PutDriveLockCDTrayDuringGrab Property end.", ""}},
        {"GrabModePreset get",
         [&](ComponentCore& c) { return GetGrabModePreset(c, v); },
         {"GetGrabModePreset Property", "GetGrabModePreset Property end."}},
        {"grabOnErrorAction get",
         [&](ComponentCore& c) { return GetGrabOnErrorAction(c, v); },
         {"GetGrabOnErrorAction Property.", "GetGrabOnErrorAction Property end.", ""}},
        {"grabOnErrorAction put",
         [&](ComponentCore& c) { return PutGrabOnErrorAction(c, 1); },
         {"PutGrabOnErrorAction Property. Parameter:  1", "PutGrabOnErrorAction end.", ""}},
        {"grabOnErrorRetries get",
         [&](ComponentCore& c) { return GetGrabOnErrorRetries(c, v); },
         {"GetGrabOnErrorRetries Property", "GetGrabOnErrorRetries Property end.", ""}},
        {"grabOnErrorRetries put",
         [&](ComponentCore& c) { return PutGrabOnErrorRetries(c, 7); },
         {"PutGrabOnErrorRetries Property. Parameter:  7", "Num Retries now: 7",
          "PutGrabOnErrorRetries Property end.", ""}},
        {"grabOnErrorRetries put refused",
         [&](ComponentCore& c) { return PutGrabOnErrorRetries(c, 255) == kInvalidParamResult ? 0 : -1; },
         {"PutGrabOnErrorRetries Property. Parameter:  255", "Parameter error!"}},
        {"grabUseExternalASPI get",
         [&](ComponentCore& c) { return GetGrabUseExternalASPI(c, b); },
         {"GetGrabUseExtrnalASPI Property.", "GetGrabUseExternalASPI Property end.", ""}},
        {"grabUseExternalASPI put",
         [&](ComponentCore& c) { return PutGrabUseExternalASPI(c, 0); },
         {"PutGrabUseExternalASPI Property", "Release CD Handle", "UnloadSCSI Manager", "Load SCSI Manager",
          "Create CD Handle", "PutGrabUseExternalASPI Property end.", ""}},
        {"grabSafeMode get", [&](ComponentCore& c) { return GetGrabSafeMode(c, b); }, {}},
        {"grabSafeMode put", [&](ComponentCore& c) { return PutGrabSafeMode(c, -1); }, {}},
        {"SetSafeModeParams", [&](ComponentCore& c) { return SetSafeModeParams(c, 10, 10); }, {}},
        {"sfmdGrabTime", [&](ComponentCore& c) { return GetSfmdGrabTime(c, v); }, {}},
        {"sfmdCoolDownTime", [&](ComponentCore& c) { return GetSfmdCoolDownTime(c, v); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // Taking the mark also flushes the log, so lines of the previous row cannot slip in behind
        // it.
        const auto mark = LogMark();
        ASSERT_EQ(c.call(Core()), automation::S_OK);
        // The whole list is compared: an extra line, a missing one or a changed order fails the
        // row, and the EXPECT lets later rows still run.
        EXPECT_EQ(LogSince(mark), c.lines);
    }
}

// Drive numbers start at 1 for the caller and at 0 in the component. With two drives a put of 99
// selects 2 and logs index 1, and a put of -5 selects 1 and logs index 0. An out-of-range number
// is clamped with S_OK, not refused.
TEST_F(SettingsTest, DriveNumIsClampedToTheDrivesPresent) {
    TwoDrives();
    struct Case {
        std::int32_t put;
        std::int32_t driveNum;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{2, 2}, Case{99, 2}, Case{3, 2}}) {
        const auto mark = LogMark();
        ASSERT_EQ(PutDriveNum(Core(), c.put), automation::S_OK);
        std::int32_t value = 0;
        ASSERT_EQ(GetDriveNum(Core(), value), automation::S_OK);
        EXPECT_EQ(value, c.driveNum) << "put " << c.put;
        const auto lines = LogSince(mark);
        // The getter's own lines follow in the same slice, so only the first four are compared;
        // the size check protects the indexing below.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "PutDriveNum Property. Parameter:  " + std::to_string(c.put));
        EXPECT_EQ(lines[1], "Drive Num Set in: " + std::to_string(c.driveNum - 1));
        EXPECT_EQ(lines[2], "PutDriveNum Property End.");
        EXPECT_EQ(lines[3], "");
    }
    // The name follows the selected drive; the handle is left alone.
    std::string name;
    ASSERT_EQ(GetDriveName(Core(), name), automation::S_OK);
    EXPECT_EQ(name, "KESTSIM , Virtual CD-ROM   v1.00 (1:0:0)");
}

TEST_F(SettingsTest, DriveNumWithoutDrivesSelectsOne) {
    // Nothing is attached, yet the open returns S_OK. With a count of 0 the upper bound lies below
    // the lower one, and the lower one wins: 5 becomes 1, index 0.
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    ASSERT_EQ(PutDriveNum(Core(), 5), automation::S_OK);
    std::int32_t value = 0;
    ASSERT_EQ(GetDriveNum(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(State().driveIndex, 0);
}

TEST_F(SettingsTest, DriveSpeedIsRoundedAndCapped) {
    Attach(MakeDisc({3000}));
    struct Case {
        std::int32_t put;
        std::int32_t stored;
    };
    // Values below 1 become 1, and 3 becomes 2. From 4 upwards a value is rounded down to a
    // multiple of 4, so 11 gives 8 and 63 gives 60. Anything above 64 is stored as 64.
    const Case cases[] = {{-7, 1}, {0, 1},  {1, 1},   {2, 2},   {3, 2},   {4, 4},   {5, 4},    {7, 4},
                          {8, 8},  {11, 8}, {12, 12}, {63, 60}, {64, 64}, {65, 64}, {1000, 64}};
    for (const Case c : cases) {
        const auto mark = LogMark();
        ASSERT_EQ(PutDriveSpeed(Core(), c.put), automation::S_OK);
        std::int32_t value = 0;
        ASSERT_EQ(GetDriveSpeed(Core(), value), automation::S_OK);
        EXPECT_EQ(value, c.stored) << "put " << c.put;
        // The driver was not opened beforehand, so the first put opens it and the lines of that
        // open land in the first slice. That is why the checks below count lines instead of
        // comparing the whole list.
        const auto lines = LogSince(mark);
        // Above 64 the put stops right after the cap, without its lines.
        const bool capped = c.put > 64;
        // A put of 64 is logged as usual, while 65 and 1000 also store 64 but must leave no such
        // line. The put returns S_OK either way.
        EXPECT_EQ(Count(lines, "New drive speed is:  " + std::to_string(c.stored)), capped ? 0 : 1) << c.put;
        EXPECT_EQ(Count(lines, "PutDriveSpeed Property end."), capped ? 0 : 1) << c.put;
    }
}

// The two members treat bad values differently: the spin-up time is pulled into 0 to 600000 with
// S_OK, while a retry count outside 0 to 254 is refused and the stored one stays.
TEST_F(SettingsTest, SpinUpTimeIsClampedAndRetriesAreRefusedOutsideTheirRange) {
    Attach(MakeDisc({3000}));
    struct SpinCase {
        std::int32_t put;
        std::int32_t stored;
    };
    for (const SpinCase c : {SpinCase{-1, 0}, SpinCase{0, 0}, SpinCase{2500, 2500}, SpinCase{600000, 600000},
                             SpinCase{600001, 600000}, SpinCase{2000000000, 600000}}) {
        ASSERT_EQ(PutDriveSpinUpTime(Core(), c.put), automation::S_OK);
        std::int32_t value = -1;
        ASSERT_EQ(GetDriveSpinUpTime(Core(), value), automation::S_OK);
        EXPECT_EQ(value, c.stored) << "put " << c.put;
    }

    // 254 and 0 are the ends of the accepted range. The 7 comes last so that the read at the end
    // can tell the kept value from both.
    ASSERT_EQ(PutGrabOnErrorRetries(Core(), 254), automation::S_OK);
    ASSERT_EQ(PutGrabOnErrorRetries(Core(), 0), automation::S_OK);
    ASSERT_EQ(PutGrabOnErrorRetries(Core(), 7), automation::S_OK);
    for (const std::int32_t bad : {255, -1, 100000}) {
        const auto mark = LogMark();
        EXPECT_EQ(PutGrabOnErrorRetries(Core(), bad), kInvalidParamResult) << bad;
        // Read straight from the state, because a successful getter call resets lastError, as the
        // end of this test shows.
        EXPECT_EQ(State().lastError, INVALIDPARAM);
        EXPECT_EQ(Count(LogSince(mark), "Parameter error!"), 1);
    }
    std::int32_t retries = 0;
    ASSERT_EQ(GetGrabOnErrorRetries(Core(), retries), automation::S_OK);
    EXPECT_EQ(retries, 7);
    EXPECT_EQ(State().lastError, NOERRORS);
}

TEST_F(SettingsTest, BooleanPutsStoreTrueOnlyForMinusOne) {
    Attach(MakeDisc({3000}));
    std::int16_t flag = 0;
    // The flag starts at 0, so the -1 read here is the default of a new component: tray locking is
    // on.
    ASSERT_EQ(GetDriveLockCDTrayDuringGrab(Core(), flag), automation::S_OK);
    EXPECT_EQ(flag, -1);
    for (const std::int16_t put : {std::int16_t{1}, std::int16_t{0}, std::int16_t{2}}) {
        // Set back to true before each value, so the 0 read afterwards comes from the put under
        // test and not from the round before.
        ASSERT_EQ(PutDriveLockCDTrayDuringGrab(Core(), -1), automation::S_OK);
        ASSERT_EQ(PutDriveLockCDTrayDuringGrab(Core(), put), automation::S_OK);
        ASSERT_EQ(GetDriveLockCDTrayDuringGrab(Core(), flag), automation::S_OK);
        EXPECT_EQ(flag, 0) << put;
    }

    // Safe mode: 1 is not true, so it switches safe mode off and zeroes the times.
    ASSERT_EQ(GetGrabSafeMode(Core(), flag), automation::S_OK);
    EXPECT_EQ(flag, -1);
    ASSERT_EQ(PutGrabSafeMode(Core(), 1), automation::S_OK);
    ASSERT_EQ(GetGrabSafeMode(Core(), flag), automation::S_OK);
    EXPECT_EQ(flag, 0);
    std::int32_t grabTime = -1, coolTime = -1;
    ASSERT_EQ(GetSfmdGrabTime(Core(), grabTime), automation::S_OK);
    ASSERT_EQ(GetSfmdCoolDownTime(Core(), coolTime), automation::S_OK);
    EXPECT_EQ(grabTime, 0);
    EXPECT_EQ(coolTime, 0);

    // The times need both values above 0; switching on keeps them.
    ASSERT_EQ(SetSafeModeParams(Core(), 1000, 2000), automation::S_OK);
    // Both calls return S_OK but store nothing, not even the valid 5000 in each pair, so 1000 and
    // 2000 survive to the end.
    ASSERT_EQ(SetSafeModeParams(Core(), 0, 5000), automation::S_OK);
    ASSERT_EQ(SetSafeModeParams(Core(), 5000, -1), automation::S_OK);
    ASSERT_EQ(PutGrabSafeMode(Core(), -1), automation::S_OK);
    ASSERT_EQ(GetGrabSafeMode(Core(), flag), automation::S_OK);
    EXPECT_EQ(flag, -1);
    ASSERT_EQ(GetSfmdGrabTime(Core(), grabTime), automation::S_OK);
    ASSERT_EQ(GetSfmdCoolDownTime(Core(), coolTime), automation::S_OK);
    EXPECT_EQ(grabTime, 1000);
    EXPECT_EQ(coolTime, 2000);

    // The safe-mode members write nothing to the log.
    const auto mark = LogMark();
    // The driver is open by now, so no lines of an implicit open can fall behind the mark.
    ASSERT_EQ(PutGrabSafeMode(Core(), 0), automation::S_OK);
    ASSERT_EQ(SetSafeModeParams(Core(), 1, 1), automation::S_OK);
    ASSERT_EQ(GetSfmdGrabTime(Core(), grabTime), automation::S_OK);
    EXPECT_TRUE(LogSince(mark).empty());
}

// Neither put checks its range: 99 and 42 are stored as given and answered with S_OK, unlike the
// retry count.
TEST_F(SettingsTest, ReadTypeAndErrorActionKeepAnyValue) {
    Attach(MakeDisc({3000}));
    ASSERT_EQ(PutDriveReadType(Core(), 99), automation::S_OK);
    std::int32_t value = 0;
    ASSERT_EQ(GetDriveReadType(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 99);
    // The put re-creates the handle for the new method.
    EXPECT_NE(State().cdHandle, 0);
    ASSERT_EQ(PutGrabOnErrorAction(Core(), 42), automation::S_OK);
    ASSERT_EQ(GetGrabOnErrorAction(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 42);
}

// What each put does while a grab runs, and while a media change is also
// pending: some refuse with BUSY, some return S_OK having changed nothing.
TEST_F(SettingsTest, PutsWhileAnOperationRunsRefuseOrDoNothing) {
    Attach(MakeDisc({3000}));
    struct Case {
        const char* member;
        std::function<Hresult(ComponentCore&)> put;
        // Reads the field directly, since getters can refuse with BUSY while a media change is
        // pending.
        std::function<std::int32_t(const ComponentState&)> field;
        Hresult inProgress;         // operationInProgress alone
        Hresult inProgressAndMedia; // with mediaChangePending as well
    };
    // Three groups: speed and safe mode return S_OK in both states, tray locking returns S_OK for
    // a running operation but BUSY once a media change is pending too, and the others return BUSY
    // in both. A caller therefore cannot take S_OK as proof that the value was stored.
    const Case cases[] = {
        {"driveNum", [](ComponentCore& c) { return PutDriveNum(c, 2); },
         [](const ComponentState& s) { return s.driveIndex; }, kBusyResult, kBusyResult},
        {"driveReadType", [](ComponentCore& c) { return PutDriveReadType(c, 4); },
         [](const ComponentState& s) { return s.readType; }, kBusyResult, kBusyResult},
        {"driveSpeed", [](ComponentCore& c) { return PutDriveSpeed(c, 8); },
         [](const ComponentState& s) { return s.driveSpeed; }, automation::S_OK, automation::S_OK},
        {"driveSpinUpTime", [](ComponentCore& c) { return PutDriveSpinUpTime(c, 5); },
         [](const ComponentState& s) { return s.spinUpTime; }, kBusyResult, kBusyResult},
        {"driveLockCDTrayDuringGrab", [](ComponentCore& c) { return PutDriveLockCDTrayDuringGrab(c, 0); },
         [](const ComponentState& s) { return s.lockTrayDuringGrab; }, automation::S_OK, kBusyResult},
        {"grabOnErrorRetries", [](ComponentCore& c) { return PutGrabOnErrorRetries(c, 3); },
         [](const ComponentState& s) { return s.onErrorRetries; }, kBusyResult, kBusyResult},
        {"grabUseExternalASPI", [](ComponentCore& c) { return PutGrabUseExternalASPI(c, -1); },
         [](const ComponentState& s) { return s.useExternalAspi; }, kBusyResult, kBusyResult},
        {"grabSafeMode", [](ComponentCore& c) { return PutGrabSafeMode(c, 0); },
         [](const ComponentState& s) { return s.safeMode; }, automation::S_OK, automation::S_OK},
        {"SetSafeModeParams", [](ComponentCore& c) { return SetSafeModeParams(c, 7, 7); },
         [](const ComponentState& s) { return s.safeModeGrabTime; }, kBusyResult, kBusyResult},
    };
    // Opened before the flags are set, so no put has to open the driver while they are up.
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    for (const auto& c : cases) {
        for (const bool pending : {false, true}) {
            // The flags are written by hand in place of a real grab, and set again on each pass so
            // that no pass depends on what the previous put left.
            State().operationInProgress = 1;
            State().mediaChangePending = pending ? 1 : 0;
            const std::int32_t before = c.field(State());
            EXPECT_EQ(c.put(Core()), pending ? c.inProgressAndMedia : c.inProgress)
                << c.member << " " << pending;
            EXPECT_EQ(c.field(State()), before) << c.member << " " << pending;
        }
    }
    // A pending media change alone refuses every member here, gets as well.
    State().operationInProgress = 0;
    State().mediaChangePending = 1;
    std::int32_t value = 0;
    EXPECT_EQ(PutGrabOnErrorAction(Core(), 1), kBusyResult);
    // With both flags set this put returned S_OK, yet with the media change alone it returns BUSY,
    // so the running operation is decided on first.
    EXPECT_EQ(PutDriveSpeed(Core(), 8), kBusyResult);
    EXPECT_EQ(GetDriveSpeed(Core(), value), kBusyResult);
    EXPECT_EQ(GetCdType(Core(), value), kBusyResult);
    EXPECT_EQ(State().lastError, BUSY);
}

TEST_F(SettingsTest, CdTypeFollowsTheDiscCodeAndTrackCount) {
    Attach(MakeDisc({3000}));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    struct Case {
        std::int32_t code;
        std::int32_t tracks;
        std::int32_t type;
        const char* line;
    };
    // Code 1 is REDBOOK up to 50 tracks and BLUEBOOK from 51. Codes 2, 3 and 5 keep their own book
    // only with no tracks and become BLUEBOOK with one or more; code 4 ignores the count. Code 0
    // is YELLOWBOOK without tracks but UNRECOGNIZED with 3. Codes such as 6 and -1 end in the
    // default branch, whose log line differs although the type is the same.
    const Case cases[] = {
        {0, 0, YELLOWBOOK, "YELLOWBOOK"},
        {0, 3, UNRECOGNIZED, "UNRECOGNIZED"},
        {1, 12, REDBOOK, "REDBOOK"},
        {1, 50, REDBOOK, "REDBOOK"},
        {1, 51, BLUEBOOK, "BLUEBOOK"},
        {2, 0, YELLOWBOOK, "YELLOWBOOK"},
        {2, 1, BLUEBOOK, "BLUEBOOK"},
        {3, 0, ORANGEBOOK, "ORANGEBOOK"},
        {3, 2, BLUEBOOK, "BLUEBOOK"},
        {5, 0, ORANGEBOOK, "ORANGEBOOK"},
        {5, 9, BLUEBOOK, "BLUEBOOK"},
        {4, 0, GREENBOOK, "GREENBOOK"},
        {4, 7, GREENBOOK, "GREENBOOK"},
        {6, 1, UNRECOGNIZED, "UNRECOGNIZED <default>"},
        {-1, 0, UNRECOGNIZED, "UNRECOGNIZED <default>"},
    };
    for (const Case c : cases) {
        // The getter decides from these three fields, so writing them covers each row without a
        // disc of that kind.
        State().mediaState = kMediaStateMediaIn;
        State().discTypeCode = c.code;
        State().trackCount = c.tracks;
        const auto mark = LogMark();
        std::int32_t type = -1;
        ASSERT_EQ(GetCdType(Core(), type), automation::S_OK);
        EXPECT_EQ(type, c.type) << c.code << "/" << c.tracks;
        EXPECT_EQ(LogSince(mark),
                  (std::vector<std::string>{"GetCDType Property", c.line, "GetCDType Property end.", ""}));
    }
    State().mediaState = kMediaStateNoMedia;
    // Code 1 led to REDBOOK above; with no media it must not, which shows that the media state is
    // tested before the code.
    State().discTypeCode = 1;
    const auto mark = LogMark();
    std::int32_t type = -1;
    ASSERT_EQ(GetCdType(Core(), type), automation::S_OK);
    EXPECT_EQ(type, UNRECOGNIZED);
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetCDType Property", "No Media! GetCDType Property end.", ""}));
}

// The drive's name in the list is made from these strings and its address, so a changed letter
// here breaks the comparison with kHpWriter8100Name or kHpWriter7500Name.
sim::Personality HpWriter(const char* product, const char* revision) {
    sim::Personality personality = testing::Quiet();
    personality.vendor = "HP";
    personality.product = product;
    personality.revision = revision;
    return personality;
}

TEST_F(SettingsTest, HpWritersSwitchTheMediaCheckOff) {
    // The addresses matter too, because the name ends with the address and is compared whole. The
    // third drive is an ordinary one, used to see the check come back on.
    Attach(MakeDisc({3000}), HpWriter("CD-Writer+ 8100", "1.0g"), {}, Address(1, 0));
    Attach(MakeDisc({3000}), HpWriter("CD-Writer+ 7500", "1.0a"), {}, Address(1, 1));
    Attach(MakeDisc({3000}), testing::Quiet(), {}, Address(2, 0));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    ASSERT_EQ(State().driveCount, 3);
    EXPECT_STREQ(State().driveList.entries[0].name, kHpWriter8100Name);
    EXPECT_STREQ(State().driveList.entries[1].name, kHpWriter7500Name);

    // Drive 1, the 8100, was selected by the open: the check is off already.
    EXPECT_EQ(State().noAutoMediaCheck, 1);

    // The 7500 turns it off only once its name is read.
    ASSERT_EQ(PutDriveNum(Core(), 2), automation::S_OK);
    // Selecting a drive sets the flag anew: the 1 left by the 8100 is gone, although drive 2 is an
    // HP writer as well.
    EXPECT_EQ(State().noAutoMediaCheck, 0);
    const auto mark = LogMark();
    std::string name;
    ASSERT_EQ(GetDriveName(Core(), name), automation::S_OK);
    EXPECT_EQ(name, kHpWriter7500Name);
    // Reading the name has a side effect here: it raises the flag, and the notice is logged after
    // the member's end line.
    EXPECT_EQ(State().noAutoMediaCheck, 1);
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetDriveName Property", "Drive:", kHpWriter7500Name,
                                        "GetDriveName Property End",
                                        "No automatical check for media change on this drive!", ""}));

    // Any other drive switches it on again, through either member.
    ASSERT_EQ(PutDriveNum(Core(), 3), automation::S_OK);
    EXPECT_EQ(State().noAutoMediaCheck, 0);
    ASSERT_EQ(PutDriveNum(Core(), 1), automation::S_OK);
    EXPECT_EQ(State().noAutoMediaCheck, 1);
    ASSERT_EQ(PutDriveNum(Core(), 3), automation::S_OK);
    ASSERT_EQ(GetDriveName(Core(), name), automation::S_OK);
    EXPECT_EQ(State().noAutoMediaCheck, 0);
}

TEST_F(SettingsTest, DriveLetterIsTheRootPathOnNtAndACountedLetterElsewhere) {
    Attach(MakeDisc({3000}), testing::Quiet(), {}, Address(0, 0));
    Attach(MakeDisc({3000}), testing::Quiet(), {}, Address(1, 0));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    // The second drive is selected because a getter that ignored the drive number could still be
    // right for the first one.
    ASSERT_EQ(PutDriveNum(Core(), 2), automation::S_OK);
    std::string letter;
    auto mark = LogMark();
    ASSERT_EQ(GetDriveLetter(Core(), letter), automation::S_OK);
    EXPECT_EQ(letter, "E:\\");
    EXPECT_EQ(LogSince(mark), (std::vector<std::string>{"GetDriveLetter Property", "Letter:", "E:\\",
                                                        "GetDriveLetter Property End.", ""}));

    // On the other family the CD-ROM letters are counted up to the drive's number.
    tp.SetVersion(platform::OsVersion{platform::PlatformFamily::Windows9x, 4, 10, " A"});
    mark = LogMark();
    // The driver stays open across the version change, so the getter must choose its method at
    // each call and not at the open.
    ASSERT_EQ(GetDriveLetter(Core(), letter), automation::S_OK);
    EXPECT_EQ(letter, "E:");
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetDriveLetter Property",
                                        "Found volume letter, associated with Drive Num: 2",
                                        "Letter:", "E:", "GetDriveLetter Property End.", ""}));
}

TEST_F(SettingsTest, ExternalAspiSwitchReloadsTheManager) {
    Attach(MakeDisc({3000}));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    const auto mark = LogMark();
    ASSERT_EQ(PutGrabUseExternalASPI(Core(), -1), automation::S_OK);
    const auto lines = LogSince(mark);
    // The value itself is not logged.
    EXPECT_EQ(lines.front(), "PutGrabUseExternalASPI Property");
    // Other lines may stand between these. The order matters: the handle is given up before the
    // manager is unloaded, and a new one follows the reload.
    EXPECT_TRUE(InOrder(lines, {"Release CD Handle", "UnloadSCSI Manager", "Load SCSI Manager",
                                "Create CD Handle", "PutGrabUseExternalASPI Property end.", ""}));
    std::int16_t flag = 0;
    ASSERT_EQ(GetGrabUseExternalASPI(Core(), flag), automation::S_OK);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(State().managerLoaded, 1);
    EXPECT_NE(State().cdHandle, 0);

    // Back to the platform's choice; 1 is not true.
    ASSERT_EQ(PutGrabUseExternalASPI(Core(), 1), automation::S_OK);
    ASSERT_EQ(GetGrabUseExternalASPI(Core(), flag), automation::S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(State().managerLoaded, 1);
    EXPECT_NE(State().cdHandle, 0);
    // Two reloads have run by now and the count is still 1, so drives are not added to the list a
    // second time.
    EXPECT_EQ(State().driveCount, 1);
}

// Which getters keep the INPDRIVER that their implicit open records when no
// drive exists, and which clear it.
TEST_F(SettingsTest, ImplicitOpenWithoutDrivesLeavesInpDriverOnlyWhereTheResetComesFirst) {
    struct Case {
        const char* member;
        std::function<Hresult(ComponentCore&)> call;
        std::int32_t lastError;
    };
    std::int32_t v = 0;
    std::int16_t b = 0;
    std::string t;
    // No drive is attached in this test. Each member still returns S_OK after its implicit open,
    // and only lastError tells the two groups apart: a member that resets it before the open
    // leaves INPDRIVER standing, one that resets it afterwards ends with NOERRORS. The speed
    // getter and the speed put fall into different groups.
    const Case cases[] = {
        {"driveNum", [&](ComponentCore& c) { return GetDriveNum(c, v); }, INPDRIVER},
        {"driveName", [&](ComponentCore& c) { return GetDriveName(c, t); }, INPDRIVER},
        {"driveSpeed", [&](ComponentCore& c) { return GetDriveSpeed(c, v); }, INPDRIVER},
        {"cdType", [&](ComponentCore& c) { return GetCdType(c, v); }, INPDRIVER},
        {"grabSafeMode", [&](ComponentCore& c) { return GetGrabSafeMode(c, b); }, INPDRIVER},
        {"driveCount", [&](ComponentCore& c) { return GetDriveCount(c, v); }, NOERRORS},
        {"driveReadType", [&](ComponentCore& c) { return GetDriveReadType(c, v); }, NOERRORS},
        {"driveSpeed put", [&](ComponentCore& c) { return PutDriveSpeed(c, 8); }, NOERRORS},
    };
    for (const auto& c : cases) {
        // A new object for each row, so the driver is closed again and the call has to open it.
        // Core() below creates it.
        ReleaseObject();
        EXPECT_EQ(c.call(Core()), automation::S_OK) << c.member;
        EXPECT_EQ(State().isOpen, 1) << c.member;
        EXPECT_EQ(State().lastError, c.lastError) << c.member;
    }
}

} // namespace
} // namespace kv::component
