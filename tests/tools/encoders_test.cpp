// The encoders against the peers' decoders and tag readers: flac, opusdec
// and opusinfo, lame --decode and ffprobe. Lossless output equals the input
// byte for byte; lossy output has the input's length and follows its
// waveform.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/tools/encode_test_util.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/mp3_writer.h"
#include "tools/vantaro/ripping/opus_writer.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using Opener = std::function<std::unique_ptr<TrackWriter>(const fs::path&, const TrackTags&, std::string*)>;

// One row per format and the parameter of EncodersTest. The commands are templates: Fill puts the
// paths in, so each test can run the same steps whatever the peer tool is.
struct Format {
    const char* name;
    const char* extension;
    Opener open;
    // Shell command decoding {in} to a WAVE file {out}.
    const char* decode;
    // Shell command printing the file's tags, NAME=value a line (any case).
    const char* tags;
};

// The order counts: tests further down pick FLAC as kFormats[0], Opus as [1] and MP3 as [2]. A new
// row belongs at the end.
const Format kFormats[] = {
    {"flac", "flac",
     [](const fs::path& path, const TrackTags& tags, std::string* error) {
         return OpenFlacWriter(path, tags, 0, kDefaultFlacLevel, error);
     },
     "flac --silent --decode --force -o '{out}' '{in}'", "metaflac --export-tags-to=- '{in}'"},
    {"opus", "opus",
     [](const fs::path& path, const TrackTags& tags, std::string* error) {
         return OpenOpusWriter(path, tags, kDefaultOpusKbps, error);
     },
     "opusdec --quiet --rate 44100 '{in}' '{out}'", "opusinfo '{in}' | sed 's/^\\t//'"},
    {"mp3", "mp3",
     [](const fs::path& path, const TrackTags& tags, std::string* error) {
         return OpenMp3Writer(path, tags, kDefaultMp3Quality, error);
     },
     "lame --quiet --decode '{in}' '{out}'",
     "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '{in}' | sed 's/^TAG://'"},
};

// Replaces each mark wherever it occurs; a command without {out} is left alone by the second pass.
// The search starts over from the front each time, so a path must not contain a mark itself, or
// the loop never ends. The templates put paths in single quotes, so a path must not contain one
// either.
std::string Fill(std::string command, const fs::path& in, const fs::path& out = {}) {
    for (const auto& [key, value] : {std::pair{"{in}", in.string()}, std::pair{"{out}", out.string()}}) {
        for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
            command.replace(at, std::string_view(key).size(), value);
        }
    }
    return command;
}

// Upper-cased names, so each reader's spelling compares.
std::string TagLines(const Format& format, const fs::path& file) {
    std::string text = Output(Fill(format.tags, file));
    // Upper-cases up to the first '=' of a line and leaves the value as it is: "title=Hörspiel"
    // becomes "TITLE=Hörspiel". A further '=' in the value changes nothing, as only a newline
    // starts a new name. A line with no '=' is upper-cased whole.
    bool inName = true;
    for (char& c : text) {
        if (c == '\n') {
            inName = true;
        } else if (c == '=') {
            inName = false;
        } else if (inName) {
            // toupper is undefined for negative values, which the bytes of UTF-8 text can be where
            // char is signed.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return text;
}

// The decoded samples after the WAVE header the peers write (44 bytes).
std::vector<std::int16_t> Decode(const Format& format, const fs::path& file, const fs::path& wave) {
    // Run for the file it writes; what the decoder prints is caught and dropped, so it does not
    // clutter the test log.
    Output(Fill(format.decode, file, wave) + " 2>&1");
    const auto bytes = ReadAll(wave);
    // A wave file that is missing or shorter than its header gives no samples, so a failed decode
    // shows up as a wrong length in the callers that compare sizes.
    return bytes.size() >= 44 ? Samples(bytes, 44) : std::vector<std::int16_t>{};
}

// Signal to difference, in dB.
double Snr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded) {
    double signal = 0;
    double noise = 0;
    // Compares sample by sample over the common length and does not line the two up, so a decode
    // shifted by a few samples scores badly. The lengths need a check of their own.
    for (std::size_t i = 0; i < std::min(reference.size(), decoded.size()); ++i) {
        const double want = reference[i];
        const double got = decoded[i];
        signal += want * want;
        noise += (want - got) * (want - got);
    }
    // The floor of 1.0 keeps equal inputs from dividing by zero. 20 dB means the signal has 100
    // times the energy of the difference.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// Title and artist hold characters outside ASCII, so a writer or reader that mangles UTF-8 is
// caught. Number and total are separate tags here, though MP3 joins them into one.
TrackTags SampleTags() {
    TrackTags tags;
    tags.Add("TITLE", "Hörspiel – 東京");
    tags.Add("ARTIST", "Ёлка");
    tags.Add("ALBUM", "Test Album");
    tags.Add("TRACKNUMBER", "3");
    tags.Add("TRACKTOTAL", "12");
    tags.Add("CATALOGNUMBER", "VAN-0031");
    return tags;
}

// GoogleTest builds a new fixture for each test and format, so every run has its own folder and
// the fixed names t.* and d.wav cannot clash.
class EncodersTest : public ::testing::TestWithParam<Format> {
protected:
    TempFolder dir;
    // Two seconds and a bit, so no encoder frame holds the whole track.
    const std::vector<std::uint8_t> audio = ToneAudio(440, 0.5, 2 * 44100 + 123);
};

TEST_P(EncodersTest, DecodesToTheInputsLengthAndWaveformFromBlocksOfAnySplit) {
    const Format& format = GetParam();
    const fs::path file = dir / (std::string("t.") + format.extension);
    std::string error;
    auto writer = format.open(file, {}, &error);
    ASSERT_TRUE(writer) << error;
    // Blocks that cut samples and frames anywhere, down to one byte.
    ASSERT_TRUE(WriteInBlocks(*writer, audio, {7001, 1, 3, 2352 * 26, 2})) << writer->error();

    // Both sides are interleaved left and right: 88323 frames give 176646 values.
    const auto decoded = Decode(format, file, dir / "d.wav");
    const auto input = Samples(audio);
    // MP3 and Opus add samples around the audio while encoding. The sizes agree only if the file
    // tells the decoder how much to cut off.
    EXPECT_EQ(decoded.size(), input.size());
    // name is a plain char pointer; the string_view makes this compare the text and not the
    // addresses.
    if (std::string_view(format.name) == "flac") {
        EXPECT_EQ(decoded, input);
    } else {
        // Lossy output cannot be equal, so it only has to stay close. As Snr does no aligning,
        // this also catches audio that starts too early or too late.
        EXPECT_GT(Snr(input, decoded), 20.0);
    }
}

TEST_P(EncodersTest, EmptyBlocksAreTakenAnywhere) {
    const Format& format = GetParam();
    const fs::path file = dir / (std::string("t.") + format.extension);
    std::string error;
    auto writer = format.open(file, {}, &error);
    ASSERT_TRUE(writer) << error;
    // A block of no bytes, also one with no storage behind it, before,
    // inside and after a cut sample.
    const std::span<const std::uint8_t> none;
    EXPECT_TRUE(writer->Write(none));
    // Six bytes are one whole frame and the left sample of the next, so the writer has to carry a
    // part over the empty block until the rest arrives.
    EXPECT_TRUE(writer->Write(std::span(audio).first(6)));
    EXPECT_TRUE(writer->Write(none));
    EXPECT_TRUE(writer->Write(std::span(audio).subspan(6)));
    EXPECT_TRUE(writer->Write(none));
    ASSERT_TRUE(writer->Finish()) << writer->error();
    // Two bytes a value, so size / 2 counts the values of both channels, as Decode does.
    EXPECT_EQ(Decode(format, file, dir / "d.wav").size(), audio.size() / 2);
}

TEST_P(EncodersTest, TagsReadBackWithTheFormatsOwnTool) {
    const Format& format = GetParam();
    const fs::path file = dir / (std::string("t.") + format.extension);
    std::string error;
    auto writer = format.open(file, SampleTags(), &error);
    ASSERT_TRUE(writer) << error;
    // 4 * 588 is 2352 bytes, one CD sector of audio.
    ASSERT_TRUE(WriteInBlocks(*writer, audio, {4 * 588})) << writer->error();

    const std::string tags = TagLines(format, file);
    // The newline closes each expected line, so a value with something extra at its end does not
    // match. The track number is not in the list; the MP3 form of it, 3/12, has its own test
    // below.
    for (const char* line :
         {"TITLE=Hörspiel – 東京\n", "ARTIST=Ёлка\n", "ALBUM=Test Album\n", "CATALOGNUMBER=VAN-0031\n"}) {
        EXPECT_NE(tags.find(line), std::string::npos) << line << "in:\n" << tags;
    }
}

TEST_P(EncodersTest, TagsAddedLaterReplaceTheirNamesAndKeepTheRest) {
    const Format& format = GetParam();
    const fs::path file = dir / (std::string("t.") + format.extension);
    std::string error;
    auto writer = format.open(file, SampleTags(), &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(WriteInBlocks(*writer, audio, {4 * 588})) << writer->error();

    // One name the file already has and one it lacks, so a single call shows both replacing and
    // adding. ARTIST, which is not in this set, shows that the rest stays.
    TrackTags later;
    later.Add("TITLE", "Second title");
    later.Add("REPLAYGAIN_TRACK_GAIN", "-6.52 dB");
    // Whatever is neither flac nor opus counts as MP3 here, so a new row in kFormats needs its own
    // case in this choice.
    const TaggedFormat tagged = std::string_view(format.name) == "flac"   ? TaggedFormat::Flac
                                : std::string_view(format.name) == "opus" ? TaggedFormat::Opus
                                                                          : TaggedFormat::Mp3;
    ASSERT_TRUE(WriteFileTags(tagged, file, later, &error)) << error;

    const std::string tags = TagLines(format, file);
    EXPECT_NE(tags.find("TITLE=Second title\n"), std::string::npos) << tags;
    // Looks for the bare word and not the whole line, so the old title is found wherever it may
    // linger in the listing.
    EXPECT_EQ(tags.find("Hörspiel"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ARTIST=Ёлка\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("REPLAYGAIN_TRACK_GAIN=-6.52 dB\n"), std::string::npos) << tags;
    // The audio is untouched by the retagging.
    EXPECT_EQ(Decode(format, file, dir / "d.wav").size(), audio.size() / 2);
}

TEST_P(EncodersTest, AFullDiskFailsTheTrackWithTheSystemsReason) {
    const Format& format = GetParam();
    std::string error;
    // On Linux this device can be opened like a file but fails each write with ENOSPC, which gives
    // a full disk without filling one.
    auto writer = format.open("/dev/full", {}, &error);
    // FLAC writes its metadata (and the room left for later tags) at once:
    // the disk can be full before the first block.
    if (!writer) {
        EXPECT_EQ(error, "No space left on device");
        return;
    }
    // False can come from a Write or from the Finish at the end, as buffered bytes may reach the
    // device late. Either way the reason must still be in error() afterwards.
    const bool written = WriteInBlocks(*writer, audio, {26 * 2352});
    EXPECT_FALSE(written);
    EXPECT_EQ(writer->error(), "No space left on device");
}

TEST_P(EncodersTest, ATrackEndingInsideASampleIsRefused) {
    const Format& format = GetParam();
    std::string error;
    auto writer = format.open(dir / (std::string("t.") + format.extension), {}, &error);
    ASSERT_TRUE(writer) << error;
    // 4003 bytes are 1000 frames and three bytes. Write has to accept them, since the next block
    // could bring the missing byte; only Finish knows that none will come.
    ASSERT_TRUE(writer->Write(std::span(audio).first(4 * 1000 + 3)));
    EXPECT_FALSE(writer->Finish());
    EXPECT_EQ(writer->error(), "track ends inside a sample");
}

TEST_P(EncodersTest, AFileThatCannotBeCreatedIsReportedWithItsName) {
    const Format& format = GetParam();
    std::string error;
    // The folder "missing" does not exist and the opener is not to create it. The null writer and
    // the filled-in error are the whole report, as there is no writer to ask.
    EXPECT_FALSE(format.open(dir / "missing" / "t", {}, &error));
    EXPECT_EQ(error, "cannot create " + (dir / "missing" / "t").string() + ": No such file or directory");
}

// The format name becomes the end of the test name, as in
// Formats/EncodersTest.EmptyBlocksAreTakenAnywhere/flac. GoogleTest takes only letters, digits and
// underscores there, and each name once.
INSTANTIATE_TEST_SUITE_P(Formats, EncodersTest, ::testing::ValuesIn(kFormats),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EmptyTrackTest, FlacAndMp3GiveAFileOfNoAudioWithItsTags) {
    TempFolder dir;
    // FLAC and MP3 by their place in the table; Opus behaves differently and is tested next.
    for (const Format& format : {kFormats[0], kFormats[2]}) {
        const fs::path file = dir / (std::string("t.") + format.extension);
        std::string error;
        auto writer = format.open(file, SampleTags(), &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Finish()) << writer->error();
        EXPECT_TRUE(Decode(format, file, dir / "d.wav").empty()) << format.name;
        if (std::string_view(format.name) == "mp3") {
            // ffprobe reads no tags from a stream of no frames (nor from lame's own).
            const auto bytes = ReadAll(file);
            // The length is given so that the string is exactly the four bytes compared: the ID3
            // mark and major version 4.
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("ID3\x04", 4));
        } else {
            EXPECT_NE(TagLines(format, file).find("ARTIST=Ёлка\n"), std::string::npos);
        }
    }
}

// libopusenc ends a stream of no samples with a negative granule position,
// which opusinfo calls a negative duration: no such file is given out.
TEST(EmptyTrackTest, OpusRefusesIt) {
    TempFolder dir;
    std::string error;
    auto writer = OpenOpusWriter(dir / "t.opus", SampleTags(), kDefaultOpusKbps, &error);
    // Opening succeeds, because it is not yet known that no audio will follow. An empty block is
    // then accepted but does not count as audio, so the refusal falls to Finish.
    ASSERT_TRUE(writer) << error;
    EXPECT_TRUE(writer->Write({}));
    EXPECT_FALSE(writer->Finish());
    EXPECT_EQ(writer->error(), "no audio to encode: an Opus stream needs at least one sample");
}

// A CUE sheet libFLAC finds outside the CD rules (an index inside a
// sector, no first index) makes no file, and says why.
TEST(FlacCueSheetTest, ASheetOutsideTheCdRulesIsRefusedWithWhy) {
    TempFolder dir;
    // A valid first track, used both beside a bad track below and alone at the end, where the
    // sheet must be accepted.
    EmbeddedCueSheet::Track good{1, 0, "", false, {{1, 0}}};
    const struct {
        const char* name;
        EmbeddedCueSheet sheet;
    } cases[] = {
        {"within a sector", {"", {{1, 0, "", false, {{1, 100}}}}, 588}},
        {"no index", {"", {{1, 0, "", false, {}}}, 588}},
        {"track 0", {"", {good, {0, 588, "", false, {{1, 0}}}}, 1176}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackTags tags = SampleTags();
        tags.cueSheet = std::make_shared<EmbeddedCueSheet>(c.sheet);
        std::string error;
        EXPECT_FALSE(OpenFlacWriter(dir / "t.flac", tags, 588, &error));
        // Only the start is compared, so the reason after it can differ from case to case.
        EXPECT_TRUE(error.starts_with("CUE sheet refused: ")) << error;
    }
    TrackTags tags = SampleTags();
    // The same kind of sheet without a mistake must pass, which shows that the refusals above come
    // from the sheets' contents and not from embedding a sheet at all.
    tags.cueSheet = std::make_shared<EmbeddedCueSheet>(EmbeddedCueSheet{"0724384960650", {good}, 588});
    std::string error;
    auto writer = OpenFlacWriter(dir / "ok.flac", tags, 588, &error);
    ASSERT_TRUE(writer) << error;
    // 2352 bytes are 588 samples, the length given both to the opener and in the sheet.
    EXPECT_TRUE(writer->Write(std::vector<std::uint8_t>(2352, 1)));
    EXPECT_TRUE(writer->Finish()) << writer->error();
}

TEST(EncoderSettingsTest, OutOfRangeSettingsAreRefusedWithTheRange) {
    TempFolder dir;
    // Each range is tried one step outside both ends, such as -1 and 9 for 0..8. The lambdas fix
    // the format and setting, so the loop needs only a path and a place for the error.
    const struct {
        std::function<std::unique_ptr<TrackWriter>(const fs::path&, std::string*)> open;
        const char* error;
    } cases[] = {
        {[](const fs::path& p, std::string* e) { return OpenFlacWriter(p, {}, 0, -1, e); },
         "FLAC level -1 is out of range 0..8"},
        {[](const fs::path& p, std::string* e) { return OpenFlacWriter(p, {}, 0, 9, e); },
         "FLAC level 9 is out of range 0..8"},
        {[](const fs::path& p, std::string* e) { return OpenOpusWriter(p, {}, 5, e); },
         "Opus bitrate 5 kbit/s is out of range 6..510"},
        {[](const fs::path& p, std::string* e) { return OpenOpusWriter(p, {}, 511, e); },
         "Opus bitrate 511 kbit/s is out of range 6..510"},
        {[](const fs::path& p, std::string* e) { return OpenMp3Writer(p, {}, -1, e); },
         "MP3 quality -1 is out of range 0..9"},
        {[](const fs::path& p, std::string* e) { return OpenMp3Writer(p, {}, 10, e); },
         "MP3 quality 10 is out of range 0..9"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.open(dir / "t", &error));
        EXPECT_EQ(error, c.error);
        // A refused setting must leave no file behind. All cases use the same path, so a leftover
        // would also fail the cases after it.
        EXPECT_FALSE(fs::exists(dir / "t")) << c.error;
    }
}

TEST(EncoderSettingsTest, SettingsAtTheEndsOfTheirRangesEncode) {
    TempFolder dir;
    const auto audio = ToneAudio(1000, 0.3, 44100 / 2);
    // Low end, then high end, for FLAC, Opus and MP3 in turn. The checks at the end use these
    // positions in sizes, so the two must change together.
    const std::function<std::unique_ptr<TrackWriter>(const fs::path&, std::string*)> opens[] = {
        [](const fs::path& p, std::string* e) { return OpenFlacWriter(p, {}, 0, 0, e); },
        [](const fs::path& p, std::string* e) { return OpenFlacWriter(p, {}, 0, 8, e); },
        [](const fs::path& p, std::string* e) { return OpenOpusWriter(p, {}, 6, e); },
        [](const fs::path& p, std::string* e) { return OpenOpusWriter(p, {}, 510, e); },
        [](const fs::path& p, std::string* e) { return OpenMp3Writer(p, {}, 0, e); },
        [](const fs::path& p, std::string* e) { return OpenMp3Writer(p, {}, 9, e); },
    };
    std::vector<std::uintmax_t> sizes;
    for (const auto& open : opens) {
        std::string error;
        auto writer = open(dir / "t", &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(WriteInBlocks(*writer, audio, {2352})) << writer->error();
        // Taken after WriteInBlocks has finished the track and before the next opener writes over
        // the same path.
        sizes.push_back(fs::file_size(dir / "t"));
    }
    // Each setting reaches its encoder: the ends of a range give other sizes.
    EXPECT_GT(sizes[0], sizes[1]); // FLAC 0 is larger than 8
    EXPECT_LT(sizes[2], sizes[3]); // Opus 6 kbit/s is smaller than 510
    // Runs the other way from Opus, because a higher MP3 quality number means stronger
    // compression.
    EXPECT_GT(sizes[4], sizes[5]); // MP3 V0 is larger than V9
}

// Tags measured after the audio (ReplayGain of the album) go into the room
// the writer left, so the track's audio is not written a second time.
TEST(FlacTagsTest, GainTagsAddedLaterFitInThePadding) {
    TempFolder dir;
    const auto audio = ToneAudio(440, 0.5, 44100 * 3);
    std::string error;
    // The length is given in samples per channel: 529200 bytes / 4 = 132300, three seconds.
    auto writer = OpenFlacWriter(dir / "t.flac", SampleTags(), audio.size() / 4, kDefaultFlacLevel, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(WriteInBlocks(*writer, audio, {26 * 2352})) << writer->error();
    // Taken after Finish, so it covers the complete file with the padding still unused.
    const auto before = fs::file_size(dir / "t.flac");
    TrackTags gains;
    for (const char* name : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"}) {
        gains.Add(name, "-10.25 dB");
    }
    for (const char* name : {"REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_PEAK"}) {
        gains.Add(name, "0.999969");
    }
    gains.Add("ACCURATERIPRESULT", "AccurateRip: accurate (confidence 200) [0123abcd]");
    ASSERT_TRUE(WriteFileTags(TaggedFormat::Flac, dir / "t.flac", gains, &error)) << error;
    // The same size to the byte means the new tags took their room from the padding. The decode
    // after it shows that the audio still starts where the reader expects it.
    EXPECT_EQ(fs::file_size(dir / "t.flac"), before);
    EXPECT_EQ(Decode(kFormats[0], dir / "t.flac", dir / "d.wav"), Samples(audio));
}

TEST(Mp3TagsTest, AreId3v24WithTrackOfTotalInOneFrame) {
    TempFolder dir;
    std::string error;
    auto writer = OpenMp3Writer(dir / "t.mp3", SampleTags(), kDefaultMp3Quality, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(WriteInBlocks(*writer, ToneAudio(440, 0.5, 44100), {2352})) << writer->error();
    const auto bytes = ReadAll(dir / "t.mp3");
    // An ID3v2 header is ten bytes long; this also guards the reads of the first four below.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    EXPECT_EQ(bytes[3], 4); // major version
    // Only the track tag is asked for, so the output is one line and can be compared whole.
    // TagLines is not used here, hence the TAG: that ffprobe puts in front.
    const std::string tags =
        Output("ffprobe -v error -show_entries format_tags=track -of default=noprint_wrappers=1 '" +
               (dir / "t.mp3").string() + "'");
    EXPECT_EQ(tags, "TAG:track=3/12\n");
}

TEST(CoverTagsTest, TheFrontCoverReachesEveryFormat) {
    TempFolder dir;
    TrackTags tags = SampleTags();
    // An 8x8 JPEG, so that each reader takes it for one.
    Output("ffmpeg -v error -y -f lavfi -i color=red:s=8x8 -frames:v 1 '" + (dir / "c.jpg").string() + "'");
    auto cover = std::make_shared<CoverImage>();
    cover->mimeType = "image/jpeg";
    cover->extension = "jpg";
    cover->data = ReadAll(dir / "c.jpg");
    // Stops here if ffmpeg is absent or fails, since the readers below would otherwise seem to be
    // at fault.
    ASSERT_FALSE(cover->data.empty());
    // All cases share this one image through the pointer; it must not be changed once the writers
    // use it.
    tags.picture = cover;
    const auto audio = ToneAudio(440, 0.5, 44100);
    // FLAC has two rows because metaflac prints the picture's type and MIME type on separate lines
    // and each row looks for one piece of text. Type 3 is the front cover in FLAC and Opus alike;
    // ffprobe gives it in words, as the comment of a video stream.
    const struct {
        Format format;
        const char* listPictures; // the picture's MIME type and type, as each reader says them
        const char* expected;
    } cases[] = {
        {kFormats[0], "metaflac --list --block-type=PICTURE '{in}'", "type: 3 (Cover (front))"},
        {kFormats[0], "metaflac --list --block-type=PICTURE '{in}'", "MIME type: image/jpeg"},
        {kFormats[1], "opusinfo '{in}'", "METADATA_BLOCK_PICTURE=3|image/jpeg|"},
        {kFormats[2],
         "ffprobe -v error -show_entries stream=codec_name:stream_tags=comment -of default=nw=1 '{in}'",
         "codec_name=mjpeg\nTAG:comment=Cover (front)"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / (std::string("c.") + c.format.extension);
        std::string error;
        auto writer = c.format.open(file, tags, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(WriteInBlocks(*writer, audio, {2352})) << writer->error();
        // Fill leaves {out} out, as these commands only print.
        const std::string listed = Output(Fill(c.listPictures, file));
        EXPECT_NE(listed.find(c.expected), std::string::npos) << c.format.name << ":\n" << listed;
    }
}

TEST(FileTagsTest, AFileOfAnotherFormatIsRefusedAndLeftAsItWas) {
    TempFolder dir;
    // Zeros contain neither the fLaC nor the OggS mark, nor an ID3 tag or an MP3 frame sync, so no
    // format can take the file for its own.
    const std::vector<std::uint8_t> zeros(4096, 0);
    WriteAll(dir / "t.wav", zeros);
    const struct {
        TaggedFormat format;
        const char* name;
    } cases[] = {{TaggedFormat::Flac, "FLAC"}, {TaggedFormat::Opus, "Opus"}, {TaggedFormat::Mp3, "MP3"}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(WriteFileTags(c.format, dir / "t.wav", SampleTags(), &error));
        EXPECT_EQ(error, (dir / "t.wav").string() + " is not a valid " + c.name + " file");
        // Compared after every attempt on the same file, so a write by one format is pinned to
        // that format and not noticed only at the end.
        EXPECT_EQ(ReadAll(dir / "t.wav"), zeros) << c.name;
    }
}

TEST(FileTagsTest, AMissingFileIsReportedWithTheSystemsReason) {
    TempFolder dir;
    std::string error;
    // Tags go only into a file that exists. The message says "cannot open", where the encoders'
    // openers say "cannot create".
    EXPECT_FALSE(WriteFileTags(TaggedFormat::Flac, dir / "none.flac", SampleTags(), &error));
    EXPECT_EQ(error, "cannot open " + (dir / "none.flac").string() + ": No such file or directory");
}

} // namespace
} // namespace kv::tools::rip
