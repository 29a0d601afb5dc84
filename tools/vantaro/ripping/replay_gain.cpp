/*
 * Measures 16-bit stereo audio at 44100 Hz with libebur128 and writes the gains as tags. Each
 * LoudnessMeter takes one track's audio through Add and gives its figures in Result. AlbumLoudness
 * reads the states of several meters at once, so they must live until the album is measured.
 * AddGainTags then turns the figures into gains, reference minus measured loudness.
 */
#include "tools/vantaro/ripping/replay_gain.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace kv::tools::rip {
namespace {

// The queries below work only for what is asked for here: MODE_I for the integrated loudness,
// SAMPLE_PEAK for the peak.
constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM;

// The louder channel's peak; a channel whose query fails counts as 0.
double SamplePeak(ebur128_state* state) {
    double peak = 0;
    for (unsigned channel = 0; channel < 2; ++channel) {
        double value = 0;
        if (ebur128_sample_peak(state, channel, &value) == EBUR128_SUCCESS) {
            peak = std::max(peak, value);
        }
    }
    return peak;
}

// libebur128 reports success with minus infinity when no block passes the gate, so the status
// alone does not show that a gain can be given.
std::optional<double> Measured(int status, double lufs) {
    if (status != EBUR128_SUCCESS || !std::isfinite(lufs)) {
        return std::nullopt;
    }
    return lufs;
}

std::string Decibels(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", gain);
    return text;
}

std::string Ratio(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

// Q7.8 fixed point, as the Opus header's own gain.
std::string Q78(double gain) {
    // A gain of -6.52 dB is -1669.12 steps of 1/256 dB and gives "-1669".
    const double steps = std::round(gain * 256.0);
    // Clamped while still a double, so the value fits 16 bits: from -128 dB to just under +128 dB.
    const double clamped = std::clamp(steps, double{std::numeric_limits<std::int16_t>::min()},
                                      double{std::numeric_limits<std::int16_t>::max()});
    return std::to_string(static_cast<int>(clamped));
}

// At -11.48 LUFS the ReplayGain style gives "-6.52 dB" and the R128 style "-2949" (-11.52 dB).
// R128 has no peak tag.
void AddOne(TrackTags& tags, GainTags style, const char* scope, const Loudness& loudness) {
    if (!loudness.lufs) {
        return;
    }
    if (style == GainTags::R128) {
        tags.Add(std::string("R128_") + scope + "_GAIN", Q78(kR128ReferenceLufs - *loudness.lufs));
        return;
    }
    tags.Add(std::string("REPLAYGAIN_") + scope + "_GAIN",
             Decibels(kReplayGainReferenceLufs - *loudness.lufs));
    tags.Add(std::string("REPLAYGAIN_") + scope + "_PEAK", Ratio(loudness.samplePeak));
}

} // namespace

// Owns the libebur128 state; a copy would destroy it twice, hence the deleted copies.
struct LoudnessMeter::State {
    State() : meter(ebur128_init(2, 44100, kMode)) {}
    ~State() {
        if (meter != nullptr) {
            ebur128_destroy(&meter);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter() : state_(std::make_unique<State>()) {
    if (state_->meter == nullptr) {
        error_ = "loudness meter unavailable";
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
LoudnessMeter::~LoudnessMeter() = default;

// A failure sticks: once error_ is set, later audio is refused.
bool LoudnessMeter::Add(std::span<const std::uint8_t> pcm) {
    if (state_->meter == nullptr || !error_.empty()) {
        return false;
    }
    const auto samples = assembler_.Feed(pcm);
    // libebur128 counts frames, one sample per channel, hence the half: 1176 samples are 588
    // frames.
    if (!samples.empty() &&
        ebur128_add_frames_short(state_->meter, samples.data(), samples.size() / 2) != EBUR128_SUCCESS) {
        error_ = "loudness meter out of memory";
        return false;
    }
    return true;
}

Loudness LoudnessMeter::Result() const {
    if (state_->meter == nullptr) {
        return {};
    }
    double lufs = 0;
    const int status = ebur128_loudness_global(state_->meter, &lufs);
    return {Measured(status, lufs), SamplePeak(state_->meter)};
}

// Null entries and meters without a state are left out. The album's peak is the highest of the
// tracks' peaks; with no usable meter the loudness stays empty.
Loudness AlbumLoudness(std::span<const LoudnessMeter* const> tracks) {
    std::vector<ebur128_state*> states;
    Loudness album;
    for (const LoudnessMeter* track : tracks) {
        if (track != nullptr && track->state_->meter != nullptr) {
            states.push_back(track->state_->meter);
            album.samplePeak = std::max(album.samplePeak, SamplePeak(track->state_->meter));
        }
    }
    if (states.empty()) {
        return album;
    }
    double lufs = 0;
    const int status = ebur128_loudness_global_multiple(states.data(), states.size(), &lufs);
    album.lufs = Measured(status, lufs);
    return album;
}

void AddGainTags(TrackTags& tags, GainTags style, const Loudness& track, const Loudness& album) {
    AddOne(tags, style, "TRACK", track);
    AddOne(tags, style, "ALBUM", album);
}

} // namespace kv::tools::rip
