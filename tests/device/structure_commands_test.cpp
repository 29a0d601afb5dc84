// The disc-structure reads through the real path (handle, manager,
// pass-through, virtual drive): the blocks the drive gets, the answers as
// parsed, and the index search on images whose indexes the test states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "device/cd_handle.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "device/index_search.h"
#include "device/scsi_manager.h"
#include "device/structure_commands.h"
#include "sim/cue_image.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// Holds one virtual drive and the steps that the tests below share. Load opens a handle on a disc,
// Spans turns its TOC into the input of the index search, and ExpectIndexesOf compares the
// search's result with the disc model.
class StructureCommandTest : public DeviceTest {
protected:
    // A drive at D: with the disc (the one before it, if any, taken away).
    CdHandle Load(sim::Disc disc) {
        // The pointer outlives ResetDeviceLayer, so when a test loads several discs in turn the
        // previous drive is still set here and has to give up D: before the next one attaches.
        if (drive) {
            tp.devices().Detach('D');
        }
        drive = Attach({}, testing::QuietPersonality(), std::move(disc), 'D');
        // This runs on every Load, not once per test, because the image test resets the device
        // layer between its cases.
        EXPECT_EQ(ControlScsiManager(1, 0), 1);
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readtype::kAtapi2;
        const CdHandle handle = OpenCdHandle(&request);
        // The check is an EXPECT because gtest's ASSERT macros return without a value and so do
        // not compile in a function that returns one. A failed open therefore still reaches the
        // caller as kNoHandle.
        EXPECT_NE(handle, kNoHandle);
        // Clearing the log last leaves only the commands the test itself sends, which lets a test
        // compare the whole log with an exact list.
        drive->ClearCommandLog();
        return handle;
    }

    // What a host asks before the search: the TOC and the sessions.
    std::vector<TrackSpan> Spans(CdHandle handle) {
        TocRecord toc{};
        EXPECT_EQ(ReadToc(handle, toc), kResultOk);
        const auto sessions = ReadSessionInfo(handle);
        EXPECT_TRUE(sessions) << sessions.error;
        return SpansFromToc(toc, sessions.value);
    }

    // The search's answer against the disc model's own pregaps and indexes.
    void ExpectIndexesOf(const sim::Disc& disc, const std::vector<TrackIndexes>& found) {
        // Data tracks have no entry in the search's result, so the result needs an index of its
        // own beside i. For two audio tracks followed by a data track, i runs to 3 while this
        // stops at 2.
        std::size_t at = 0;
        for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
            const sim::Track& t = disc.tracks[i];
            if (t.IsData()) {
                continue;
            }
            // This guards the element access on the next line. A failure returns from this helper
            // only; the calling test goes on.
            ASSERT_LT(at, found.size());
            const TrackIndexes& f = found[at++];
            EXPECT_EQ(f.track, t.number);
            EXPECT_EQ(f.error, "") << "track " << t.number;
            // A pregap is expected by its first sector, not its length: a start of 4650 with a
            // pregap of 150 gives 4500. A track without one must yield no value at all, which
            // differs from a pregap starting at sector 0.
            const std::optional<std::uint32_t> pregap =
                t.pregap > 0 ? std::optional<std::uint32_t>{t.start - t.pregap} : std::nullopt;
            EXPECT_EQ(f.pregapStart, pregap) << "track " << t.number;
            EXPECT_EQ(f.indexes, t.indexes) << "track " << t.number;
        }
        // The loop looks only at entries it expects, so surplus entries in the result show up
        // here.
        EXPECT_EQ(at, found.size());
    }

    std::shared_ptr<sim::VirtualDrive> drive;
};

// Tracks 1 and 2 are audio and track 3 is data in a second session. Track 2 starts at sector 3000
// and its 150-sector pregap takes up 2850 to 2999, inside the first 3000 sectors.
sim::Disc StructuredDisc() {
    sim::GeneratedDiscLayout layout;
    layout.lengths = {3000, 3000, 3000};
    layout.data = sim::GeneratedDiscLayout::Data::Last;
    layout.pregaps = {{2, 150}};
    layout.isrcs = {{2, "GBAYE0000001"}};
    layout.mcn = "0724384260910";
    layout.cdText = true;
    auto disc = sim::MakeGeneratedDisc(layout);
    EXPECT_TRUE(disc) << disc.error;
    return *disc.value;
}

TEST_F(StructureCommandTest, EachReadSendsItsBlockAndParsesTheAnswer) {
    const CdHandle handle = Load(StructuredDisc());
    SetDeviceLastError(0);
    // Sector 2999 is the last of track 2's pregap, hence index 0 and a relative time of -1, one
    // sector before the track's start at 3000.
    const auto q = ReadSectorQ(handle, 2999);
    ASSERT_TRUE(q) << q.error;
    EXPECT_EQ(q.value->position.track, 2);
    EXPECT_EQ(q.value->position.index, 0);
    EXPECT_EQ(q.value->position.relative, -1);
    EXPECT_TRUE(q.value->crcValid);
    const auto position = ReadCurrentPosition(handle);
    ASSERT_TRUE(position) << position.error;
    EXPECT_EQ(position.value->absolute, 3000u); // after the read of 2999
    EXPECT_EQ(position.value->track, 2);
    EXPECT_EQ(ReadCatalogueNumber(handle).value, "0724384260910");
    EXPECT_EQ(ReadTrackIsrc(handle, 2).value, "GBAYE0000001");
    // A track without an ISRC is a successful read with an empty text. A failed read would hold no
    // value and would not compare equal to "".
    EXPECT_EQ(ReadTrackIsrc(handle, 1).value, "");
    const auto sessions = ReadSessionInfo(handle);
    ASSERT_TRUE(sessions) << sessions.error;
    EXPECT_EQ(sessions.value->lastSession, 2);
    // The two audio tracks fill 6000 sectors and the second session's track starts 11400 sectors
    // after them, at 17400.
    EXPECT_EQ(sessions.value->startOfLast, 6000u + 11400u);
    const auto text = ReadCdText(handle);
    ASSERT_TRUE(text) << text.error;
    EXPECT_TRUE(text.value->badPacks.empty());
    EXPECT_EQ(text.value->disc.title, "Generated disc");
    EXPECT_EQ(text.value->disc.performer, "KestVantaro");
    EXPECT_EQ(text.value->tracks.at(2).title, "Track 02");
    EXPECT_EQ(text.value->tracks.at(3).title, "Track 03");
    // Each of the seven reads above must send exactly one command, in call order, so a read added
    // or moved above changes this list. Sector 2999 appears as 0B B7, and the two ISRC reads
    // differ only in the track byte.
    EXPECT_EQ(Cdbs(*drive), (std::vector<std::string>{
                                "BE 00 00 00 0B B7 00 00 01 00 02 00",
                                "42 00 40 01 00 00 00 00 30 00",
                                "42 00 40 02 00 00 00 00 30 00",
                                "42 00 40 03 00 00 02 00 30 00",
                                "42 00 40 03 00 00 01 00 30 00",
                                "43 00 01 00 00 00 00 00 0C 00",
                                "43 00 05 00 00 00 00 90 04 00",
                            }));
    // A refused read is an answer of its own: the component's error stays.
    const auto missing = ReadTrackIsrc(handle, 9);
    // The disc has three tracks, so asking for track 9 fails, unlike track 1, which exists but has
    // no ISRC.
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("ISRC"), std::string::npos) << missing.error;
    EXPECT_EQ(DeviceLastError(), 0);
    EXPECT_FALSE(ReadSectorQ(kNoHandle + 9, 0));
}

class StructureImageTest : public StructureCommandTest {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("kv-index-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // An image of sectors: silent where the sheet says a pregap is silent.
    sim::Disc Image(const std::string& sheet, std::uint32_t sectors) {
        // The fill byte is not zero, so no sector taken from the file is silent.
        std::string bin(std::size_t{sectors} * sim::kSectorBytes, '\x5A');
        // Both streams are temporaries, closed at the end of their statement, so the data is on
        // file before the sheet is parsed. Each call overwrites the previous image under the same
        // names.
        std::ofstream(dir_ / "disc.bin", std::ios::binary) << bin;
        std::ofstream(dir_ / "disc.cue") << "FILE \"disc.bin\" BINARY\n" << sheet;
        auto parsed = sim::ParseCueSheet(dir_ / "disc.cue");
        EXPECT_TRUE(parsed) << parsed.error;
        return *parsed.value;
    }

    std::filesystem::path dir_;
};

TEST_F(StructureImageTest, IndexesFoundEqualTheImages) {
    struct Case {
        const char* what;
        std::string sheet;
        std::uint32_t sectors;
    };
    // Sheet times are minutes, seconds and frames at 75 frames a second, so a minute is 4500
    // sectors. The cases include the tightest spacings: a pregap of one sector, an INDEX 02 one
    // sector after INDEX 01, and an INDEX 03 at 01:59:74, which is sector 8999, the last of its
    // image.
    const Case cases[] = {
        {"silent pregaps as INDEX 00",
         "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 01:00:00\nINDEX 01 01:02:00\n"
         "TRACK 03 AUDIO\nINDEX 00 02:00:00\nINDEX 01 02:03:10\n",
         4 * 4500},
        {"silent pregaps as PREGAP",
         "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 01:00:00\n"
         "TRACK 03 AUDIO\nPREGAP 00:00:01\nINDEX 01 02:00:00\n",
         3 * 4500},
        {"5 s of hidden audio before track 1",
         "TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 01:00:00\n",
         2 * 4500},
        {"INDEX 02 and 03 inside tracks",
         "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 02 00:30:00\nTRACK 02 AUDIO\nINDEX 00 01:00:00\n"
         "INDEX 01 01:02:00\nINDEX 02 01:02:01\nINDEX 03 01:59:74\n",
         2 * 4500},
        {"enhanced CD",
         "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:40:00\nINDEX 01 00:42:00\n"
         "REM SESSION 02\nTRACK 03 MODE1/2352\nINDEX 01 01:00:00\n",
         2 * 4500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::Disc disc = Image(c.sheet, c.sectors);
        const CdHandle handle = Load(disc);
        const auto spans = Spans(handle);
        // Spans cover data tracks too, so their count equals the disc's, while the result checked
        // below has entries for audio tracks only.
        ASSERT_EQ(spans.size(), disc.tracks.size());
        const auto found = FindTrackIndexes(spans, HandleQSource(handle));
        ExpectIndexesOf(disc, found);
        // The limit grows with what was found: a later track with a pregap and two listed indexes
        // may take 2 + 12 + 30 = 44 reads. A pregap before track 1 adds nothing to the allowance.
        for (const TrackIndexes& f : found) {
            // Reads per track, stated: at most 1 for a plain track, about 12
            // for a pregap (a 750-sector window), about 14 per later index.
            EXPECT_LE(f.reads,
                      2 + (f.pregapStart && f.track > 1 ? 12 : 0) + 15 * static_cast<int>(f.indexes.size()))
                << "track " << f.track;
        }
        CloseCdHandle(handle);
        ResetDeviceLayer();
    }
}

// The search reads the Q of sectors, never their audio: no READ CD asks
// for main-channel bytes.
TEST_F(StructureImageTest, TheSearchReadsQAlone) {
    const sim::Disc disc = Image(
        "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:20:00\nINDEX 01 00:22:00\n", 4500);
    const CdHandle handle = Load(disc);
    const auto spans = Spans(handle);
    // Spans has just sent the TOC and session reads, whose 10-byte blocks would fail the 12-byte
    // check below.
    drive->ClearCommandLog();
    const auto found = FindTrackIndexes(spans, HandleQSource(handle));
    ExpectIndexesOf(disc, found);
    const auto records = drive->CommandLog();
    ASSERT_FALSE(records.empty());
    int reads = 0;
    for (const auto& record : records) {
        ASSERT_EQ(record.cdb.size(), 12u);
        EXPECT_EQ(record.cdb[0], 0xBE);
        EXPECT_EQ(record.cdb[9], 0x00);
        EXPECT_EQ(record.cdb[10], 0x02);
        ++reads;
    }
    // The log and the search's own counts must agree, so the limits on reads in the test above
    // rest on commands really sent.
    EXPECT_EQ(reads, found[0].reads + found[1].reads);
}

} // namespace
} // namespace kv::device

namespace kv::device {
namespace {

// A drive that takes READ CD only with byte 9 = 0x10: the search asks for
// the Q alone once, and from its refusal on for the audio with its Q.
TEST_F(StructureImageTest, ADriveThatRefusesTheQAloneGetsTheAudioForm) {
    const sim::Disc disc = Image("TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 02 00:10:00\nTRACK 02 AUDIO\n"
                                 "INDEX 00 00:20:00\nINDEX 01 00:22:00\n",
                                 4500);
    // Load attaches its drive with the default quiet personality, so this test repeats its steps
    // by hand to change which READ CD forms the drive takes.
    sim::Personality personality = testing::QuietPersonality();
    personality.readCommands = sim::kReadCd10;
    drive = Attach({}, personality, disc, 'D');
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    HandleRequest request{};
    request.requestSize = kHandleRequestSize;
    request.requestTag = kHandleRequestTag;
    request.readType = readtype::kAtapi2;
    const CdHandle handle = OpenCdHandle(&request);
    ASSERT_NE(handle, kNoHandle);
    const auto spans = Spans(handle);
    drive->ClearCommandLog();
    const auto found = FindTrackIndexes(spans, HandleQSource(handle));
    // The indexes must come out the same although the first read was refused and the later Q data
    // arrived behind audio.
    ExpectIndexesOf(disc, found);
    const auto records = drive->CommandLog();
    // At least one refused read and two in the other form are needed; with fewer, the loop below
    // could pass having checked little or nothing.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].cdb[9], 0x00);
    // Starting at 1 skips the refused read. One Q source serves both tracks, so the change of form
    // has to last into track 2 and not be tried afresh there.
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].cdb[9], 0x10) << i;
        EXPECT_EQ(records[i].cdb[10], 0x02) << i;
    }
}

} // namespace
} // namespace kv::device
