// ReplayGain against ffmpeg's ebur128 filter on the same audio: integrated
// loudness and sample peak of tracks and of the album as one programme.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "tests/tools/encode_test_util.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/opus_writer.h"
#include "tools/vantaro/ripping/replay_gain.h"

namespace kv::tools::rip {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct PeerLoudness {
    double lufs = NAN;
    double peakDbfs = NAN;
};

// ffmpeg's summary: "I: -20.3 LUFS" and "Peak: -6.0 dBFS" (a tenth of a dB).
PeerLoudness FfmpegLoudness(const fs::path& raw) {
    const std::string out = Output("ffmpeg -nostats -hide_banner -f s16le -ar 44100 -ac 2 -i '" +
                                   raw.string() + "' -af ebur128=peak=sample -f null - 2>&1");
    PeerLoudness peer;
    // The summary at the end; the lines before it are the running values.
    const std::size_t summary = out.rfind("Summary:");
    if (summary == std::string::npos) {
        return peer;
    }
    const std::string text = out.substr(summary);
    std::smatch match;
    if (std::regex_search(text, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) {
        peer.lufs = std::stod(match[1]);
    }
    if (std::regex_search(text, match, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) {
        peer.peakDbfs = std::stod(match[1]);
    }
    return peer;
}

void Measure(LoudnessMeter& meter, const std::vector<std::uint8_t>& pcm, std::size_t block) {
    for (std::size_t at = 0; at < pcm.size(); at += block) {
        ASSERT_TRUE(meter.Add(std::span(pcm).subspan(at, std::min(block, pcm.size() - at)))) << meter.error();
    }
}

std::vector<std::uint8_t> Concatenated(std::initializer_list<const std::vector<std::uint8_t>*> parts) {
    std::vector<std::uint8_t> all;
    for (const auto* part : parts) {
        all.insert(all.end(), part->begin(), part->end());
    }
    return all;
}

// Noise shaped by a one-pole low-pass, as music is louder low than high.
std::vector<std::uint8_t> NoiseAudio(std::uint32_t seed, double amplitude, std::size_t samples) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t x = seed;
    double left = 0;
    double right = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        for (double* channel : {&left, &right}) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const double white = static_cast<double>(x) / 2147483648.0 - 1.0;
            *channel = 0.9 * *channel + 0.1 * white;
            const auto value = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * 3 * *channel));
            bytes.push_back(static_cast<std::uint8_t>(value));
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
        }
    }
    return bytes;
}

std::vector<std::uint8_t> Silence(std::size_t samples) {
    return std::vector<std::uint8_t>(samples * 4, 0);
}

double Dbfs(double ratio) {
    return 20 * std::log10(ratio);
}

TEST(ReplayGainTest, TrackLoudnessAndPeakEqualFfmpegs) {
    TempFolder dir;
    const auto quietTone = ToneAudio(1000, 0.1, 44100 * 5);
    const auto loudNoise = NoiseAudio(11, 0.6, 44100 * 6);
    // Gating at work: the quiet second half barely counts towards the loudness.
    const auto withQuietPart = Concatenated({&loudNoise, &quietTone});
    const auto gap = Silence(44100 * 3);
    const auto withSilence = Concatenated({&quietTone, &gap, &quietTone});
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* audio;
    } cases[] = {{"quiet tone", &quietTone},
                 {"loud noise", &loudNoise},
                 {"loud then quiet", &withQuietPart},
                 {"tone, silence, tone", &withSilence}};
    for (const auto& c : cases) {
        WriteAll(dir / "t.raw", *c.audio);
        const PeerLoudness peer = FfmpegLoudness(dir / "t.raw");
        ASSERT_FALSE(std::isnan(peer.lufs)) << c.name;
        LoudnessMeter meter;
        Measure(meter, *c.audio, 26 * 2352 + 1);
        const Loudness ours = meter.Result();
        ASSERT_TRUE(ours.lufs) << c.name;
        EXPECT_NEAR(*ours.lufs, peer.lufs, 0.1) << c.name;
        EXPECT_NEAR(Dbfs(ours.samplePeak), peer.peakDbfs, 0.1) << c.name;
    }
}

TEST(ReplayGainTest, AlbumLoudnessIsThatOfTheTracksPlayedInARow) {
    TempFolder dir;
    // Lengths of whole 100 ms steps, so the blocks of the tracks are those
    // of the row but for the few that straddle two tracks; long enough that
    // those few do not count.
    const auto first = ToneAudio(440, 0.05, 44100 * 20);
    const auto second = NoiseAudio(5, 0.5, 44100 * 10);
    const auto third = ToneAudio(3000, 0.3, 44100 * 12);
    WriteAll(dir / "album.raw", Concatenated({&first, &second, &third}));
    const PeerLoudness peer = FfmpegLoudness(dir / "album.raw");

    LoudnessMeter meters[3];
    Measure(meters[0], first, 4096);
    Measure(meters[1], second, 4096);
    Measure(meters[2], third, 4096);
    const LoudnessMeter* tracks[] = {&meters[0], &meters[1], &meters[2]};
    const Loudness album = AlbumLoudness(tracks);
    ASSERT_TRUE(album.lufs);
    EXPECT_NEAR(*album.lufs, peer.lufs, 0.1);
    EXPECT_NEAR(Dbfs(album.samplePeak), peer.peakDbfs, 0.1);
    // The album is not the mean of its tracks: the loud one weighs more.
    const double louder =
        std::max({*meters[0].Result().lufs, *meters[1].Result().lufs, *meters[2].Result().lufs});
    EXPECT_LT(*album.lufs, louder);
    EXPECT_GT(*album.lufs, *meters[0].Result().lufs);
}

TEST(ReplayGainTest, TheSplitOfTheBlocksChangesNothing) {
    const auto audio = NoiseAudio(3, 0.4, 44100 * 3 + 5);
    LoudnessMeter whole;
    ASSERT_TRUE(whole.Add(audio));
    for (const std::size_t block : {1u, 3u, 2352u, 7001u}) {
        LoudnessMeter split;
        Measure(split, audio, block);
        EXPECT_EQ(*split.Result().lufs, *whole.Result().lufs) << block;
        EXPECT_EQ(split.Result().samplePeak, whole.Result().samplePeak) << block;
    }
}

TEST(ReplayGainTest, SilenceAndAudioShorterThanABlockHaveNoGain) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> audio;
    } cases[] = {{"nothing", {}},
                 {"silence", Silence(44100 * 5)},
                 {"under 400 ms of a tone", ToneAudio(1000, 0.5, 44100 * 39 / 100)}};
    for (const auto& c : cases) {
        LoudnessMeter meter;
        Measure(meter, c.audio, 2352);
        const Loudness result = meter.Result();
        EXPECT_FALSE(result.lufs) << c.name;
        TrackTags tags;
        AddGainTags(tags, GainTags::ReplayGain, result, result);
        AddGainTags(tags, GainTags::R128, result, result);
        EXPECT_TRUE(tags.comments.empty()) << c.name;
        const LoudnessMeter* tracks[] = {&meter};
        EXPECT_FALSE(AlbumLoudness(tracks).lufs) << c.name;
    }
}

TEST(ReplayGainTest, AnAlbumOfOneSilentTrackTakesItsGainFromTheOthers) {
    LoudnessMeter tone;
    LoudnessMeter silent;
    Measure(tone, ToneAudio(1000, 0.2, 44100 * 3), 2352);
    Measure(silent, Silence(44100 * 3), 2352);
    const LoudnessMeter* tracks[] = {&tone, &silent};
    const Loudness album = AlbumLoudness(tracks);
    ASSERT_TRUE(album.lufs);
    // Silent blocks fall below the absolute gate: the album is as loud as the tone.
    EXPECT_NEAR(*album.lufs, *tone.Result().lufs, 0.01);
}

// One pass: the meter takes the blocks the encoder takes; the gain tags
// added to the finished file, read back with the format's tool, agree with
// ffmpeg's measurement of the decoded file. Opus is lossy: its decoded
// loudness may differ from the input's by the codec's error too.
TEST(ReplayGainTest, TheTaggedGainOfADecodedFileIsFfmpegs) {
    TempFolder dir;
    const auto audio = NoiseAudio(21, 0.3, 44100 * 6);
    const struct {
        const char* name;
        TaggedFormat format;
        GainTags style;
        const char* decode;  // {in} to the raw file {out}
        const char* readTag; // prints the track gain's value
        double reference;
        double unitsPerDb;
        double toleranceDb;
    } cases[] = {
        {"flac", TaggedFormat::Flac, GainTags::ReplayGain,
         "flac --silent --decode --force --force-raw-format --endian=little --sign=signed -o '{out}' '{in}'",
         "metaflac --show-tag=REPLAYGAIN_TRACK_GAIN '{in}' | sed 's/^[^=]*=//; s/ dB$//'", -18.0, 1.0, 0.1},
        {"opus", TaggedFormat::Opus, GainTags::R128,
         "opusdec --quiet --rate 44100 '{in}' - | tail -c +45 > '{out}'",
         "opusinfo '{in}' | sed -n 's/^\\tR128_TRACK_GAIN=//p'", -23.0, 256.0, 0.15},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / (std::string("t.") + c.name);
        std::string error;
        std::unique_ptr<TrackWriter> writer = c.format == TaggedFormat::Flac
                                                  ? OpenFlacWriter(file, {}, 0, kDefaultFlacLevel, &error)
                                                  : OpenOpusWriter(file, {}, kDefaultOpusKbps, &error);
        ASSERT_TRUE(writer) << error;
        LoudnessMeter meter;
        for (std::size_t at = 0; at < audio.size(); at += 26 * 2352) {
            const auto block =
                std::span(audio).subspan(at, std::min<std::size_t>(26 * 2352, audio.size() - at));
            ASSERT_TRUE(writer->Write(block));
            ASSERT_TRUE(meter.Add(block));
        }
        ASSERT_TRUE(writer->Finish()) << writer->error();
        const LoudnessMeter* tracks[] = {&meter};
        TrackTags gains;
        AddGainTags(gains, c.style, meter.Result(), AlbumLoudness(tracks));
        ASSERT_TRUE(WriteFileTags(c.format, file, gains, &error)) << error;

        auto fill = [&](std::string command) {
            for (const auto& [key, value] : {std::pair{std::string("{in}"), file.string()},
                                             std::pair{std::string("{out}"), (dir / "d.raw").string()}}) {
                for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
                    command.replace(at, key.size(), value);
                }
            }
            return command;
        };
        Output(fill(c.decode));
        const PeerLoudness peer = FfmpegLoudness(dir / "d.raw");
        const std::string tag = Output(fill(c.readTag));
        ASSERT_FALSE(tag.empty()) << c.name;
        EXPECT_NEAR(std::stod(tag) / c.unitsPerDb, c.reference - peer.lufs, c.toleranceDb) << c.name;
    }
}

// The gains worked out by hand from the references, -18 and -23 LUFS.
TEST(GainTagsTest, AreWrittenAsTheirFormatsSpellThem) {
    const Loudness track{-12.48, 0.5};
    const Loudness album{-9.0, 0.98852539};
    TrackTags replayGain;
    AddGainTags(replayGain, GainTags::ReplayGain, track, album);
    const std::vector<std::pair<std::string, std::string>> wantReplayGain = {
        {"REPLAYGAIN_TRACK_GAIN", "-5.52 dB"},
        {"REPLAYGAIN_TRACK_PEAK", "0.500000"},
        {"REPLAYGAIN_ALBUM_GAIN", "-9.00 dB"},
        {"REPLAYGAIN_ALBUM_PEAK", "0.988525"},
    };
    EXPECT_EQ(replayGain.comments, wantReplayGain);

    TrackTags r128;
    AddGainTags(r128, GainTags::R128, track, album);
    // (-23 + 12.48) x 256 = -2693.12; (-23 + 9) x 256 = -3584.
    const std::vector<std::pair<std::string, std::string>> wantR128 = {
        {"R128_TRACK_GAIN", "-2693"},
        {"R128_ALBUM_GAIN", "-3584"},
    };
    EXPECT_EQ(r128.comments, wantR128);
}

TEST(GainTagsTest, R128GainsBeyondQ78AreClamped) {
    TrackTags tags;
    AddGainTags(tags, GainTags::R128, Loudness{-200.0, 0.0}, Loudness{200.0, 1.0});
    const std::vector<std::pair<std::string, std::string>> want = {
        {"R128_TRACK_GAIN", "32767"},
        {"R128_ALBUM_GAIN", "-32768"},
    };
    EXPECT_EQ(tags.comments, want);
}

} // namespace
} // namespace kv::tools::rip
