/*
 * Takes the account of a finished or broken-off rip through its two stored forms, the progress
 * record and the sealed log, and checks what the readers give back. A report with every kind of
 * track is written by the program's own writers and compared field by field, and a log typed by
 * hand checks the reader apart from the writer. Damage shows at two levels: a reading without a
 * run, with a problem text, or a run in which one track is marked unusable. The log reader refuses
 * text whose seal does not hold, so a test that changes the log's words has to seal it after the
 * change to reach the rules behind the checksum.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/earlier_run.h"
#include "tools/vantaro/ripping/log_proof.h"
#include "tools/vantaro/ripping/rip_log.h"

namespace kv::tools::rip {
namespace {

// Three tracks that between them use every field a track's account has:
// a plain match, test and copy with reads compared and a lost sector, a
// track the database did not match (its sums beside ours) with the read
// offset's silence, and an other pressing; each in two formats, and
// track 00 before them.
RipReport Report() {
    RipReport r;
    r.programVersion = "2.2.4";
    r.vendor = "KEST";
    r.product = "VIRTUAL CD";
    r.revision = "1.0";
    r.preset = "SECURE";
    r.readOffset = 6;
    r.readOffsetNote = "stored for KEST VIRTUAL CD 1.0";
    r.readOffsetSource = "stored";
    r.toc = testing::FramesToc({150, 14270, 34945, 65405}, 70000);
    // The AccurateRip id begins with the number of tracks, 004, and ends with the CDDB id, so the
    // three texts agree with each other and with the four tracks below.
    r.ids = {"1b02ce03", "abcdefghijklmnopqrstuvwxyz0-", "004-0001b2c3-00d4e5f6-1b02ce03"};
    r.accurateRipLine = "AccurateRip (127.0.0.1): 1 responses";
    TrackReport one;
    one.number = 1;
    one.files = {"01 - First Song.flac", "01 - First Song.wav"};
    // Small on purpose: the leading zeros have to survive, as the CRC is stored as eight hex
    // digits.
    one.copyCrc = 0x0000abcd;
    one.accurateRip = {0x11, 0x22};
    one.accurateRipResult = "accurately ripped (v2, confidence 3)";
    // The fields are status, version, confidence, offset, submissions and reason, so this one says
    // v2 with confidence 3, the same as the text above it. The two have to agree, because the log
    // holds only the text and the reader works the verdict out from it.
    one.accurateRipVerdict = {ArResultStatus::Matched, 2, 3, 0, 0, ""};
    one.peakDbfs = "-0.42";
    // One decimal, as many as the log prints, so the value comes back exact from there too.
    one.readSpeed = 12.5;
    TrackReport two;
    two.number = 2;
    two.files = {"sub/track02.flac", "sub/track02.wav"};
    two.testCrc = 0xdeadbeef;
    two.copyCrc = 0xfeedface;
    two.accurateRip = {0x33, 0x44};
    two.accurateRipResult = "not checked (the server did not answer)";
    two.accurateRipVerdict = {ArResultStatus::NotChecked, 0, 0, 0, 0, "the server did not answer"};
    // One sector replaced and one not, so a flag that is lost or turned round shows.
    two.lost = {{34950, true}, {34951, false}};
    two.ok = false;
    two.problem = "audio missing or replaced";
    // The copy and the re-read share a CRC32 and the test read differs, which is what the verdict
    // TwoAgree below stands for. Only the re-read carries the AccurateRip match, so the flag has
    // to stay with its own read.
    two.reads = {{"test", 0xdeadbeef, false}, {"copy", 0xfeedface, false}, {"re-read", 0xfeedface, true}};
    two.keptRead = 2;
    two.readsVerdict = ReadsVerdict::TwoAgree;
    // The peak is a text, so the level of pure silence passes through as well; JSON has no number
    // for minus infinity.
    two.peakDbfs = "-inf";
    TrackReport three;
    three.number = 3;
    three.files = {"03 - Third.flac", "03 - Third.wav"};
    three.copyCrc = 0x01020304;
    three.accurateRip = {0x55, 0x66};
    three.accurateRipResult = "not matched (9 submissions)";
    three.accurateRipVerdict = {ArResultStatus::NotMatched, 0, 0, 0, 9, ""};
    // The confidences 7 and 2 add up to the 9 submissions in the result.
    three.databaseSums = {{0xaabbccdd, 7}, {0x99887766, 2}};
    three.offsetSilenceSamples = 6;
    // 588 samples are one whole CD sector: 44100 samples a second over 75 sectors.
    three.unreadSilenceSamples = 588;
    three.keptFromEarlierRun = true;
    TrackReport four;
    four.number = 4;
    four.files = {"04 - Fourth.flac", "04 - Fourth.wav"};
    four.copyCrc = 0x0a0b0c0d;
    four.accurateRip = {0x77, 0x88};
    four.accurateRipResult = "accurately ripped, other pressing (offset +12, confidence 5)";
    // Version 1, confidence 5, offset 12. The text above names the offset and the confidence but
    // not the version, so this verdict cannot be rebuilt from the log; only the progress record
    // brings the track back.
    four.accurateRipVerdict = {ArResultStatus::OtherPressing, 1, 5, 12, 0, ""};
    r.tracks = {one, two, three, four};
    // Two formats, in the order of the two names in each track's files.
    r.formats = {OutputFormat::Flac, OutputFormat::Wav};
    r.hiddenTrack.status = HiddenTrackStatus::Ripped;
    r.hiddenTrack.sectors = 150;
    // Track 00 is held apart from the tracks list, so it does not count among the four.
    r.hiddenTrack.track.number = 0;
    r.hiddenTrack.track.files = {"00 - Hidden track.flac", "00 - Hidden track.wav"};
    r.hiddenTrack.track.copyCrc = 0x00c0ffee;
    r.hiddenTrack.track.peakDbfs = "-3.10";
    return r;
}

// Compares field by field so that a failure names the field, and the trace adds the track. An
// ASSERT in here leaves only this function: the calling test goes on with its next track.
void ExpectSameTrack(const TrackReport& got, const TrackReport& want) {
    SCOPED_TRACE("track " + std::to_string(want.number));
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.testCrc, want.testCrc);
    EXPECT_EQ(got.copyCrc, want.copyCrc);
    EXPECT_EQ(got.accurateRip.v1, want.accurateRip.v1);
    EXPECT_EQ(got.accurateRip.v2, want.accurateRip.v2);
    EXPECT_EQ(got.accurateRipResult, want.accurateRipResult);
    EXPECT_EQ(got.accurateRipVerdict.status, want.accurateRipVerdict.status);
    EXPECT_EQ(got.accurateRipVerdict.version, want.accurateRipVerdict.version);
    EXPECT_EQ(got.accurateRipVerdict.confidence, want.accurateRipVerdict.confidence);
    EXPECT_EQ(got.accurateRipVerdict.offset, want.accurateRipVerdict.offset);
    EXPECT_EQ(got.accurateRipVerdict.submissions, want.accurateRipVerdict.submissions);
    EXPECT_EQ(got.accurateRipVerdict.reason, want.accurateRipVerdict.reason);
    EXPECT_EQ(got.databaseSums, want.databaseSums);
    EXPECT_EQ(got.offsetSilenceSamples, want.offsetSilenceSamples);
    EXPECT_EQ(got.unreadSilenceSamples, want.unreadSilenceSamples);
    // The sizes must be equal before the loop, or the index could run past the shorter list.
    ASSERT_EQ(got.lost.size(), want.lost.size());
    for (std::size_t i = 0; i < want.lost.size(); ++i) {
        EXPECT_EQ(got.lost[i].lba, want.lost[i].lba);
        EXPECT_EQ(got.lost[i].replaced, want.lost[i].replaced);
    }
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.problem, want.problem);
    ASSERT_EQ(got.reads.size(), want.reads.size());
    for (std::size_t i = 0; i < want.reads.size(); ++i) {
        EXPECT_EQ(got.reads[i].kind, want.reads[i].kind);
        EXPECT_EQ(got.reads[i].crc, want.reads[i].crc);
        EXPECT_EQ(got.reads[i].accurateRipMatch, want.reads[i].accurateRipMatch);
    }
    // The kept read and the verdict mean something only where reads were compared; for a track
    // without reads, whatever the reader leaves in them is not checked.
    if (!want.reads.empty()) {
        EXPECT_EQ(got.keptRead, want.keptRead);
        EXPECT_EQ(got.readsVerdict, want.readsVerdict);
    }
    EXPECT_EQ(got.peakDbfs, want.peakDbfs);
    EXPECT_DOUBLE_EQ(got.readSpeed, want.readSpeed);
    EXPECT_EQ(got.keptFromEarlierRun, want.keptFromEarlierRun);
}

TEST(EarlierRun, TheProgressRecordGivesBackEveryResult) {
    const RipReport r = Report();
    // The writer is given the tracks list alone, so track 00 is not in the record and four tracks
    // are expected back.
    const EarlierRunReading reading = ReadProgressRecord(ProgressRecordText(r.ids, r.readOffset, r.tracks));
    // Fatal on failure, as the lines below dereference the run; the reader's own reason is printed
    // with it.
    ASSERT_TRUE(reading.run) << reading.problem;
    EXPECT_EQ(reading.run->ids.cddb, r.ids.cddb);
    EXPECT_EQ(reading.run->ids.musicBrainz, r.ids.musicBrainz);
    EXPECT_EQ(reading.run->ids.accurateRip, r.ids.accurateRip);
    EXPECT_EQ(reading.run->readOffset, 6);
    ASSERT_EQ(reading.run->tracks.size(), r.tracks.size());
    for (std::size_t i = 0; i < r.tracks.size(); ++i) {
        // An empty text means the track can be carried over.
        EXPECT_EQ(reading.run->tracks[i].unusable, "");
        ExpectSameTrack(reading.run->tracks[i].report, r.tracks[i]);
    }
}

TEST(EarlierRun, TheSealedLogGivesBackWhatItHolds) {
    const RipReport r = Report();
    // The writer makes the plain text and SealLog adds the checksum; the reader accepts only the
    // sealed form.
    const auto sealed = SealLog(RipLogText(r));
    ASSERT_TRUE(sealed);
    const EarlierRunReading reading = ReadRipLog(*sealed);
    ASSERT_TRUE(reading.run) << reading.problem;
    EXPECT_EQ(reading.run->ids.cddb, r.ids.cddb);
    EXPECT_EQ(reading.run->ids.musicBrainz, r.ids.musicBrainz);
    EXPECT_EQ(reading.run->ids.accurateRip, r.ids.accurateRip);
    EXPECT_EQ(reading.run->readOffset, 6);
    // Track 00's block is passed over: it is read again on every resume.
    ASSERT_EQ(reading.run->tracks.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reading.run->tracks[i].unusable, "");
        TrackReport want = r.tracks[i];
        // The second and third tracks were given no speed in the report, so 0 is expected for
        // them.
        want.readSpeed = i == 0 ? 12.5 : 0; // the log shows one decimal
        ExpectSameTrack(reading.run->tracks[i].report, want);
    }
    // The log's words for another pressing name no version: that track
    // cannot be carried over from the log.
    EXPECT_EQ(reading.run->tracks[3].unusable, "the log does not hold its AccurateRip verdict in full");
}

// A log as a user sees it, written out by hand: the reader does not lean
// on the writer's code.
constexpr const char* kHandLog = "vantaro 2.2.4 rip log\n"
                                 "\n"
                                 "Ripped: 2027-01-03 02:50:11 UTC\n"
                                 "Command line: vantaro rip --drive demo\n"
                                 "Drive: KEST VIRTUAL CD 1.0\n"
                                 "Read offset: -12 samples\n"
                                 "Preset: BURST\n"
                                 "  format: wav\n"
                                 "\n"
                                 "TOC\n"
                                 "  Track  Start     Length    Start LBA  End LBA  Type\n"
                                 "      1  00:00.00  00:04.00          0      299  audio\n"
                                 "  lead-out at LBA 300\n"
                                 "\n"
                                 "CDDB disc id: 02000401\n"
                                 "MusicBrainz disc id: x0aBcDeFgHiJkLmNoPqRsTuVwXy-\n"
                                 "AccurateRip disc id: 001-0000012c-0000012c-02000401\n"
                                 "AccurateRip: not asked (--no-accuraterip)\n"
                                 "\n"
                                 "Track 01\n"
                                 "  File: track01.wav\n"
                                 "  Copy CRC32: 1A2B3C4D\n"
                                 "  AccurateRip v1: 0000FFFF\n"
                                 "  AccurateRip v2: FFFF0000\n"
                                 "  Peak level: -6.80 dBFS\n"
                                 "  Read speed: 3.2x\n"
                                 "  Lost or replaced sectors: none\n"
                                 "  Status: ok\n"
                                 "\n"
                                 "Verdict: all 1 tracks ripped without errors\n";

// The expected values are read off the text above, not worked out by the program: 1A2B3C4D becomes
// 0x1a2b3c4d, and the offset keeps its sign.
TEST(EarlierRun, AHandWrittenLogIsRead) {
    const auto sealed = SealLog(kHandLog);
    ASSERT_TRUE(sealed);
    const EarlierRunReading reading = ReadRipLog(*sealed);
    ASSERT_TRUE(reading.run) << reading.problem;
    EXPECT_EQ(reading.run->ids.cddb, "02000401");
    EXPECT_EQ(reading.run->ids.accurateRip, "001-0000012c-0000012c-02000401");
    EXPECT_EQ(reading.run->readOffset, -12);
    ASSERT_EQ(reading.run->tracks.size(), 1u);
    const TrackReport& t = reading.run->tracks[0].report;
    EXPECT_EQ(t.files, std::vector<std::string>{"track01.wav"});
    EXPECT_EQ(t.copyCrc, 0x1a2b3c4du);
    EXPECT_EQ(t.accurateRip.v1, 0x0000ffffu);
    EXPECT_EQ(t.accurateRip.v2, 0xffff0000u);
    // The track's block has no result line of its own. The disc's line "AccurateRip: not asked
    // (--no-accuraterip)" supplies both the status and the reason for the track.
    EXPECT_EQ(t.accurateRipVerdict.status, ArResultStatus::NotChecked);
    EXPECT_EQ(t.accurateRipVerdict.reason, "not asked (--no-accuraterip)");
    EXPECT_EQ(t.peakDbfs, "-6.80");
    EXPECT_DOUBLE_EQ(t.readSpeed, 3.2);
    EXPECT_TRUE(t.ok);
    // The block says nothing of an earlier run, so the track counts as read in the run that wrote
    // the log.
    EXPECT_FALSE(t.keptFromEarlierRun);
}

TEST(EarlierRun, ALogThatIsNotSealedAsWrittenIsRefused) {
    const std::string sealed = *SealLog(kHandLog);
    std::string changed = sealed;
    // 1A2B3C4D turns into 2A2B3C4D, still eight hex digits on a line of the right form, so only
    // the checksum can give the change away.
    changed[changed.find("1A2B3C4D")] = '2'; // a CRC32 made to fit another file
    const struct {
        const char* what;
        std::string log;
        const char* problem;
    } cases[] = {
        {"one byte changed", changed, "its checksum does not hold: it was changed after its rip"},
        {"no checksum line", kHandLog, "it has no checksum line, so a change to it would not show"},
        {"empty", "", "it has no checksum line, so a change to it would not show"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The problem is compared in full, since a broken checksum and a missing one call for
        // different words; an empty log counts as one without a checksum.
        const EarlierRunReading reading = ReadRipLog(c.log);
        EXPECT_FALSE(reading.run);
        EXPECT_EQ(reading.problem, c.problem);
    }
}

TEST(EarlierRun, ALogTrackBlockThatIsNotWholeCannotStandForItsTrack) {
    std::string log = kHandLog;
    // 23 characters are the whole line with its newline: two spaces, "Copy CRC32:", a space and
    // eight digits. The log is sealed after the cut, so the checksum holds and only the block is
    // at fault.
    log.erase(log.find("  Copy CRC32: 1A2B3C4D\n"), 23);
    const EarlierRunReading reading = ReadRipLog(*SealLog(log));
    // A missing line costs just its track: the run is still returned, and the other facts in the
    // log stay usable.
    ASSERT_TRUE(reading.run) << reading.problem;
    ASSERT_EQ(reading.run->tracks.size(), 1u);
    EXPECT_EQ(reading.run->tracks[0].unusable, "its block in the log is not whole");
}

// A line that is there but does not scan refuses the whole log, unlike a line that is missing. The
// rows try seven digits for eight, a word for a number, a track number of three digits, and an
// offset without its unit, once bare and once with a note after it.
TEST(EarlierRun, ALogLineOfAKnownFormThatDoesNotScanIsRefused) {
    for (const auto& [line, broken] : std::vector<std::pair<std::string, std::string>>{
             {"  Copy CRC32: 1A2B3C4D\n", "  Copy CRC32: 1A2B3C4\n"},
             {"  Read speed: 3.2x\n", "  Read speed: fast\n"},
             {"Track 01\n", "Track 100\n"},
             {"Read offset: -12 samples\n", "Read offset: -12\n"},
             {"Read offset: -12 samples\n", "Read offset: -12 (stored for KEST VIRTUAL CD 1.0)\n"},
         }) {
        SCOPED_TRACE(broken);
        std::string log = kHandLog;
        // The line is swapped before sealing, so the refusal comes from the scan and not from the
        // checksum.
        log.replace(log.find(line), line.size(), broken);
        const EarlierRunReading reading = ReadRipLog(*SealLog(log));
        EXPECT_FALSE(reading.run);
        // Only a part of the problem is compared, as the rest may differ from row to row.
        EXPECT_NE(reading.problem.find("cannot be read"), std::string::npos) << reading.problem;
    }
}

TEST(EarlierRun, ALogWithoutTheDiscIdsIsRefused) {
    std::string log = kHandLog;
    // Again 23 characters, the whole CDDB line. Without all the ids the log cannot be tied to a
    // disc, so there is no run at all, even though the track's block is whole.
    log.erase(log.find("CDDB disc id: 02000401\n"), 23);
    const EarlierRunReading reading = ReadRipLog(*SealLog(log));
    EXPECT_FALSE(reading.run);
    EXPECT_EQ(reading.problem, "it names no disc ids or read offset");
}

// The reason runs to the last bracket, so "HTTP 500 (server error)" keeps its inner pair. The
// whole text has to fit one form: words after the bracket, a missing count or an empty text give
// no result. The other pressing is not read either, as its words hold no version.
TEST(EarlierRun, AccurateRipResultTexts) {
    const struct {
        const char* text;
        bool read;
        ArResultStatus status;
        int version, confidence, submissions;
        const char* reason;
    } cases[] = {
        {"accurately ripped (v2, confidence 12)", true, ArResultStatus::Matched, 2, 12, 0, ""},
        {"accurately ripped (v1, confidence 1)", true, ArResultStatus::Matched, 1, 1, 0, ""},
        {"not matched (3 submissions)", true, ArResultStatus::NotMatched, 0, 0, 3, ""},
        {"disc not in database", true, ArResultStatus::NotInDatabase, 0, 0, 0, ""},
        {"not checked (HTTP 500 (server error))", true, ArResultStatus::NotChecked, 0, 0, 0,
         "HTTP 500 (server error)"},
        {"accurately ripped, other pressing (offset +12, confidence 5)", false, {}, 0, 0, 0, ""},
        {"accurately ripped (v2, confidence 12) and more", false, {}, 0, 0, 0, ""},
        {"not matched", false, {}, 0, 0, 0, ""},
        {"", false, {}, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = ArResultOfText(c.text);
        // Fatal, so a row that should not be read ends here or skips the block below; its
        // remaining columns are only fillers.
        ASSERT_EQ(result.has_value(), c.read);
        if (result) {
            EXPECT_EQ(result->status, c.status);
            EXPECT_EQ(result->version, c.version);
            EXPECT_EQ(result->confidence, c.confidence);
            EXPECT_EQ(result->submissions, c.submissions);
            EXPECT_EQ(result->reason, c.reason);
        }
    }
}

// One bad track refuses the whole record, where the log would mark an incomplete track and keep
// the rest. The texts go from no JSON at all, through a wrong name, version or type at the top, to
// faults within a track: a CRC32 of seven digits, an unknown status word, track 100, and a number
// among the file names.
TEST(EarlierRun, ARecordThatIsDamagedIsRefusedWhole) {
    const RipReport r = Report();
    // A real record cut in half stands for a write that broke off.
    const std::string good = ProgressRecordText(r.ids, r.readOffset, r.tracks);
    const std::string texts[] = {
        "",
        "[]",
        "not json",
        good.substr(0, good.size() / 2),
        R"({"record": "vantaro rip progress", "version": 3, "ids": {}, "readOffset": 0, "tracks": []})",
        R"({"record": "something else", "version": 2, "ids": {}, "readOffset": 0, "tracks": []})",
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": "0", "tracks": []})",
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": 0, "tracks": [1]})",
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": 0,
            "tracks": [{"number": 1, "files": ["a.wav"], "crc32": "1234567", "accurateRip": {}, "lostSectors": [],
                        "status": "ok"}]})",
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": 0,
            "tracks": [{"number": 1, "files": ["a.wav"], "crc32": "12345678",
                        "accurateRip": {"v1": "00000000", "v2": "00000000", "verdict": {"status": "great"}},
                        "lostSectors": [], "status": "ok"}]})",
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": 0,
            "tracks": [{"number": 100, "files": ["a.wav"], "crc32": "12345678",
                        "accurateRip": {"v1": "00000000", "v2": "00000000", "verdict": {"status": "matched"}},
                        "lostSectors": [], "status": "ok"}]})",
        // A record of one file per track, as before several formats.
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": 0,
            "tracks": [{"number": 1, "file": "a.wav", "crc32": "12345678",
                        "accurateRip": {"v1": "00000000", "v2": "00000000", "verdict": {"status": "matched"}},
                        "lostSectors": [], "status": "ok"}]})",
        R"({"record": "vantaro rip progress", "version": 2, "ids": {}, "readOffset": 0,
            "tracks": [{"number": 1, "files": ["a.wav", 7], "crc32": "12345678",
                        "accurateRip": {"v1": "00000000", "v2": "00000000", "verdict": {"status": "matched"}},
                        "lostSectors": [], "status": "ok"}]})",
        std::string(kMaxEarlierRecordBytes + 1, ' '),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const EarlierRunReading reading = ReadProgressRecord(text);
        EXPECT_FALSE(reading.run);
        // Each refusal must also bring a reason; its wording is left open here.
        EXPECT_FALSE(reading.problem.empty());
    }
}

// The record's name is derived from the log's name but does not contain it in full: a log name of
// 254 characters with the prefix and ".json" added would pass the 255 that common file systems
// allow. The leading dot hides the file in listings.
TEST(EarlierRun, TheRecordsNameIsHiddenAndOfOneLength) {
    const std::string plain = ProgressRecordName("disc.log");
    const std::string longName = ProgressRecordName(std::string(250, 'x') + ".log");
    EXPECT_TRUE(plain.starts_with(".vantaro-resume-"));
    EXPECT_TRUE(plain.ends_with(".json"));
    EXPECT_EQ(plain.size(), longName.size());
    // Two logs in one directory must not share a record.
    EXPECT_NE(plain, longName);
    // The same log name must give the same record name each time, or a later run could not find
    // the record left by the earlier one.
    EXPECT_EQ(plain, ProgressRecordName("disc.log"));
}

} // namespace
} // namespace kv::tools::rip
