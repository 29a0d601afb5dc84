/*
 * Pins the text a rip leaves behind: cue sheets, the FLAC cue sheet block, the log, tags, JSON and
 * file names. Two builders, one for a disc with a data track and a failed track, one for a disc
 * with pregaps and extra indexes, return a fresh report by value; a test changes its own copy and
 * compares what the formatting functions make of it. No disc is read and no file written, so
 * expected positions follow by arithmetic from the builders' frame numbers, at 75 sectors a
 * second.
 */
#include <gtest/gtest.h>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/cue_sheet.h"
#include "tools/vantaro/ripping/image_layout.h"
#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/name_template.h"
#include "tools/vantaro/ripping/rip_log.h"

namespace kv::tools::rip {
namespace {

// The three-track example disc (CDDB 1b02ce03) with a data track added after
// it in a second session, track 2 with pre-emphasis, track 3 ripped with a
// test & copy mismatch and a replaced sector.
RipReport Report() {
    RipReport r;
    r.programVersion = "2.01";
    r.vendor = "KEST";
    r.product = "VIRTUAL CD";
    r.revision = "1.0";
    r.preset = "SECURE";
    r.settings = {{"read command", "READ CD"}, {"error action", "SILENCE"}};
    r.readOffset = 6;
    // Frames are LBAs plus 150, so the starts are LBA 0, 14120, 34795 and 65255 and the lead-out
    // is 69850. The cue sheet, log and JSON tests expect these numbers; the data track's length is
    // 69850 - 65255 = 4595.
    r.toc = testing::FramesToc({150, 14270, 34945, 65405}, 70000, {4});
    r.toc.tracks[1].preEmphasis = true;
    r.ids = {"1b02ce03", "abcdefghijklmnopqrstuvwxyz0-", "003-0001b2c3-00d4e5f6-1b02ce03"};
    // The quotes around Artist become single quotes in a cue sheet but stay in the tags, and the
    // empty third title must give no TITLE line or tag at all.
    r.texts = {"Some \"Artist\"", "Some Album", "Rock", "1999", {"First Song", "Second Song", ""}, {}};
    r.accurateRipLine = "AccurateRip (127.0.0.1): 1 responses";
    r.formats = {OutputFormat::Flac};
    // Filled by position, so a field added in the middle of the struct shifts the values after it.
    // Behind the file names come the test CRC, absent when there was no test read, and the copy
    // CRC. The count after the AccurateRip text is the samples given as silence, and {34950, true}
    // is a sector and whether it was replaced.
    r.tracks = {
        {1,
         {"01 - First Song.flac"},
         std::nullopt,
         0x0000abcd,
         {0x11, 0x22},
         "accurately ripped (v2, confidence 3)",
         0,
         {},
         true,
         ""},
        {2,
         {"02 - Second Song.flac"},
         std::nullopt,
         0x12345678,
         {0x33, 0x44},
         "not matched (2 submissions)",
         0,
         {},
         true,
         ""},
        {3,
         {"track03.flac"},
         0xdeadbeef,
         0xfeedface,
         {0x55, 0x66},
         "disc not in database",
         6,
         {{34950, true}},
         false,
         "test and copy differ"},
    };
    return r;
}

TEST(RipDocuments, CueSheet) {
    // The data track has no file, so it appears as a REM line with its start and length in
    // sectors. With one file per track and no pregaps, each INDEX 01 is at zero.
    EXPECT_EQ(CueSheetText(Report()), "REM GENRE \"Rock\"\n"
                                      "REM DATE 1999\n"
                                      "REM DISCID 1b02ce03\n"
                                      "REM DATA TRACK 04 START 65255 LENGTH 4595\n"
                                      "PERFORMER \"Some 'Artist'\"\n"
                                      "TITLE \"Some Album\"\n"
                                      "FILE \"01 - First Song.flac\" WAVE\n"
                                      "  TRACK 01 AUDIO\n"
                                      "    TITLE \"First Song\"\n"
                                      "    PERFORMER \"Some 'Artist'\"\n"
                                      "    INDEX 01 00:00:00\n"
                                      "FILE \"02 - Second Song.flac\" WAVE\n"
                                      "  TRACK 02 AUDIO\n"
                                      "    FLAGS PRE\n"
                                      "    TITLE \"Second Song\"\n"
                                      "    PERFORMER \"Some 'Artist'\"\n"
                                      "    INDEX 01 00:00:00\n"
                                      "FILE \"track03.flac\" WAVE\n"
                                      "  TRACK 03 AUDIO\n"
                                      "    PERFORMER \"Some 'Artist'\"\n"
                                      "    INDEX 01 00:00:00\n");
    // The FILE type follows the format, not the name: FLAC goes out as WAVE, raw samples as
    // BINARY, while the .flac name from the report is kept here.
    RipReport raw = Report();
    raw.formats = {OutputFormat::Raw};
    EXPECT_NE(CueSheetText(raw).find("FILE \"01 - First Song.flac\" BINARY\n"), std::string::npos);
}

// A disc with track 1's pregap (no file holds it), track 2's pregap at the
// end of track 1, an INDEX 02 in track 3, codes and flags.
RipReport StructuredReport() {
    RipReport r;
    // These are LBAs 150, 1500 and 2850 with the lead-out at 4650. The pregap and index positions
    // below are absolute LBAs too: track 1's pregap is sectors 0 to 149, track 2's is 1350 to
    // 1499.
    r.toc = testing::FramesToc({300, 1650, 3000}, 4800);
    r.toc.mcn = "0724384960650";
    r.toc.tracks[0].pregapStart = 0;
    r.toc.tracks[1].pregapStart = 1350;
    r.toc.tracks[1].isrc = "GBAYE0000123";
    r.toc.tracks[1].copyPermitted = true;
    r.toc.tracks[1].fourChannel = true;
    // The list begins with INDEX 02, since INDEX 01 is the track's start: 3450 comes out as INDEX
    // 02 and 3525 as INDEX 03.
    r.toc.tracks[2].indexes = {3450, 3525};
    for (const int n : {1, 2, 3}) {
        TrackReport t;
        // The number ties this entry to its track in the TOC, not the place in the list, so a test
        // can drop track 1 and still get track 2's flags and ISRC.
        t.number = n;
        t.files = {"track0" + std::to_string(n) + ".wav"};
        r.tracks.push_back(t);
    }
    return r;
}

TEST(RipDocuments, CueSheetPutsEachPregapInThePreviousTracksFile) {
    // Track 1's file starts at LBA 150, so track 2's pregap at LBA 1350 is 1200 sectors into it,
    // 1200 / 75 = 16 seconds. That is why TRACK 02 stands before FILE "track02.wav" and its INDEX
    // 01 is zero in the new file. Track 3's further indexes are (3450 - 2850) / 75 = 8 and (3525 -
    // 2850) / 75 = 9 seconds in.
    EXPECT_EQ(CueSheetText(StructuredReport()), "CATALOG 0724384960650\n"
                                                "FILE \"track01.wav\" WAVE\n"
                                                "  TRACK 01 AUDIO\n"
                                                "    PREGAP 00:02:00\n"
                                                "    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n"
                                                "    FLAGS DCP 4CH\n"
                                                "    ISRC GBAYE0000123\n"
                                                "    INDEX 00 00:16:00\n"
                                                "FILE \"track02.wav\" WAVE\n"
                                                "    INDEX 01 00:00:00\n"
                                                "FILE \"track03.wav\" WAVE\n"
                                                "  TRACK 03 AUDIO\n"
                                                "    INDEX 01 00:00:00\n"
                                                "    INDEX 02 00:08:00\n"
                                                "    INDEX 03 00:09:00\n");
}

TEST(RipDocuments, CueSheetGivesAPregapWhoseFileWasNotWrittenAsPregap) {
    RipReport r = StructuredReport();
    r.tracks.erase(r.tracks.begin()); // track 2 ripped without track 1
    const std::string cue = CueSheetText(r);
    // Without track01.wav an INDEX 00 would have no file to point into. The two seconds become a
    // PREGAP, silence that a player makes up, and the TRACK line moves under its own FILE.
    EXPECT_NE(cue.find("FILE \"track02.wav\" WAVE\n"
                       "  TRACK 02 AUDIO\n"
                       "    FLAGS DCP 4CH\n"
                       "    ISRC GBAYE0000123\n"
                       "    PREGAP 00:02:00\n"
                       "    INDEX 01 00:00:00\n"),
              std::string::npos)
        << cue;
    EXPECT_EQ(cue.find("INDEX 00"), std::string::npos) << cue;
}

// The same disc as one image: one FILE, every index at its place in it,
// track 1's pregap (which the image does not hold) a PREGAP.
TEST(RipDocuments, ImageCueSheetPlacesEveryIndexInTheOneFile) {
    RipReport r = StructuredReport();
    r.image = true;
    r.formats = {OutputFormat::Flac, OutputFormat::Raw};
    // Every track names the same image files, in the order of formats; the second argument of
    // CueSheetText picks the format and its file by position.
    for (TrackReport& t : r.tracks) {
        t.files = {"disc.flac", "disc.raw"};
    }
    // The image begins at track 1's LBA 150, so a place in it is (LBA - 150) / 75 seconds: track 2
    // starts at 1350 / 75 = 18, track 3 at 2700 / 75 = 36, and its INDEX 02 is at 3300 / 75 = 44.
    const std::string tracks = "  TRACK 01 AUDIO\n"
                               "    PREGAP 00:02:00\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    FLAGS DCP 4CH\n"
                               "    ISRC GBAYE0000123\n"
                               "    INDEX 00 00:16:00\n"
                               "    INDEX 01 00:18:00\n"
                               "  TRACK 03 AUDIO\n"
                               "    INDEX 01 00:36:00\n"
                               "    INDEX 02 00:44:00\n"
                               "    INDEX 03 00:45:00\n";
    EXPECT_EQ(CueSheetText(r, 0), "CATALOG 0724384960650\nFILE \"disc.flac\" WAVE\n" + tracks);
    EXPECT_EQ(CueSheetText(r, 1), "CATALOG 0724384960650\nFILE \"disc.raw\" BINARY\n" + tracks);
    // An image that was not written has no sheet.
    for (TrackReport& t : r.tracks) {
        t.files.clear();
    }
    EXPECT_EQ(CueSheetText(r, 0), "");
}

// The FLAC image's CUESHEET block: samples, each track from its first
// index point, the lead-out at the image's end.
TEST(RipDocuments, ImageCueSheetBlockCountsSamplesFromTheImagesStart) {
    const RipToc toc = StructuredReport().toc;
    const EmbeddedCueSheet sheet = CueSheetBlockOf(LayoutOfImage(toc), toc);
    EXPECT_EQ(sheet.mcn, "0724384960650");
    // A sector holds 588 stereo samples. The image runs from LBA 150 to the lead-out at 4650,
    // which makes 4500 sectors; track 1's pregap is not counted.
    EXPECT_EQ(sheet.leadOutOffset, 4500u * 588);
    // An assert and not an expect, since the checks below index three tracks and would read past
    // the end of a shorter list.
    ASSERT_EQ(sheet.tracks.size(), 3u);
    const auto indexes = [](const EmbeddedCueSheet::Track& t) {
        std::vector<std::pair<int, std::uint64_t>> found;
        for (const auto& index : t.indexes) {
            found.emplace_back(index.number, index.offset);
        }
        return found;
    };
    using Indexes = std::vector<std::pair<int, std::uint64_t>>;
    EXPECT_EQ(sheet.tracks[0].offset, 0u);
    EXPECT_EQ(indexes(sheet.tracks[0]), (Indexes{{1, 0}}));
    // Track 2 begins at its pregap, 1350 - 150 = 1200 sectors into the image. Index offsets count
    // from the track's own offset, so its INDEX 01 lies 1500 - 1350 = 150 sectors on. Track 3 has
    // no pregap: its offset is its INDEX 01, 2850 - 150 = 2700.
    EXPECT_EQ(sheet.tracks[1].offset, 1200u * 588);
    EXPECT_EQ(sheet.tracks[1].isrc, "GBAYE0000123");
    EXPECT_EQ(indexes(sheet.tracks[1]), (Indexes{{0, 0}, {1, 150u * 588}}));
    EXPECT_EQ(sheet.tracks[2].offset, 2700u * 588);
    EXPECT_EQ(indexes(sheet.tracks[2]), (Indexes{{1, 0}, {2, 600u * 588}, {3, 675u * 588}}));
}

// Several formats: each sheet names the files of its own format.
TEST(RipDocuments, EachFormatsSheetNamesItsOwnFiles) {
    RipReport r = StructuredReport();
    // The formats and each track's files run in parallel. The report already holds the .wav names,
    // so the .mp3 ones are added behind them to match position 1.
    r.formats = {OutputFormat::Wav, OutputFormat::Mp3};
    for (TrackReport& t : r.tracks) {
        t.files.push_back("track0" + std::to_string(t.number) + ".mp3");
    }
    const std::string mp3 = CueSheetText(r, 1);
    EXPECT_NE(mp3.find("FILE \"track01.mp3\" MP3\n"), std::string::npos) << mp3;
    EXPECT_NE(mp3.find("FILE \"track03.mp3\" MP3\n"), std::string::npos) << mp3;
    EXPECT_EQ(mp3.find(".wav"), std::string::npos) << mp3;
    // Adding a second format must leave the first one's sheet as it was.
    EXPECT_EQ(CueSheetText(r, 0), CueSheetText(StructuredReport()));
    // The JSON names the first format's file alone under "file", beside the full list with formats
    // under "files".
    const nlohmann::json track = RipJson(r)["tracks"][0];
    EXPECT_EQ(track["file"], "track01.wav");
    EXPECT_EQ(track["files"], nlohmann::json::parse(R"([{"format": "wav", "file": "track01.wav"},
                                                       {"format": "mp3", "file": "track01.mp3"}])"));
    EXPECT_NE(RipLogText(r).find("Track 01\n  File: track01.wav\n  File: track01.mp3\n"), std::string::npos);
}

TEST(RipDocuments, LogCarriesEverythingAUserPosts) {
    // Times are minutes, seconds and sectors counted from LBA 0: 14120 = 188 * 75 + 20 gives
    // 03:08.20. The end column is a track's last sector, one before the next start, as in 14119.
    // The verdict counts the three ripped tracks and leaves the data track out. The pieces are
    // searched for one by one, so their order in the log is not tested.
    const std::string log = RipLogText(Report());
    for (const char* line : {
             "vantaro 2.01 rip log\n",
             "Drive: KEST VIRTUAL CD 1.0\n",
             "Read offset: 6 samples\n",
             "Preset: SECURE\n  read command: READ CD\n  error action: SILENCE\n",
             "      1  00:00.00  03:08.20          0    14119  audio\n",
             "      2  03:08.20  04:35.50      14120    34794  audio, pre-emphasis\n",
             "      4  14:30.05  01:01.20      65255    69849  data\n",
             "  lead-out at LBA 69850\n",
             "CDDB disc id: 1b02ce03\nMusicBrainz disc id: abcdefghijklmnopqrstuvwxyz0-\n"
             "AccurateRip disc id: 003-0001b2c3-00d4e5f6-1b02ce03\n",
             "Track 01\n  File: 01 - First Song.flac\n  Pregap: none\n  Copy CRC32: 0000ABCD\n  AccurateRip "
             "v1: 00000011\n"
             "  AccurateRip v2: 00000022\n  AccurateRip: accurately ripped (v2, confidence 3)\n"
             "  Lost or replaced sectors: none\n  Status: ok\n",
             "  Test CRC32: DEADBEEF\n  Copy CRC32: FEEDFACE\n  Test and copy differ\n",
             "  Beyond the readable disc, given as silence: 6 samples\n",
             "  Lost or replaced sectors: 1\n    LBA 34950 (07:46.00) replaced\n  Status: error: test and "
             "copy differ\n",
             "Verdict: 1 of 3 tracks with errors\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << log;
    }
}

TEST(RipDocuments, TagsOfATrack) {
    const RipReport report = Report();
    // The whole list is compared, order included. The artist keeps its double quotes here, as a
    // tag value has no quoting that they could break.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ARTIST", "Some \"Artist\""},
        {"ALBUM", "Some Album"},
        {"TITLE", "Second Song"},
        {"TRACKNUMBER", "2"},
        {"TRACKTOTAL", "3"}, // the data track is no track of the album
        {"GENRE", "Rock"},
        {"DATE", "1999"},
        {"DISCID", "1b02ce03"},
        {"MUSICBRAINZ_DISCID", "abcdefghijklmnopqrstuvwxyz0-"},
        {"ACCURATERIP", "not matched (2 submissions)"},
    };
    EXPECT_EQ(TagsOfTrack(report, report.tracks[1]).comments, expected);
    // Track 3 has no title: no TITLE comment.
    EXPECT_EQ(TagsOfTrack(report, report.tracks[2]).comments.size(), expected.size() - 1);
}

// The controls that outside texts may hold: C0 (BEL, ESC, a line break),
// DEL and C1 (U+009B, CSI). None may reach a document raw.
bool HasRawControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Read as unsigned, because where char is signed a byte such as 0xC2 is negative and would
        // pass for a control below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : 0);
        // Line breaks are let through, as the documents need their own; a break inside a text has
        // to be caught by comparing lines. In UTF-8, U+0080 to U+009F are 0xC2 and a byte from
        // 0x80 to 0x9F, so 0xC2 0xA0, the no-break space, is no control.
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
            return true;
        }
    }
    return false;
}

TEST(RipDocuments, ControlsInOutsideTextsNeverReachADocumentRaw) {
    RipReport r = Report();
    r.vendor = "KE\x1b[2JST";
    r.commandLine = "vantaro rip --output '\x1b[2J'";
    // Some literals are split in two because a hex escape takes in as many hex digits as follow:
    // in one piece, \x9b31 would be read as a single number.
    r.texts = {"A\x07rt \"x\"",
               "Al\x7f\nFILE \"evil.wav\" WAVE",
               "Ro\xc2\x9b"
               "31mck",
               "19\n99",
               {"First\x1b]0;t\x07", "Second", ""},
               "Ro\xc2\x9b"
               "31mck"};
    const std::string cue = CueSheetText(r);
    EXPECT_FALSE(HasRawControl(cue)) << cue;
    // One line per entry: a line break in a text is shown, never obeyed.
    EXPECT_NE(cue.find("TITLE \"Al\\x7F\\x0AFILE 'evil.wav' WAVE\"\n"), std::string::npos) << cue;
    // The two bytes C2 9B come out as one escape with the code point, \x9B. The date stands
    // without quotes, and its line break must still be shown as \x0A.
    EXPECT_NE(cue.find("REM GENRE \"Ro\\x9B31mck\"\nREM DATE 19\\x0A99\n"), std::string::npos) << cue;
    EXPECT_NE(cue.find("PERFORMER \"A\\x07rt 'x'\"\n"), std::string::npos) << cue;
    const std::string log = RipLogText(r);
    EXPECT_FALSE(HasRawControl(log)) << log;
    EXPECT_NE(log.find("Drive: KE\\x1B[2JST VIRTUAL CD 1.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Command line: vantaro rip --output '\\x1B[2J'\n"), std::string::npos) << log;
    for (const auto& [name, value] : TagsOfTrack(r, r.tracks[0]).comments) {
        EXPECT_FALSE(HasRawControl(value)) << name << "=" << value;
    }
    // The loop above would also pass if the controls were simply dropped; this checks that they
    // are shown as escapes.
    EXPECT_EQ(TagsOfTrack(r, r.tracks[0]).comments[2],
              std::make_pair(std::string("TITLE"), std::string("First\\x1B]0;t\\x07")));
    // JSON keeps the texts exact, escaped: the library's own C0 escapes, and
    // ours for DEL and C1.
    const std::string json = JsonText(CddbJson(r.texts, r.ids.cddb));
    EXPECT_FALSE(HasRawControl(json)) << json;
    EXPECT_EQ(nlohmann::json::parse(json)["genre"], r.texts.category);
    EXPECT_EQ(nlohmann::json::parse(json)["album"], r.texts.album);
}

// A source that tags (MusicBrainz) gives a track's comments; the disc's own
// fields follow them.
TEST(RipDocuments, TagsOfATrackFromASourceThatTags) {
    RipReport report = Report();
    // The entries go by track order: two of them cover tracks 1 and 2, and track 3, past the end,
    // falls back to the disc texts. Track 2's entry replaces the texts' comments as a whole, so
    // ALBUM and TITLE are absent from the expected list although the report has both.
    report.texts.tags.resize(2);
    report.texts.tags[1].Add("ARTIST", "Ann Example");
    report.texts.tags[1].Add("DISCNUMBER", "2");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ARTIST", "Ann Example"},
        {"DISCNUMBER", "2"},
        {"DISCID", "1b02ce03"},
        {"MUSICBRAINZ_DISCID", "abcdefghijklmnopqrstuvwxyz0-"},
        {"ACCURATERIP", "not matched (2 submissions)"},
    };
    EXPECT_EQ(TagsOfTrack(report, report.tracks[1]).comments, expected);
    // A track the source has no comments for keeps the disc texts' ones.
    EXPECT_EQ(TagsOfTrack(report, report.tracks[2]).comments.front(),
              (std::pair<std::string, std::string>{"ARTIST", "Some \"Artist\""}));
}

TEST(RipDocuments, NameFieldsOfATrackFromTheDiscTexts) {
    DiscTexts texts;
    texts.artist = "Ann Example";
    texts.album = "Second Light";
    texts.albumArtist = "Ann Example & The Testers";
    texts.date = "2001-03-05";
    texts.disc = 2;
    texts.discs = 3;
    texts.label = "Kest Records";
    texts.catalog = "KV 001";
    texts.genre = "electronic";
    texts.releaseId = "11111111-1111-1111-1111-111111111111";
    // The number 4 expands to 04 under {nn}. The | signs between the fields come out as _, since
    // they are replaced like other characters that file systems refuse.
    const NameFields fields = TrackNameFields(texts, "Dusk", 4, "flac");
    EXPECT_EQ(
        ExpandNameTemplate("{artist}|{albumartist}|{album}|{title}|{nn}|{ext}|{date}|{disc}|{discs}|"
                           "{label}|{catalog}|{genre}|{mbid}",
                           fields),
        "Ann Example_Ann Example & The Testers_Second Light_Dusk_04_flac_2001-03-05_2_3_Kest Records_KV "
        "001_electronic_11111111-1111-1111-1111-111111111111");
}

TEST(RipDocuments, JsonShapes) {
    // Checksums are strings of eight lowercase digits with leading zeros, where the log prints
    // capitals. A track without a test read keeps its testCrc32 member, set to null. The data
    // track is the fourth entry of the TOC and has no entry among the ripped tracks.
    const nlohmann::json rip = RipJson(Report());
    EXPECT_EQ(rip["status"], "errors");
    EXPECT_EQ(rip["ids"]["accurateRip"], "003-0001b2c3-00d4e5f6-1b02ce03");
    EXPECT_EQ(rip["toc"]["tracks"][1]["preEmphasis"], true);
    EXPECT_EQ(rip["toc"]["tracks"][3]["type"], "data");
    EXPECT_EQ(rip["toc"]["tracks"][3]["start"], 65255);
    EXPECT_EQ(rip["tracks"][0]["crc32"], "0000abcd");
    EXPECT_TRUE(rip["tracks"][0]["testCrc32"].is_null());
    EXPECT_EQ(rip["tracks"][2]["testCrc32"], "deadbeef");
    EXPECT_EQ(rip["tracks"][2]["accurateRip"]["v2"], "00000066");
    EXPECT_EQ(rip["tracks"][2]["lostSectors"][0]["lba"], 34950);
    EXPECT_EQ(rip["tracks"][2]["status"], "error");
    EXPECT_EQ(rip["tracks"][2]["problem"], "test and copy differ");
    EXPECT_EQ(CddbJson(Report().texts, "1b02ce03")["titles"][1], "Second Song");
    // A text in another code page never throws on output.
    DiscTexts latin1;
    // The byte F6 followed by a plain letter is not valid UTF-8, and the JSON library's dump
    // throws on such input by default. The expected EF BF BD is U+FFFD, the replacement character,
    // in its place.
    latin1.artist = "Bj\xF6rk";
    EXPECT_NE(JsonText(CddbJson(latin1, "x")).find("Bj\xEF\xBF\xBDrk"), std::string::npos);
}

// Each status carries only its own members (the schema refuses others):
// a stale field of another status never leaks into the document.
TEST(RipDocuments, AccurateRipVerdictsCarryTheirStatusMembersOnly) {
    // The values are status, version, confidence, offset, submissions and reason. The first five
    // rows fill them whatever the status, so the matched row also carries an offset, 3 submissions
    // and a reason that must not show up. In the last row the reason is empty, and the member is
    // then left out.
    const struct {
        ArResult result;
        const char* json;
    } cases[] = {
        {{ArResultStatus::Matched, 2, 12, 7, 3, "x"}, R"({"confidence":12,"status":"matched","version":2})"},
        {{ArResultStatus::OtherPressing, 1, 5, -12, 3, "x"},
         R"({"confidence":5,"offset":-12,"status":"other-pressing","version":1})"},
        {{ArResultStatus::NotMatched, 2, 12, 7, 3, "x"}, R"({"status":"not-matched","submissions":3})"},
        {{ArResultStatus::NotInDatabase, 2, 12, 7, 3, "x"}, R"({"status":"not-in-database"})"},
        {{ArResultStatus::NotChecked, 2, 12, 7, 3, "no answer"},
         R"({"reason":"no answer","status":"not-checked"})"},
        {{ArResultStatus::NotChecked, 0, 0, 0, 0, ""}, R"({"status":"not-checked"})"},
    };
    for (const auto& c : cases) {
        RipReport report = Report();
        report.tracks[0].accurateRipVerdict = c.result;
        // Comparing the whole dump also catches a member too many. The library's default object
        // sorts its keys, so the expected strings have them in alphabetical order.
        EXPECT_EQ(RipJson(report)["tracks"][0]["accurateRip"]["verdict"].dump(), c.json);
    }
    EXPECT_EQ(nlohmann::json::parse(DocumentText(IdsJson(Report().ids)))["schema"], 1);
}

TEST(RipDocuments, NamesStayInsideTheFolderAndAreUtf8) {
    // By position: artist, album, title, track number and extension. The release fields are not
    // given here.
    const NameFields fields{"AC/DC", "Back in Black", "Hells Bells", 1, "flac"};
    struct Case {
        std::string_view templ;
        NameFields fields;
        const char* name;
    };
    // A slash in a field becomes _, while one in the template parts folders, so AC/DC stays one
    // folder. Parts made of dots are dropped and a leading slash is lost, which keeps the name
    // relative. An empty template means the default name, or trackNN when the title is blank. {n}
    // is the number without padding, and doubled braces give single ones. Controls vanish here
    // instead of being escaped, and the stray FF becomes U+FFFD.
    const Case cases[] = {
        {"", fields, "01 - Hells Bells.flac"},
        {"", {"", "", "  ", 7, "wav"}, "track07.wav"},
        {"{artist}/{album}/{nn}. {title}.{ext}", fields, "AC_DC/Back in Black/01. Hells Bells.flac"},
        {"../../{title}.{ext}", fields, "Hells Bells.flac"},
        {"/etc/{title}", fields, "etc/Hells Bells"},
        {"{n} {{x}}.{ext}", fields, "1 {x}.flac"},
        {"{title}.{ext}", {"", "", "..", 1, "wav"}, "wav"},
        {"{title}.{ext}",
         {"", "",
          "a\tb\x01\xC2\x85"
          "c\xFF",
          1, "wav"},
         "abc\xEF\xBF\xBD.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templ));
        std::string error;
        const auto name = ExpandNameTemplate(c.templ, c.fields, &error);
        // Ends the test on a refused template, since the next line dereferences the result.
        ASSERT_TRUE(name) << error;
        EXPECT_EQ(*name, c.name);
    }
    std::string error;
    // Three ways to be refused: an unknown field, a brace left open, and a template of which
    // nothing remains once the dot parts are dropped.
    EXPECT_FALSE(ExpandNameTemplate("{composer}", fields, &error));
    EXPECT_EQ(error, "unknown field {composer} in the name template");
    EXPECT_FALSE(ExpandNameTemplate("{title", fields, &error));
    EXPECT_FALSE(ExpandNameTemplate("../..", fields, &error));
    EXPECT_EQ(error, "the name template gives an empty name");
}

// The fields a metadata source with releases fills in; empty where this disc
// has none, so a name made of empty fields only is refused.
TEST(RipDocuments, ReleaseFieldsOfNameTemplates) {
    NameFields fields{"Ann Example feat. Guest", "Second Light", "Dusk", 1, "flac"};
    fields.albumArtist = "Ann Example & The Testers";
    fields.date = "2001-03-05";
    fields.disc = 2;
    fields.discs = 2;
    fields.label = "Kest Records";
    fields.catalog = "KV 001";
    fields.genre = "electronic";
    fields.releaseId = "11111111-1111-1111-1111-111111111111";
    struct Case {
        std::string_view templ;
        const char* name;
    };
    // {year} is the first part of the date, 2001 from 2001-03-05. {disc} is written without
    // padding, unlike {nn}, so disc 2 and track 1 give 2-01.
    const Case cases[] = {
        {"{albumartist}/{year} - {album}/{disc}-{nn} {title}.{ext}",
         "Ann Example & The Testers/2001 - Second Light/2-01 Dusk.flac"},
        {"{date} {discs} {label} [{catalog}] {genre} {mbid}",
         "2001-03-05 2 Kest Records [KV 001] electronic 11111111-1111-1111-1111-111111111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templ));
        std::string error;
        const auto name = ExpandNameTemplate(c.templ, fields, &error);
        ASSERT_TRUE(name) << error;
        EXPECT_EQ(*name, c.name);
    }
    const NameFields unknown{"A", "B", "C", 3, "wav"};
    std::string error;
    // Year and disc are both empty, so that folder goes away together with its slash and the
    // result is 03, not the absolute path /03. In the next template both parts are empty, and an
    // empty name is an error.
    EXPECT_EQ(ExpandNameTemplate("{year}{disc}/{nn}", unknown, &error), "03");
    EXPECT_FALSE(ExpandNameTemplate("{label}/{catalog}{genre}", unknown, &error));
    EXPECT_EQ(error, "the name template gives an empty name");
}

// What common file systems refuse is replaced as in the default names.
TEST(RipDocuments, TemplatesReplaceWhatFileSystemsRefuse) {
    const NameFields fields{"AC:DC", "Who? Me*", "<Live> \"Best\" | Back\\slash", 4, "wav"};
    EXPECT_EQ(ExpandNameTemplate("{artist}/{album}/{nn} {title}.{ext}", fields),
              "AC_DC/Who_ Me_/04 _Live_ _Best_ _ Back_slash.wav");
    // The template's own characters are treated like those of the fields: the colon and question
    // mark written here become _ too.
    EXPECT_EQ(ExpandNameTemplate("{nn}: {title}?.{ext}", fields), "04_ _Live_ _Best_ _ Back_slash_.wav");
}

} // namespace
} // namespace kv::tools::rip

namespace kv::tools::rip {
namespace {

// The reads that settled a track: each one's CRC32 in the log and the JSON,
// the kept one marked; a track read once lists none.
TEST(RipDocuments, ReadsThatSettledATrackAreListedWithTheKeptOne) {
    RipReport r = Report();
    r.tracks[2].reads = {
        {"test", 0xdeadbeef, false}, {"copy", 0xfeedface, false}, {"test", 0xfeedface, true}};
    // Counts from 0, so 2 is the read that the log prints as Read 3. It has the CRC FEEDFACE in
    // common with the second read, which is the agreement that the verdict names.
    r.tracks[2].keptRead = 2;
    r.tracks[2].readsVerdict = ReadsVerdict::TwoAgree;
    const std::string log = RipLogText(r);
    EXPECT_NE(log.find("  Reads: 3, two reads agree\n"
                       "    Read 1 (test): CRC32 DEADBEEF\n"
                       "    Read 2 (copy): CRC32 FEEDFACE\n"
                       "    Read 3 (test): CRC32 FEEDFACE, AccurateRip match, kept\n"
                       "  AccurateRip v1: 00000055\n"),
              std::string::npos)
        << log;
    // The first and last match being the same means that the heading stands there once: tracks 1
    // and 2 have no reads to list.
    EXPECT_EQ(log.find("Reads:"), log.rfind("Reads:")) << log;
    const nlohmann::json rip = RipJson(r);
    EXPECT_FALSE(rip["tracks"][0].contains("reads"));
    const nlohmann::json reads = rip["tracks"][2]["reads"];
    EXPECT_EQ(reads["verdict"], "two reads agree");
    ASSERT_EQ(reads["passes"].size(), 3u);
    EXPECT_EQ(reads["passes"][0],
              (nlohmann::json{
                  {"kind", "test"}, {"crc32", "deadbeef"}, {"accurateRipMatch", false}, {"kept", false}}));
    // The mark follows keptRead and not the checksum: the second read has the same CRC32 as the
    // kept one and must still say false.
    EXPECT_EQ(reads["passes"][2]["kept"], true);
    EXPECT_EQ(reads["passes"][1]["kept"], false);
}

} // namespace
} // namespace kv::tools::rip
