// Synchronised raw grabs of images shaped as real discs are (silent pregaps,
// silence inside a track, a track of silence, looped samples, a repeated
// block, music) on drives that land a few samples off at every read: each
// track is the image's bytes, or its grab reports a failure. None is
// silently wrong.
//
// The drive is not anchored: every read lands off, a track's first as well,
// with displacements symmetric around the disc's own positions. A track must
// still start where the disc has it.
#include <cstdio>
#include <fstream>
#include <functional>

#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "sim/cue_image.h"
#include "tests/extract/extract_fixture.h"

namespace kv::extract {
namespace {

using testing::kSector;

// One track of an image: its sectors, the INDEX 00 pregap that ends it (the
// next track's, silent), and whether its grab may fail rather than be exact
// (audio whose place no comparison can tell).
struct TrackShape {
    std::uint32_t sectors;
    std::uint32_t silentPregapOfNext = 0;
    bool mayFail = false;
};

struct ImageShape {
    const char* name;
    std::vector<TrackShape> tracks;
    // Shapes the noise of the whole image into its content, byte by byte.
    std::function<void(std::vector<std::uint8_t>&)> shape;
};

std::vector<std::uint8_t> Noise(std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : out) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<std::uint8_t>(x >> 56);
    }
    return out;
}

void Silence(std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t sectors) {
    std::fill_n(image.begin() + std::ptrdiff_t{from} * kSector, std::size_t{sectors} * kSector,
                std::uint8_t{0});
}

// Sectors [from, from + sectors) repeat the bytes of period bytes from `from`.
void Loop(std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t sectors, std::size_t period) {
    const std::size_t start = std::size_t{from} * kSector;
    for (std::size_t i = period; i < std::size_t{sectors} * kSector; ++i) {
        image[start + i] = image[start + i % period];
    }
}

const ImageShape kShapes[] = {
    {"music", {{150}, {150}, {150}}, [](auto&) {}},
    {"silent INDEX 00 pregaps",
     {{150, 40}, {150, 40}, {150}},
     [](auto& image) {
         Silence(image, 110, 40);
         Silence(image, 260, 40);
     }},
    // Track 2: 100 sectors of music, 10 s of silence, 150 of music.
    {"10 s of silence inside a track",
     {{100}, {1000, 0, true}, {100}},
     [](auto& image) { Silence(image, 200, 750); }},
    {"a track of pure silence", {{150}, {150}, {150}}, [](auto& image) { Silence(image, 150, 150); }},
    {"a looped 100-sample waveform",
     {{150}, {150, 0, true}, {150}},
     [](auto& image) { Loop(image, 150, 150, 100 * 4); }},
    // Track 2: 40 sectors of music, then one 10-sector block ten times.
    {"a track repeating one 10-sector block",
     {{150}, {200, 0, true}, {150}},
     [](auto& image) { Loop(image, 190, 100, 10 * kSector); }},
};

class JitterShapesTest : public testing::ExtractTest {
protected:
    sim::Disc Image(const ImageShape& shape) {
        std::uint32_t sectors = 0;
        for (const TrackShape& t : shape.tracks) {
            sectors += t.sectors;
        }
        auto bytes = Noise(std::size_t{sectors} * kSector);
        shape.shape(bytes);
        std::ofstream(tp.directory() / "shape.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::string cue = "FILE \"shape.bin\" BINARY\n";
        std::uint32_t at = 0;
        std::uint32_t pregap = 0;
        for (std::size_t i = 0; i < shape.tracks.size(); ++i) {
            cue += "TRACK " + std::to_string(100 + i + 1).substr(1) + " AUDIO\n";
            if (pregap > 0) {
                cue += Index(0, at - pregap);
            }
            cue += Index(1, at);
            at += shape.tracks[i].sectors;
            pregap = shape.tracks[i].silentPregapOfNext;
        }
        std::ofstream(tp.directory() / "shape.cue", std::ios::binary) << cue;
        auto parsed = sim::ParseCueSheet(tp.directory() / "shape.cue");
        EXPECT_TRUE(parsed) << parsed.error;
        return *parsed.value;
    }

    static std::string Index(int number, std::uint32_t lba) {
        char line[32];
        std::snprintf(line, sizeof line, "INDEX %02d %02u:%02u:%02u\n", number, lba / 4500, lba / 75 % 60,
                      lba % 75);
        return line;
    }
};

TEST_F(JitterShapesTest, EveryTrackIsTheImagesOrItsGrabFails) {
    for (const ImageShape& shape : kShapes) {
        for (const std::int32_t preset : {component::SECURE, component::PARANOID}) {
            for (const int jitter : {2, 6, 12}) {
                SCOPED_TRACE(::testing::Message()
                             << shape.name << (preset == component::SECURE ? ", SECURE" : ", PARANOID")
                             << ", jitter " << jitter);
                std::vector<std::uint32_t> lengths;
                for (const TrackShape& t : shape.tracks) {
                    lengths.push_back(t.sectors);
                }
                sim::Faults faults;
                faults.jitterSamples = jitter;
                faults.seed = static_cast<std::uint32_t>(jitter * 31 + preset);
                Start({.lengths = lengths, .faults = faults, .image = Image(shape)});
                ASSERT_EQ(PutGrabModePreset(core(), preset), 0);
                state().spinUpTime = 0;
                state().safeMode = 0;
                state().onErrorRetries = 10;
                state().onErrorAction = component::STOPGRAB;
                for (std::size_t t = 0; t < shape.tracks.size(); ++t) {
                    SCOPED_TRACE(t + 1);
                    state().trackIndex = static_cast<std::int32_t>(t);
                    const Hresult hr = GrabTrackToRaw(core(), u"t");
                    if (hr != 0) {
                        EXPECT_TRUE(shape.tracks[t].mayFail) << "failed";
                        continue;
                    }
                    const component::TrackEntry& track = state().trackTable.entries[t];
                    EXPECT_TRUE(ReadFile("t.raw") ==
                                DiscBytes(track.firstSector, static_cast<std::uint32_t>(track.sectorCount)))
                        << "exact said, and wrong";
                }
                TearDownDrive();
            }
        }
    }
}

} // namespace
} // namespace kv::extract
