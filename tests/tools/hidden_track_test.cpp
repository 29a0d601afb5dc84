// Hidden track one audio: the silence test, which discs have it, the
// program's own sector reads with their losses, track 00 in the plan of
// names, and the documents (CUE sheet, log, JSON) that tell of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/cue_sheet.h"
#include "tools/vantaro/ripping/hidden_track.h"
#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/output_plan.h"
#include "tools/vantaro/ripping/rip_log.h"
#include "tools/vantaro/ripping/sector_reads.h"

namespace kv::tools::rip {
namespace {
namespace fs = std::filesystem;

// Packs 16-bit samples into the little-endian bytes of CD PCM, low byte first: 256 becomes 00 01
// and -1 becomes FF FF. The order matters to the silence cases, since 256 leaves a low byte of
// zero and is heard only through its high byte.
std::vector<std::uint8_t> Samples(std::initializer_list<std::int16_t> values) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return bytes;
}

// An empty buffer counts as silent, because no sample other than zero was heard in it. The values
// 1, -1 and 256 are chosen so that neither a threshold around zero nor a look at the low bytes
// alone would pass.
TEST(HiddenTrack, OnlyDigitalZeroIsSilence) {
    struct Case {
        std::vector<std::uint8_t> pcm;
        bool silent;
    };
    const Case cases[] = {
        {{}, true},
        {Samples({0, 0, 0, 0}), true},
        {Samples({0, 0, 1, 0}), false},  // one step of dither is audio
        {Samples({0, -1, 0, 0}), false}, // and so is one step below zero
        {Samples({0, 0, 0, 256}), false},
    };
    for (const Case& c : cases) {
        SilenceCheck check;
        check.Update(c.pcm);
        EXPECT_EQ(check.Silent(), c.silent) << c.pcm.size();
    }
    // Once a sample is heard, later silence does not undo it.
    SilenceCheck split;
    // The same check object takes three buffers, quiet, loud, quiet, as a rip hands audio over in
    // pieces. The 7 in the middle one has to be remembered across the later Update.
    split.Update(Samples({0, 0}));
    split.Update(Samples({0, 7}));
    split.Update(Samples({0, 0}));
    EXPECT_FALSE(split.Silent());
}

// The TOC helper takes absolute frames, which run 150 ahead of the sector address. A first track
// at 150 therefore starts at sector 0 and leaves no room, while one at 525 starts at sector 375,
// which leaves 375 sectors or 5 seconds of hidden audio.
TEST(HiddenTrack, ADiscHasItWhenAudioTrackOneStartsAfterSectorZero) {
    EXPECT_EQ(HiddenTrackSectors(testing::FramesToc({150, 1500}, 3000)), std::nullopt);
    EXPECT_EQ(HiddenTrackSectors(testing::FramesToc({525, 1500}, 3000)), 375);
    // A data track first: the audio's pregap lies in the data track's end.
    EXPECT_EQ(HiddenTrackSectors(testing::FramesToc({150, 1500}, 3000, {1})), std::nullopt);
    // A TOC without tracks has no track one to measure from, so the answer is again nullopt and
    // not a count of zero.
    EXPECT_EQ(HiddenTrackSectors(RipToc{}), std::nullopt);
}

// A disc whose sector s holds the 16-bit value s in every sample, with
// sectors that fail every read, or only the first K reads of them.
struct FakeDisc {
    // The default of 1 << 30 failing reads stands for a sector that never reads, as no test comes
    // near that many attempts. A small number makes a sector that recovers.
    explicit FakeDisc(std::set<std::int32_t> badSectors = {}, int failing = 1 << 30)
        : bad(std::move(badSectors)), failReads(failing) {}
    std::set<std::int32_t> bad;
    int failReads; // reads of a bad sector that fail
    // Counts the reads per bad sector, not per call, so a chunk read and a later read of one
    // sector both use up that sector's failures. Good sectors get no entry.
    std::map<std::int32_t, int> readsOf = {};
    int reads = 0;

    // Answers a read of count sectors as a whole: one failing sector in the range makes the entire
    // read fail, and the caller has to narrow down which one it was. The call changes the
    // counters, so tests that go on using a disc wrap it in a lambda that holds it by reference.
    std::optional<std::vector<std::uint8_t>> operator()(std::int32_t lba, std::int32_t count) {
        ++reads;
        bool fails = false;
        for (std::int32_t s = lba; s < lba + count; ++s) {
            // The loop goes on after the first failure so that every bad sector in the range has
            // its read counted. The contains test comes first and keeps good sectors out of the
            // map.
            if (bad.contains(s) && readsOf[s]++ < failReads) {
                fails = true;
            }
        }
        if (fails) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes;
        for (std::int32_t s = lba; s < lba + count; ++s) {
            // Each sector is filled with its own number, low byte first, so the delivered bytes
            // tell which sectors arrived and in what order. Sector 13 is 0D 00 repeated through
            // the whole sector.
            for (std::uint32_t i = 0; i < kBytesPerSector / 2; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
                bytes.push_back(static_cast<std::uint8_t>(s >> 8));
            }
        }
        return bytes;
    }
};

// The sector numbers the sink received, one per sector (0xFFFF: zeros).
std::vector<int> SectorsOf(const std::vector<std::uint8_t>& bytes) {
    // Reads back the numbers FakeDisc wrote, from the first two bytes of each whole sector; a
    // partial sector at the end is ignored. Sector 0 holds only zeros and would look like a
    // replaced one, so the runs checked this way start at 1 or 10.
    std::vector<int> sectors;
    for (std::size_t at = 0; at + kBytesPerSector <= bytes.size(); at += kBytesPerSector) {
        const bool zero = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + kBytesPerSector),
                                      [](std::uint8_t b) { return b == 0; });
        sectors.push_back(zero ? 0xFFFF : bytes[at] | bytes[at + 1] << 8);
    }
    return sectors;
}

// The chunks are 10-12, 13-15 and 16-17. Sector 15 shares a failed chunk with 13 and 14 and must
// still be delivered under Silence and Cut, which proves that a failed chunk is taken apart before
// anything is given up.
TEST(SectorReads, OnlyTheSectorsThatNeverReadAreLostEachAsTheErrorActionSays) {
    struct Case {
        ErrorAction action;
        std::vector<int> delivered;
        std::vector<LostRange> ranges;
        bool stopped;
    };
    // Sectors 10..17 read in chunks of 3, 13 and 14 unreadable.
    const Case cases[] = {
        {ErrorAction::Silence, {10, 11, 12, 0xFFFF, 0xFFFF, 15, 16, 17}, {{3, 2, 1}}, false},
        {ErrorAction::Cut, {10, 11, 12, 15, 16, 17}, {{3, 2, 1}}, false},
        {ErrorAction::Stop, {10, 11, 12}, {{3, 5, 1}}, true},
    };
    for (const Case& c : cases) {
        FakeDisc disc({13, 14});
        std::vector<std::uint8_t> out;
        const auto result = ReadSectorRun(
            10, 8, {2, c.action, 3}, [&disc](std::int32_t lba, std::int32_t n) { return disc(lba, n); },
            [&out](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }, nullptr);
        SCOPED_TRACE(static_cast<int>(c.action));
        EXPECT_EQ(SectorsOf(out), c.delivered);
        // The size is asserted first because the lines below index the first range, which would be
        // undefined on an empty list.
        ASSERT_EQ(result.loss.ranges.size(), c.ranges.size());
        EXPECT_EQ(result.loss.ranges[0].sector, c.ranges[0].sector);
        EXPECT_EQ(result.loss.ranges[0].count, c.ranges[0].count);
        // With a single range the total must equal that range's count, also after a stop, where
        // the sectors never tried are part of it.
        EXPECT_EQ(result.loss.lost, c.ranges[0].count);
        EXPECT_EQ(result.loss.stopped, c.stopped);
        EXPECT_FALSE(result.cancelled);
        EXPECT_GT(result.retries, 0);
    }
}

// Sector 4 fails its first two reads and answers the third, so two retries are reported and
// nothing is lost. The action is Stop on purpose: had the sector been given up, the output would
// end at 3.
TEST(SectorReads, ASectorThatReadsOnARetryIsNotLost) {
    FakeDisc disc({4}, 2);
    std::vector<std::uint8_t> out;
    const auto result = ReadSectorRun(
        1, 8, {2, ErrorAction::Stop, 8}, [&disc](std::int32_t lba, std::int32_t n) { return disc(lba, n); },
        [&out](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }, nullptr);
    EXPECT_EQ(SectorsOf(out), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(result.loss.lost, 0);
    EXPECT_EQ(result.retries, 2);
}

TEST(SectorReads, AShortAnswerIsAFailedReadAndACancelEndsTheRun) {
    int reads = 0;
    const auto shortRead = [&reads](std::int32_t, std::int32_t n) {
        ++reads;
        // Four bytes short is one stereo sample missing from an answer that otherwise looks like
        // success. Accepting it would move all later audio by a sample, so both sectors have to be
        // counted as lost.
        return std::optional(std::vector<std::uint8_t>(std::size_t(n) * kBytesPerSector - 4));
    };
    const auto result = ReadSectorRun(
        0, 2, {0, ErrorAction::Cut, 2}, shortRead, [](auto) {}, nullptr);
    EXPECT_EQ(result.loss.lost, 2);
    int asked = 0;
    // The cancel callback says no twice and yes the third time, long before 100 sectors are read
    // in chunks of 10. What a cancel leaves unread is not a loss, so lost stays 0 and only
    // cancelled tells of it.
    const auto cancelled = ReadSectorRun(
        0, 100, {0, ErrorAction::Cut, 10}, FakeDisc{}, [](auto) {}, [&asked] { return ++asked > 2; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.loss.lost, 0);
}

class HiddenTrackPlan : public ::testing::Test {
protected:
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder. Removing it first matters because a track00.wav left from an earlier run would turn
    // a Ready verdict into Taken.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vantaro-htoa-plan-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Builds a request for two tracks and hidden audio, which each test then alters in one
    // respect. The output is the test's folder with a slash at its end, in contrast to the single
    // file name used for one track. An empty template asks for the default names.
    PlanRequest Request(std::string nameTemplate = {}) const {
        PlanRequest request;
        request.output = folder_.string() + "/";
        request.nameTemplate = std::move(nameTemplate);
        request.tracks = {1, 2};
        request.titles = {"One", "Two"};
        request.texts.artist = "Band";
        request.texts.album = "Album";
        request.texts.titles = {"One", "Two"};
        request.hiddenTrack = true;
        return request;
    }

    fs::path folder_;
};

TEST_F(HiddenTrackPlan, TrackZeroIsNamedFromTheTemplateOrTrack00) {
    struct Case {
        std::string nameTemplate;
        std::string hidden;
    };
    // The number of the hidden track is 0, padded to 00 by {nn} and left as 0 by {n}. Its title
    // comes from the program, as the request names only tracks 1 and 2.
    const Case cases[] = {
        {"", "track00.wav"},
        {"{nn} - {title}.{ext}", "00 - Hidden track.wav"},
        {"{artist}/{album}/{n} {title}.{ext}", "Band/Album/0 Hidden track.wav"},
    };
    for (const Case& c : cases) {
        OutputPlan plan;
        ASSERT_EQ(PlanRip(Request(c.nameTemplate), {}, plan), PlanVerdict::Ready) << c.nameTemplate;
        ASSERT_EQ(plan.hiddenNames, std::vector<std::string>{c.hidden});
        // SetUp makes only the test's folder, so Band/Album exists here only if planning created
        // it. For a name without folders the parent path is empty and the check falls on the
        // plan's folder itself.
        EXPECT_TRUE(fs::is_directory(plan.folder / fs::path(plan.hiddenNames[0]).parent_path()));
    }
    PlanRequest without = Request();
    without.hiddenTrack = false;
    OutputPlan plan;
    ASSERT_EQ(PlanRip(without, {}, plan), PlanVerdict::Ready);
    EXPECT_TRUE(plan.hiddenNames.empty());
    // Each format has its own track 00.
    PlanRequest two = Request();
    // The names follow the order in which the formats were asked for, so entry i of hiddenNames
    // belongs to entry i of formats.
    two.formats = {OutputFormat::Flac, OutputFormat::Wav};
    OutputPlan both;
    ASSERT_EQ(PlanRip(two, {}, both), PlanVerdict::Ready);
    EXPECT_EQ(both.hiddenNames, (std::vector<std::string>{"track00.flac", "track00.wav"}));
}

TEST_F(HiddenTrackPlan, TrackZerosNameIsCheckedLikeAnyTracks) {
    // The title alone keeps these names apart: the hidden track's own title differs from One and
    // Two, so the plan is ready although no number is in the template.
    OutputPlan clash;
    // A template without the number names track 00 like track 1.
    EXPECT_EQ(PlanRip(Request("{album}{title}x.{ext}"), {}, clash), PlanVerdict::Ready);
    OutputPlan same;
    // With only the album in the template, each track including 00 would become Album.wav, and the
    // plan is refused rather than letting one file replace another.
    EXPECT_EQ(PlanRip(Request("{album}.{ext}"), {}, same), PlanVerdict::Refused);

    // The stream is a temporary that closes at the end of this statement, so the file is on disk
    // before the plan looks for it. An existing file gives Taken, which overwrite lifts, and not
    // Refused.
    std::ofstream(folder_ / "track00.wav") << "earlier";
    OutputPlan taken;
    EXPECT_EQ(PlanRip(Request(), {}, taken), PlanVerdict::Taken);
    PlanRequest overwrite = Request();
    overwrite.overwrite = true;
    OutputPlan replaced;
    ASSERT_EQ(PlanRip(overwrite, {}, replaced), PlanVerdict::Ready);
    EXPECT_TRUE(replaced.MayReplace("track00.wav", true));

    // One track's file as --output has no room for track 00.
    PlanRequest single = Request();
    single.output = (folder_ / "take.wav").string();
    single.tracks = {1};
    single.titles = {"One"};
    OutputPlan one;
    ASSERT_EQ(PlanRip(single, {}, one), PlanVerdict::Ready);
    // The request still asks for the hidden track, yet the plan is Ready with no name for it.
    // Callers have to expect an empty hiddenNames even when hiddenTrack was set.
    EXPECT_TRUE(one.hiddenNames.empty());
}

// Two tracks, track 1 at LBA 375 after 5 s of hidden audio, track 2 with a
// pregap of 150 sectors at the end of track 1.
RipReport HiddenReport() {
    RipReport r;
    // In sectors the tracks start at 375 and 1500. The pregap starts set below are sectors
    // already, so track 1's pregap is 375 - 0 = 375 long and track 2's is 1500 - 1350 = 150. The
    // expected texts of the document tests rest on these numbers.
    r.toc = testing::FramesToc({525, 1650}, 3000);
    r.toc.tracks[0].pregapStart = 0;
    r.toc.tracks[1].pregapStart = 1350;
    r.ids = {"0a00b402", "abcdefghijklmnopqrstuvwxyz0-", "002-00000000-00000000-0a00b402"};
    for (const int n : {1, 2}) {
        TrackReport t;
        t.number = n;
        t.files = {"track0" + std::to_string(n) + ".wav"};
        r.tracks.push_back(t);
    }
    r.hiddenTrack.status = HiddenTrackStatus::Ripped;
    r.hiddenTrack.sectors = 375;
    r.hiddenTrack.track.files = {"track00.wav"};
    // The log prints this sum in capitals and the JSON in small letters, and the tests below hold
    // each to its own form.
    r.hiddenTrack.track.copyCrc = 0x1a7c2395;
    return r;
}

TEST(HiddenTrackDocuments, CueSheetPutsTrackOnesPregapInTrackZerosFile) {
    // Index times count from the start of the file they stand under, at 75 sectors a second. Track
    // 2's pregap starts at sector 1350 and track01.wav at 375, so its INDEX 00 is 975 sectors in,
    // or 00:13:00. Track 1 spans two files, with INDEX 00 in track 00's and INDEX 01 at the start
    // of its own.
    EXPECT_EQ(CueSheetText(HiddenReport(), 0), "REM DISCID 0a00b402\n"
                                               "FILE \"track00.wav\" WAVE\n"
                                               "  TRACK 01 AUDIO\n"
                                               "    INDEX 00 00:00:00\n"
                                               "FILE \"track01.wav\" WAVE\n"
                                               "    INDEX 01 00:00:00\n"
                                               "  TRACK 02 AUDIO\n"
                                               "    INDEX 00 00:13:00\n"
                                               "FILE \"track02.wav\" WAVE\n"
                                               "    INDEX 01 00:00:00\n");
    // Without track 00's file the pregap no file holds is a PREGAP.
    for (const HiddenTrackStatus status :
         {HiddenTrackStatus::Skipped, HiddenTrackStatus::Silent, HiddenTrackStatus::Error}) {
        // Only the status changes, while the report keeps its file name track00.wav. The sheet
        // must go by the status, since naming a file that was not written would make it unusable.
        // The 375 sectors then appear as PREGAP 00:05:00.
        RipReport r = HiddenReport();
        r.hiddenTrack.status = status;
        const std::string cue = CueSheetText(r, 0);
        EXPECT_NE(cue.find("FILE \"track01.wav\" WAVE\n  TRACK 01 AUDIO\n    PREGAP 00:05:00\n    INDEX 01 "
                           "00:00:00\n"),
                  std::string::npos)
            << cue;
        EXPECT_EQ(cue.find("track00"), std::string::npos) << cue;
    }
}

TEST(HiddenTrackDocuments, LogGivesEachTracksPregapAndTrackZero) {
    const std::string log = RipLogText(HiddenReport());
    // The last sector is 374, as 375 sectors are counted from LBA 0. The text starts with a
    // newline so that the block is found only where a line begins.
    const std::string block =
        "\nTrack 00 (hidden track one audio)\n  File: track00.wav\n  Sectors: LBA 0-374 (00:05.00)\n"
        "  Read: plain READ CD by the program, no jitter correction\n  Copy CRC32: 1A7C2395\n  AccurateRip: "
        "not covered (AccurateRip has no track 00)\n"
        "  Lost or replaced sectors: none\n  Status: ok\n";
    for (const char* line : {
             "hidden track one audio: ripped as track 00 (375 sectors)\n",
             block.c_str(),
             "Track 01\n  File: track01.wav\n  Pregap: 00:05.00 (375 sectors)\n",
             "Track 02\n  File: track02.wav\n  Pregap: 00:02.00 (150 sectors)\n",
             "Verdict: all 3 tracks ripped without errors\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << log;
    }
    // Takes away both the hidden track and track 2's pregap start. An unknown start is logged as
    // none, and the verdict counts 2 tracks where the full report counts 3.
    RipReport none = HiddenReport();
    none.hiddenTrack = {};
    none.toc.tracks[1].pregapStart.reset();
    const std::string plain = RipLogText(none);
    EXPECT_NE(plain.find("hidden track one audio: none\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Track 02\n  File: track02.wav\n  Pregap: none\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Track 00"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Verdict: all 2 tracks ripped without errors\n"), std::string::npos) << plain;
}

TEST(HiddenTrackDocuments, TrackZeroWithLossIsAnErrorOfTheRip) {
    RipReport r = HiddenReport();
    r.hiddenTrack.track.ok = false;
    r.hiddenTrack.track.problem = "audio missing or replaced";
    // A loss at LBA 12 is 12 frames into the disc, written 00:00.12 because the part after the
    // point counts frames of 75 a second and not hundredths.
    r.hiddenTrack.track.lost = {{12, true}};
    const std::string log = RipLogText(r);
    EXPECT_NE(
        log.find("  Lost or replaced sectors: 1\n    LBA 12 (00:00.12) replaced\n  Status: error: audio "
                 "missing or replaced\n"),
        std::string::npos)
        << log;
    // Tracks 1 and 2 are fine, so this error comes from track 00 alone: it has to enter the
    // verdict and the JSON's overall status like any other track's.
    EXPECT_NE(log.find("Verdict: 1 of 3 tracks with errors\n"), std::string::npos) << log;
    const nlohmann::json json = RipJson(r);
    EXPECT_EQ(json["status"], "errors");
    EXPECT_EQ(json["hiddenTrack"]["trackStatus"], "error");
    EXPECT_EQ(json["hiddenTrack"]["lostSectors"],
              nlohmann::json::parse(R"([{"lba": 12, "replaced": true}])"));
}

TEST(HiddenTrackDocuments, JsonSaysWhatBecameOfIt) {
    const nlohmann::json ripped = RipJson(HiddenReport())["hiddenTrack"];
    // The whole object is compared, so a field added to or dropped from the JSON fails here. The
    // raw string needs its own delimiter because the text contains a closing bracket followed by a
    // quote, which would end a plain one.
    EXPECT_EQ(ripped, nlohmann::json::parse(R"js({"status": "ripped", "sectors": 375,
        "line": "hidden track one audio: ripped as track 00 (375 sectors)", "file": "track00.wav",
        "files": [{"format": "wav", "file": "track00.wav"}], "crc32": "1a7c2395", "accurateRip": "not covered (AccurateRip has no track 00)", "trackStatus": "ok",
        "lostSectors": [], "silenceSamples": 0})js"));
    struct Case {
        HiddenTrackStatus status;
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {HiddenTrackStatus::None, "none", "hidden track one audio: none"},
        {HiddenTrackStatus::Skipped, "skipped", "hidden track one audio: skipped (--htoa skip)"},
        {HiddenTrackStatus::Silent, "silent", "hidden track one audio: silent, not written"},
    };
    for (const Case& c : cases) {
        // File, sectors and CRC remain set in the report, so the missing file key must follow from
        // the status. A hidden track that is absent, skipped or silent leaves the rip's own status
        // ok.
        RipReport r = HiddenReport();
        r.hiddenTrack.status = c.status;
        const nlohmann::json hidden = RipJson(r)["hiddenTrack"];
        EXPECT_EQ(hidden["status"], c.name);
        EXPECT_EQ(hidden["line"], c.line);
        EXPECT_FALSE(hidden.contains("file")) << hidden;
        EXPECT_EQ(RipJson(r)["status"], "ok");
    }
}

TEST(HiddenTrackDocuments, TagsAreTheDiscsWithTheHiddenTracksTitle) {
    RipReport r = HiddenReport();
    r.texts.artist = "Band";
    r.texts.album = "Album";
    r.texts.titles = {"One", "Two"};
    // Set so that the test can show it does not carry over: the code names track 1's recording,
    // not the audio before it. TRACKTOTAL also stays at 2, without the hidden track. The tags are
    // compared as a list, so their order counts too.
    r.toc.tracks[0].isrc = "GBAYE0000123";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ARTIST", "Band"},
        {"ALBUM", "Album"},
        {"TRACKTOTAL", "2"},
        {"TITLE", "Hidden track"},
        {"TRACKNUMBER", "0"},
        {"DISCID", "0a00b402"},
        {"MUSICBRAINZ_DISCID", "abcdefghijklmnopqrstuvwxyz0-"},
    };
    EXPECT_EQ(TagsOfHiddenTrack(r).comments, expected);
    // A release's tags of track 1: the release's kept, the recording's not.
    r.texts.albumArtist = "The Band";
    r.texts.tags = {TrackTags{}};
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"ARTIST", "Singer"},
                                                          {"ALBUM", "Album"},
                                                          {"TITLE", "One"},
                                                          {"ISRC", "GBAYE0000123"},
                                                          {"MUSICBRAINZ_TRACKID", "rec"},
                                                          {"MUSICBRAINZ_ALBUMID", "rel"},
                                                          {"BARCODE", "123"}}) {
        r.texts.tags[0].Add(name, value);
    }
    // The artist is the album's, The Band, and not track 1's Singer. ISRC and MUSICBRAINZ_TRACKID
    // are dropped as they belong to the recording, while album id and barcode hold for the whole
    // release. No TRACKTOTAL appears, since the tags given above have none.
    const std::vector<std::pair<std::string, std::string>> fromRelease = {
        {"ARTIST", "The Band"},         {"ALBUM", "Album"},
        {"MUSICBRAINZ_ALBUMID", "rel"}, {"BARCODE", "123"},
        {"TITLE", "Hidden track"},      {"TRACKNUMBER", "0"},
        {"DISCID", "0a00b402"},         {"MUSICBRAINZ_DISCID", "abcdefghijklmnopqrstuvwxyz0-"},
    };
    EXPECT_EQ(TagsOfHiddenTrack(r).comments, fromRelease);
}

} // namespace
} // namespace kv::tools::rip
