// De-emphasis against the analogue 50/15 us curve, and the same output
// whatever the split of the blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/encode_test_util.h"
#include "tools/vantaro/ripping/deemphasis.h"

namespace kv::tools::rip {
namespace {

using testing::Samples;

// The same tone on both channels.
std::vector<std::uint8_t> Tone(double hertz, double amplitude, std::size_t samples) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hertz * static_cast<double>(i) / 44100.0)));
        for (int channel = 0; channel < 2; ++channel) {
            bytes.push_back(static_cast<std::uint8_t>(value));
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
        }
    }
    return bytes;
}

// The amplitude of the tone in one channel, by least squares against a sine
// and a cosine at its frequency, past the first samples.
double Amplitude(const std::vector<std::int16_t>& interleaved, std::size_t channel, double hertz) {
    double sine = 0;
    double cosine = 0;
    std::size_t count = 0;
    for (std::size_t i = 2000; 2 * i + channel < interleaved.size(); ++i) {
        const double phase = 2 * M_PI * hertz * static_cast<double>(i) / 44100.0;
        sine += interleaved[2 * i + channel] * std::sin(phase);
        cosine += interleaved[2 * i + channel] * std::cos(phase);
        ++count;
    }
    return 2 * std::hypot(sine, cosine) / static_cast<double>(count);
}

std::vector<std::uint8_t> DeemphasizeInBlocks(const std::vector<std::uint8_t>& pcm, std::size_t block) {
    DeemphasisState state;
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < pcm.size(); at += block) {
        Deemphasize(state, std::span(pcm).subspan(at, std::min(block, pcm.size() - at)), &out);
    }
    return out;
}

// The analogue gains worked out by hand: |1 + jw 15us| / |1 + jw 50us|;
// at 1 kHz sqrt(1.00888 / 1.09870) = 0.95825, -0.37 dB.
TEST(DeemphasisTest, FollowsTheAnalogueCurve) {
    const struct {
        double hertz;
        double analogueDb;
        double toleranceDb;
    } cases[] = {
        {100, -0.004, 0.05},  {1000, -0.370, 0.05},  {5000, -4.529, 0.1},
        {10000, -7.601, 0.1}, {16000, -9.043, 0.25},
    };
    for (const auto& c : cases) {
        const auto tone = Tone(c.hertz, 0.5, 44100 / 2);
        const auto out = Samples(DeemphasizeInBlocks(tone, 2352));
        const auto in = Samples(tone);
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const double gainDb =
                20 * std::log10(Amplitude(out, channel, c.hertz) / Amplitude(in, channel, c.hertz));
            EXPECT_NEAR(gainDb, c.analogueDb, c.toleranceDb) << c.hertz << " Hz, channel " << channel;
        }
    }
}

TEST(DeemphasisTest, TheSplitOfTheBlocksChangesNothing) {
    // Channels that differ, so a state shared between them would show.
    const auto audio = testing::ToneAudio(3000, 0.7, 5000);
    const auto whole = DeemphasizeInBlocks(audio, audio.size());
    ASSERT_EQ(whole.size(), audio.size());
    for (const std::size_t block : {1u, 2u, 3u, 5u, 2352u, 7001u}) {
        EXPECT_EQ(DeemphasizeInBlocks(audio, block), whole) << block;
    }
}

TEST(DeemphasisTest, ACutSampleComesOutWithTheNextBlock) {
    const auto audio = testing::ToneAudio(440, 0.5, 10);
    DeemphasisState state;
    std::vector<std::uint8_t> out;
    Deemphasize(state, std::span(audio).first(4 * 3 + 2), &out);
    EXPECT_EQ(out.size(), 4u * 3);
    Deemphasize(state, std::span(audio).subspan(4 * 3 + 2), &out);
    EXPECT_EQ(out.size(), audio.size());
}

TEST(DeemphasisTest, FullScaleStaysInRange) {
    // Full-scale steps both ways: the filter's taps are all positive and sum
    // to one, so nothing may wrap around.
    std::vector<std::uint8_t> steps;
    for (int i = 0; i < 400; ++i) {
        const std::uint16_t word = (i / 50) % 2 == 0 ? 0x7FFF : 0x8000;
        for (int channel = 0; channel < 2; ++channel) {
            steps.push_back(static_cast<std::uint8_t>(word));
            steps.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    }
    const auto out = Samples(DeemphasizeInBlocks(steps, 4096));
    // At the end of each run the output has settled on the step's value.
    EXPECT_EQ(out[2 * 49], 32767);
    EXPECT_EQ(out[2 * 99], -32768);
    for (std::size_t i = 2; i < out.size(); i += 2) {
        // Monotonic within each run: a wrap would jump the other way.
        const bool rising = (i / 2 / 50) % 2 == 0;
        if ((i / 2) % 50 != 0) {
            EXPECT_TRUE(rising ? out[i] >= out[i - 2] : out[i] <= out[i - 2]) << i;
        }
    }
}

} // namespace
} // namespace kv::tools::rip
