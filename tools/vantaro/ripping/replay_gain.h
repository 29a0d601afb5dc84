// ReplayGain 2 measured with libebur128 as the audio goes by: EBU R128
// integrated loudness and sample peak per track, fed block by block in any
// split, and the album's over all its tracks' gated blocks. The gain brings
// a track to -18 LUFS; Opus files carry it instead as R128_* gains (Q7.8
// dB towards -23 LUFS, RFC 7845). The meter keeps a histogram, not the
// blocks, so its memory is flat in the track's length.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/vantaro/ripping/pcm_samples.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

inline constexpr double kReplayGainReferenceLufs = -18.0;
inline constexpr double kR128ReferenceLufs = -23.0;

struct Loudness {
    // None for audio that is silent or shorter than one 400 ms block: no
    // gain can be given for it.
    std::optional<double> lufs;
    double samplePeak = 0; // of full scale, 0..1
};

class LoudnessMeter {
public:
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // False once the meter failed (no memory); error() says why.
    bool Add(std::span<const std::uint8_t> pcm);
    Loudness Result() const;
    const std::string& error() const { return error_; }

private:
    friend Loudness AlbumLoudness(std::span<const LoudnessMeter* const> tracks);
    struct State; // libebur128's, whose type cannot be declared ahead
    std::unique_ptr<State> state_;
    SampleAssembler assembler_;
    std::string error_;
};

// The album as one programme: gated over the blocks of all its tracks.
Loudness AlbumLoudness(std::span<const LoudnessMeter* const> tracks);

enum class GainTags : std::uint8_t { ReplayGain, R128 };

// REPLAYGAIN_TRACK_GAIN "-6.52 dB", REPLAYGAIN_TRACK_PEAK "0.988525" and
// the album's; or R128_TRACK_GAIN and R128_ALBUM_GAIN ("-1669"). A
// loudness that could not be measured adds none of its tags.
void AddGainTags(TrackTags& tags, GainTags style, const Loudness& track, const Loudness& album);

} // namespace kv::tools::rip
