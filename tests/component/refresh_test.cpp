// RefreshCD and the track table, the track members and Eject, on virtual
// drives and the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/refresh.h"
#include "core/settings.h"
#include "device/cd_handle.h"
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "platform/codepage.h"
#include "tests/component/settings_fixture.h"

namespace kv::component {
namespace {

using sim::GeneratedDiscLayout;
using testing::ComponentTest;
using testing::kAspiDriverResult;
using testing::kBusyResult;
using testing::kInvalidOperationResult;
using testing::MakeDisc;

const std::string kRule(64, '_');

struct Expected {
    std::uint32_t firstSector;
    std::int32_t sectorCount;
    std::uint8_t discTrackNumber;
};

class RefreshTest : public ComponentTest {
protected:
    void Open() { ASSERT_EQ(Core().DriverOpen(), automation::S_OK); }

    // From the built-in pass-through manager to the external library.
    void UseExternalAspi() {
        ASSERT_EQ(PutGrabUseExternalASPI(Core(), -1), automation::S_OK);
        ASSERT_EQ(State().managerLoaded, 1);
    }

    void ExpectTable(const std::vector<Expected>& expected) {
        ASSERT_EQ(State().trackCount, static_cast<std::int32_t>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const TrackEntry& entry = State().trackTable.entries[i];
            EXPECT_EQ(entry.firstSector, expected[i].firstSector) << "entry " << i;
            EXPECT_EQ(entry.sectorCount, expected[i].sectorCount) << "entry " << i;
            EXPECT_EQ(entry.discTrackNumber, expected[i].discTrackNumber) << "entry " << i;
        }
    }

    std::int32_t Samples(std::int32_t trackNum) {
        EXPECT_EQ(PutTrackNum(Core(), trackNum), automation::S_OK);
        std::int32_t value = -1;
        EXPECT_EQ(GetTrackSamples(Core(), value), automation::S_OK);
        return value;
    }
};

TEST_F(RefreshTest, AllAudioDiscBuildsOneEntryPerTrackWithTheseLines) {
    Attach(MakeDisc({3000, 4000, 5000}));
    Open();
    State().mediaChangePending = 1; // RefreshCD is the member that clears it
    const auto mark = LogMark();
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    ExpectTable({{0, 3000, 1}, {3000, 4000, 2}, {7000, 5000, 3}});
    EXPECT_EQ(State().mediaState, kMediaStateMediaIn);
    EXPECT_EQ(State().mediaChangePending, 0);
    EXPECT_EQ(State().discTypeCode, 1);
    EXPECT_NE(State().cdHandle, 0);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    EXPECT_EQ(LogSince(mark), (std::vector<std::string>{
                                  kRule,
                                  "Method RefreshCD:",
                                  "",
                                  "UnloadSCSI Manager",
                                  "Load SCSI Manager",
                                  "Refresh CD Handle",
                                  "Release CD Handle",
                                  "Create CD Handle",
                                  "Read CD TOC Structure",
                                  "Read TOC Successfull. Track Count: 3",
                                  "Check for data tracks interleaved with audio tracks",
                                  "Result Track Count: 3",
                                  "Last Track Byte: 5000",
                                  "Check for last track size, if there No or wrong Lead-out.",
                                  "Load MCI",
                                  "Unload MCI",
                                  "Last Track Byte(MCI): 5000",
                                  "",
                                  "\tMethod RefreshCD complete. Current State: MEDIA IN",
                                  kRule,
                              }));
    std::int32_t type = 0;
    ASSERT_EQ(GetCdType(Core(), type), automation::S_OK);
    EXPECT_EQ(type, REDBOOK);
}

TEST_F(RefreshTest, DataTracksAreLeftOutOfTheTable) {
    struct Case {
        const char* name;
        GeneratedDiscLayout::Data data;
        std::vector<std::uint32_t> lengths;
        std::vector<Expected> table;
        std::int32_t tocLastLength; // the last audio entry before the length check
    };
    // Data last (enhanced CD): session 2 starts 11400 sectors after the audio,
    // so the TOC gives the last audio track everything up to the data track;
    // the CD-audio device's length puts it right.
    const Case cases[] = {
        {"data last",
         GeneratedDiscLayout::Data::Last,
         {3000, 3000, 2000},
         {{0, 3000, 1}, {3000, 3000, 2}},
         14400},
        {"data first",
         GeneratedDiscLayout::Data::First,
         {2000, 3000, 4000},
         {{2000, 3000, 2}, {5000, 4000, 3}},
         4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tp.devices().Detach('D');
        Attach(MakeDisc(c.lengths, c.data));
        ReleaseObject();
        Open();
        const auto mark = LogMark();
        ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
        ExpectTable(c.table);
        const auto lines = LogSince(mark);
        EXPECT_EQ(Count(lines, "Read TOC Successfull. Track Count: 3"), 1);
        EXPECT_EQ(Count(lines, "Last Track Byte: " + std::to_string(c.tocLastLength)), 1);
        // Track 1 is the first audio track, whatever precedes it.
        ASSERT_EQ(PutTrackNum(Core(), 1), automation::S_OK);
        std::int32_t samples = 0;
        ASSERT_EQ(GetTrackSamples(Core(), samples), automation::S_OK);
        EXPECT_EQ(samples, c.table[0].sectorCount * 588);
    }
}

TEST_F(RefreshTest, CdAudioLengthReplacesTheLastTrackFromFiveSecondsOn) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> mciSectors; // nullopt: the device answers nothing
        std::int32_t stored;
        bool returned; // "Return to real last Track Byte"
    };
    const Case cases[] = {
        {"4 s 74 f", 4 * 75 + 74, 5000, true},           {"5 s", 5 * 75, 375, false},
        {"longer than the TOC says", 6000, 6000, false}, {"20 s 37 f", 20 * 75 + 37, 20 * 75 + 37, false},
        {"no answer", std::nullopt, 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tp.devices().Detach('D');
        auto drive = Attach(MakeDisc({3000, 5000}));
        if (c.mciSectors) {
            drive->SetMciLength(2, *c.mciSectors);
        } else {
            drive->SetMciFails(true);
        }
        ReleaseObject();
        Open();
        const auto mark = LogMark();
        ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
        ExpectTable({{0, 3000, 1}, {3000, c.stored, 2}});
        const auto lines = LogSince(mark);
        const std::int32_t mciLogged = c.mciSectors ? static_cast<std::int32_t>(*c.mciSectors) : 5000;
        EXPECT_EQ(Count(lines, "Last Track Byte(MCI): " + std::to_string(mciLogged)), 1);
        EXPECT_EQ(Count(lines, "Return to real last Track Byte"), c.returned ? 1 : 0);
    }
}

// The frames of the CD-audio length count: a last track of 20 s 37 f keeps
// all its sectors.
TEST_F(RefreshTest, LastTrackOfTwentySecondsAndThirtySevenFramesKeepsEverySample) {
    Attach(MakeDisc({3000, 20 * 75 + 37}));
    Open();
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    EXPECT_EQ(Samples(2), (20 * 75 + 37) * 588);
    EXPECT_EQ(Samples(1), 3000 * 588);
}

// A drive whose TOC contradicts itself (track 2 before track 1, a lead-out
// before both, a track number past 99): the refresh keeps to the record, and
// the track members and the extraction members answer without reading or
// writing outside it.
TEST_F(RefreshTest, SelfContradictingTocStaysWithinTheRecord) {
    sim::Disc disc = MakeDisc({3000, 3000, 3000});
    disc.tracks[1].start = 100;
    disc.tracks[2].number = 200;
    disc.leadOut = 50;
    Attach(disc);
    Open();
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    // The header's 200 walks the record's 99 descriptors at most: the three
    // tracks, the lead-out, and the descriptors the drive left empty.
    ASSERT_EQ(State().trackCount, 99);
    EXPECT_EQ(State().trackTable.entries[0].sectorCount, 100 - 0);
    EXPECT_EQ(State().trackTable.entries[1].sectorCount, 6000 - 100);
    EXPECT_EQ(State().trackTable.entries[2].discTrackNumber, 200);
    EXPECT_EQ(State().trackTable.entries[2].sectorCount, 50 - 6000);
    EXPECT_EQ(State().trackTable.entries[3].discTrackNumber, 0xAA);
    EXPECT_EQ(State().trackTable.entries[98].sectorCount, 0);

    ASSERT_EQ(PutDriveSpinUpTime(Core(), 0), automation::S_OK);
    ASSERT_EQ(PutGrabOnErrorRetries(Core(), 0), automation::S_OK);
    // Only track 1 has sectors, and only its first 50 lie before the lead-out.
    struct Case {
        std::int32_t trackNum;
        std::size_t values; // 16-bit values a read of 30 sectors hands out
        bool audio;
    };
    for (const Case c :
         {Case{1, 30 * 588 * 2, true}, Case{3, 0, false}, Case{4, 0, false}, Case{99, 0, false}}) {
        SCOPED_TRACE(c.trackNum);
        ASSERT_EQ(PutTrackNum(Core(), c.trackNum), automation::S_OK);
        std::int32_t value = 0;
        EXPECT_EQ(GetTrackDuration(Core(), value), automation::S_OK);
        EXPECT_EQ(GetTrackSamples(Core(), value), automation::S_OK);
        (void)extract::OpenTrack(Core(), c.trackNum);
        std::vector<std::int16_t> samples;
        (void)extract::ReadTrack(Core(), 588 * 30, samples);
        EXPECT_EQ(samples.size(), c.values);
        (void)extract::CloseTrack(Core());
        EXPECT_EQ(State().operationInProgress, 0);

        const std::string name = "hostile" + std::to_string(c.trackNum);
        EXPECT_EQ(extract::GrabTrackToRaw(Core(), platform::AnsiToWide(name)), automation::S_OK);
        EXPECT_EQ(State().operationInProgress, 0);
        const auto size = std::filesystem::file_size(tp.directory() / (name + ".raw"));
        EXPECT_EQ(size % 2352, 0u);
        if (c.audio) {
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, 50u * 2352);
        } else {
            EXPECT_EQ(size, 0u);
        }
    }
}

// Both managers report the empty drive's CHECK CONDITION as a failed read.
TEST_F(RefreshTest, NoDiscIsASuccessWithoutTracks) {
    auto drive = Attach(std::nullopt);
    Open();
    for (const bool externalAspi : {false, true}) {
        SCOPED_TRACE(externalAspi ? "external ASPI" : "pass-through");
        if (externalAspi) {
            UseExternalAspi();
        }
        State().mediaState = kMediaStateMediaIn; // from an earlier disc
        drive->ClearCommandLog();
        const auto mark = LogMark();
        const auto started = tp.clock().Elapsed();
        ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
        EXPECT_EQ(CommandCount(*drive, 0x43), 2); // READ TOC, then once again
        EXPECT_EQ(State().lastError, NOERRORS);
        EXPECT_EQ(State().trackCount, 0);
        EXPECT_EQ(State().trackIndex, 0);
        EXPECT_EQ(State().mediaState, kMediaStateNoMedia);
        EXPECT_GE(tp.clock().Elapsed() - started, 500u + 120u + 500u);
        const auto lines = LogSince(mark);
        EXPECT_TRUE(InOrder(lines, {"Read CD TOC Structure", "Try Read TOC once again", "Release CD Handle",
                                    "UnloadSCSI Manager", "Load SCSI Manager",
                                    "Error! Can't read TOC -- probably no disk. Current State: NOMEDIA."}));
        EXPECT_EQ(Count(lines, "Read TOC Successfull. Track Count: 0"), 0);
        EXPECT_EQ(Count(lines, "Last Track Byte: 0"), 0);
        // The members see no handle; the monitor keeps one of its own, so
        // that it sees a disc come.
        EXPECT_EQ(State().cdHandle, 0);
        EXPECT_NE(State().monitorHandle, 0);
        EXPECT_EQ(Count(lines, "Create CD Handle"), 1);
        EXPECT_EQ(tp.timers().ArmedCount(), 1);

        std::int32_t duration = -1, samples = -1, count = -1, type = -1;
        ASSERT_EQ(GetTrackDuration(Core(), duration), automation::S_OK);
        ASSERT_EQ(GetTrackSamples(Core(), samples), automation::S_OK);
        ASSERT_EQ(GetTrackCount(Core(), count), automation::S_OK);
        ASSERT_EQ(GetCdType(Core(), type), automation::S_OK);
        EXPECT_EQ(duration, 0);
        EXPECT_EQ(samples, 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(type, UNRECOGNIZED);
    }
}

TEST_F(RefreshTest, RefusalsOfRefreshCD) {
    auto drive = Attach(MakeDisc({3000, 3000}));
    Open();
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);

    // While a grab runs: BUSY, with the table and the timer left as they were.
    State().operationInProgress = 1;
    EXPECT_EQ(RefreshCD(Core()), kBusyResult);
    EXPECT_EQ(State().trackCount, 2);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    State().operationInProgress = 0;

    // The drive's address answers no device: no handle, NOMEDIA,
    // INVALIDOPERATION, and the table is gone.
    const std::uint8_t target = State().driveList.entries[0].target;
    State().driveList.entries[0].target = 5;
    auto mark = LogMark();
    EXPECT_EQ(RefreshCD(Core()), kInvalidOperationResult);
    EXPECT_EQ(State().lastError, INVALIDOPERATION);
    EXPECT_EQ(State().cdHandle, 0);
    EXPECT_EQ(State().mediaState, kMediaStateNoMedia);
    EXPECT_EQ(State().trackTable.entries[0].sectorCount, 0);
    EXPECT_EQ(Count(LogSince(mark), "Error! Null CD Handle -- probably no disk. Current State: NOMEDIA."), 1);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    State().driveList.entries[0].target = target;

    // No manager: ASPIDRIVER, and the timer is asked for once only.
    tp.libraries().RegisterModule("WNASPI32.DLL", {});
    State().useExternalAspi = 1;
    for (const bool refused : {false, true}) {
        if (refused) {
            tp.RefuseTimers(1);
        }
        mark = LogMark();
        EXPECT_EQ(RefreshCD(Core()), kAspiDriverResult);
        EXPECT_EQ(State().lastError, ASPIDRIVER);
        EXPECT_EQ(Count(LogSince(mark), "No SCSI Manager Activated (ASPI or NTSPTI)!"), 1);
        EXPECT_EQ(tp.timers().ArmedCount(), refused ? 0 : 1);
    }
    tp.libraries().UnregisterModule("WNASPI32.DLL");
}

TEST_F(RefreshTest, TrackNumIsClampedAndDurationsRoundHalvesUp) {
    Attach(MakeDisc({1, 2, 3, 16000}));
    Open();
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    ASSERT_EQ(State().trackCount, 4);
    struct Case {
        std::int32_t put;
        std::int32_t trackNum;
        std::int32_t durationMs;
        std::int32_t samples;
    };
    const Case cases[] = {{0, 1, 13, 588},     {-3, 1, 13, 588},        {2, 2, 27, 2 * 588},
                          {3, 3, 40, 3 * 588}, {4, 4, 213333, 9408000}, {99, 4, 213333, 9408000}};
    for (const Case c : cases) {
        const auto mark = LogMark();
        ASSERT_EQ(PutTrackNum(Core(), c.put), automation::S_OK);
        EXPECT_EQ(LogSince(mark),
                  (std::vector<std::string>{"PutTrackNum Property. Parameter:  " + std::to_string(c.put),
                                            "Track Num is: " + std::to_string(c.trackNum),
                                            "PutTrackNum Property end.", ""}));
        std::int32_t trackNum = 0, duration = 0, samples = 0;
        ASSERT_EQ(GetTrackNum(Core(), trackNum), automation::S_OK);
        ASSERT_EQ(GetTrackDuration(Core(), duration), automation::S_OK);
        ASSERT_EQ(GetTrackSamples(Core(), samples), automation::S_OK);
        EXPECT_EQ(trackNum, c.trackNum) << c.put;
        EXPECT_EQ(duration, c.durationMs) << c.put;
        EXPECT_EQ(samples, c.samples) << c.put;
    }
    // The track members log only where they should.
    auto mark = LogMark();
    std::int32_t value = 0;
    ASSERT_EQ(GetTrackDuration(Core(), value), automation::S_OK);
    ASSERT_EQ(GetTrackSamples(Core(), value), automation::S_OK);
    EXPECT_TRUE(LogSince(mark).empty());
    ASSERT_EQ(GetTrackCount(Core(), value), automation::S_OK);
    ASSERT_EQ(GetTrackNum(Core(), value), automation::S_OK);
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetTrackCount Property", "Track Count is 4",
                                        "GetTrackCount Property end.", "", "GetTrarckNum Property",
                                        "Track Num is: 4", "GetTrackNum Property end", ""}));

    // Refused while a grab runs or a media change waits, the get too.
    State().operationInProgress = 1;
    EXPECT_EQ(PutTrackNum(Core(), 1), kBusyResult);
    State().operationInProgress = 0;
    State().mediaChangePending = 1;
    EXPECT_EQ(PutTrackNum(Core(), 1), kBusyResult);
    EXPECT_EQ(GetTrackNum(Core(), value), kBusyResult);
    EXPECT_EQ(GetTrackSamples(Core(), value), kBusyResult);
    EXPECT_EQ(State().trackIndex, 3);
}

TEST_F(RefreshTest, EjectUnlocksAndOpensTheTray) {
    auto drive = Attach(MakeDisc({3000}));
    Open();
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    drive->ClearCommandLog();
    const auto mark = LogMark();
    ASSERT_EQ(Eject(Core()), automation::S_OK);
    EXPECT_EQ(LogSince(mark), (std::vector<std::string>{"Eject Disk"}));
    const auto commands = drive->CommandLog();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].cdb, (std::vector<std::uint8_t>{0x1E, 0, 0, 0, 0x00, 0xF0}));
    EXPECT_EQ(commands[1].opcode(), 0x1B);
    EXPECT_EQ(commands[1].cdb[4], 0x02);
    EXPECT_TRUE(drive->State().trayOpen);
}

TEST_F(RefreshTest, EjectRefusalsComeInTheirOrder) {
    Attach(MakeDisc({3000}));
    Open();
    // No handle before the first refresh.
    EXPECT_EQ(Eject(Core()), kInvalidOperationResult);
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    // A running grab is tested before a pending media change.
    State().operationInProgress = 1;
    State().mediaChangePending = 1;
    EXPECT_EQ(Eject(Core()), kInvalidOperationResult);
    State().operationInProgress = 0;
    EXPECT_EQ(Eject(Core()), kBusyResult);
    EXPECT_EQ(State().lastError, BUSY);
    State().mediaChangePending = 0;
    // Without a manager: ASPIDRIVER before anything else.
    Core().UnloadScsiManager();
    State().operationInProgress = 1;
    EXPECT_EQ(Eject(Core()), kAspiDriverResult);
}

device::TocRecord AudioToc(std::uint8_t first, std::uint8_t last) {
    device::TocRecord toc{};
    toc.firstTrack = first;
    toc.lastTrack = last;
    for (std::size_t k = 0; k < device::kMaxTocEntries; ++k) {
        const std::uint32_t lba = static_cast<std::uint32_t>(k) * 100 + 7;
        toc.entries[k].trackNumber = static_cast<std::uint8_t>(k + 1);
        toc.entries[k].address = {0, 0, static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba)};
    }
    return toc;
}

// Track numbers come from the drive: a TOC that claims more tracks than its
// record holds, or a last track below the first, never walks past the record.
TEST(TrackTableBuild, TrackNumbersFromTheDriveAreBounded) {
    struct Case {
        std::uint8_t first;
        std::uint8_t last;
        std::int32_t kept;
    };
    for (const Case c :
         {Case{1, 99, 99}, Case{1, 100, 99}, Case{1, 255, 99}, Case{5, 3, 0}, Case{1, 0, 0}, Case{1, 2, 2}}) {
        TrackTable table;
        table.entries[0].sectorCount = 123; // left from an earlier disc
        const device::TocRecord toc = AudioToc(c.first, c.last);
        EXPECT_EQ(BuildTrackTable(toc, table), c.kept) << int{c.last};
        if (c.kept == 0) {
            EXPECT_EQ(table.entries[0].sectorCount, 0);
            continue;
        }
        const TrackEntry& last = table.entries[static_cast<std::size_t>(c.kept - 1)];
        EXPECT_EQ(last.firstSector, static_cast<std::uint32_t>(c.kept - 1) * 100 + 7);
        EXPECT_EQ(last.sectorCount, 100);
        EXPECT_EQ(last.discTrackNumber, c.kept);
    }
}

// A damaged TOC can put the lead-out far past what a disc holds (MSF
// 99:59:74, LBA 449849): the track table ends the last track there, so no
// reader walks sectors that cannot exist.
TEST(TrackTableBuild, TracksEndAtTheLargestDiscAddress) {
    device::TocRecord toc = AudioToc(1, 2);
    const auto put = [&](std::size_t k, std::uint32_t lba) {
        toc.entries[k].address = {static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                                  static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba)};
    };
    put(1, 449000);
    put(2, 1166880); // the lead-out
    TrackTable table;
    ASSERT_EQ(BuildTrackTable(toc, table), 2);
    EXPECT_EQ(table.entries[0].sectorCount, 449000 - 7);
    EXPECT_EQ(table.entries[1].sectorCount, 850);
    put(2, 449850); // exactly the end of a full disc: kept
    ASSERT_EQ(BuildTrackTable(toc, table), 2);
    EXPECT_EQ(table.entries[1].sectorCount, 850);
}

} // namespace
} // namespace kv::component
