// The landing of a read against another read of the same request, and the
// spread that places a track's first sample between a drive's landings.
#include "extract/start_landing.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/extract/audio_fixture.h"

namespace kv::extract {
namespace {

using testing::NoiseAudio;

constexpr std::size_t kRead = 4 * 2352; // four sectors
constexpr int kMaxShift = 588;

// kRead bytes of audio landing `shift` samples off the sample at 600.
std::vector<std::uint8_t> Landing(const std::vector<std::uint8_t>& audio, int shift) {
    const auto from = static_cast<std::ptrdiff_t>((600 + shift) * 4);
    return {audio.begin() + from, audio.begin() + from + static_cast<std::ptrdiff_t>(kRead)};
}

TEST(LandingShift, FindsHowFarOneReadLandedFromAnother) {
    const auto audio = NoiseAudio(8);
    for (const auto& [reference, read] : std::vector<std::pair<int, int>>{
             {0, 0}, {0, 1}, {0, -1}, {3, -12}, {-12, 12}, {-300, 287}, {0, 588}, {0, -588}}) {
        SCOPED_TRACE(::testing::Message() << reference << " against " << read);
        EXPECT_EQ(LandingShift(Landing(audio, reference), Landing(audio, read), kMaxShift), read - reference);
    }
}

TEST(LandingShift, PlacesNothingBeyondItsReachOrWhereTwoShiftsFit) {
    const auto audio = NoiseAudio(8);
    EXPECT_EQ(LandingShift(Landing(audio, 0), Landing(audio, 13), 12), std::nullopt);
    // A 100-sample loop fits at every period.
    std::vector<std::uint8_t> loop(kRead + 2000 * 4);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        loop[i] = audio[i % 400];
    }
    EXPECT_EQ(LandingShift(Landing(loop, 0), Landing(loop, 5), kMaxShift), std::nullopt);
    // Silence fits anywhere.
    const std::vector<std::uint8_t> silence(kRead);
    EXPECT_EQ(LandingShift(silence, silence, kMaxShift), std::nullopt);
    EXPECT_EQ(LandingShift({}, {}, kMaxShift), std::nullopt);
}

// A drive that lands evenly within +-jitter samples of the disc's position,
// seen from its first landing.
int SpreadMiddleError(int jitter, std::uint32_t seed) {
    std::mt19937 draw(seed);
    std::uniform_int_distribution<int> landing(-jitter, jitter);
    const int first = landing(draw);
    LandingSpread spread;
    while (!spread.Settled() && !spread.Exhausted()) {
        spread.Add(landing(draw) - first);
    }
    return spread.Settled() ? spread.Middle() + first : 1000;
}

TEST(LandingSpread, SettlesOnTheDiscsOwnPositionForAnEvenJitter) {
    for (const int jitter : {0, 2, 6, 12}) {
        int wrong = 0;
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            wrong += SpreadMiddleError(jitter, seed) != 0 ? 1 : 0;
        }
        EXPECT_LE(wrong, 2) << "jitter " << jitter;
    }
}

TEST(LandingSpread, ASteadyDriveSettlesInAFewReadsAndAnOddSpreadNever) {
    LandingSpread steady;
    while (!steady.Settled()) {
        steady.Add(0);
    }
    EXPECT_EQ(steady.Reads(), 12); // the first, then 3 x width 1 + 8 that do not widen it
    EXPECT_EQ(steady.Middle(), 0);
    LandingSpread odd;
    odd.Add(0);
    odd.Add(1);
    for (int read = 0; read < 100; ++read) {
        odd.Add(read % 2);
    }
    EXPECT_FALSE(odd.Settled()); // its middle is half a sample
}

} // namespace
} // namespace kv::extract
