/*
 * Builds test discs from a layout and makes the contents of their sectors on demand, so no disc
 * image is stored. MakeGeneratedDisc checks the layout, lays the tracks end to end and hands the
 * disc a GeneratedSource, which answers each later sector read. Audio comes from
 * GenerateAudioSector, which splits the disc into quarter-second notes and mixes three sine
 * partials with noise. A sample depends on nothing but the seed and its absolute position, so
 * sectors can be read in any order and come out the same each time.
 */
#include "sim/generated_disc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "sim/sector_bytes.h"

namespace kv::sim {
namespace {

constexpr std::uint32_t kNoteSamples = 11025; // a quarter second
constexpr std::uint32_t kRampSamples = 256;
// Sets both the table length, 4096 entries, and the shift that turns a phase into a table index in
// Sample.
constexpr int kSineBits = 12;

// One full sine cycle at 16-bit amplitude, computed on the first call and shared from then on.
const std::array<std::int16_t, 1u << kSineBits>& SineTable() {
    static const auto table = [] {
        std::array<std::int16_t, 1u << kSineBits> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(t.size());
            t[i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(angle)));
        }
        return t;
    }();
    return table;
}

// What a note sounds like: three partials' pitches (as 32-bit phase steps per
// sample) and their places in the stereo image.
struct Note {
    // No real note has this index, so a fresh Note always fails the comparison in
    // GenerateAudioSector and is filled before its first use.
    std::uint64_t index = ~0ull;
    std::array<std::uint32_t, 3> step{};
    std::array<double, 3> pan{};
};

// Takes everything from one hash of seed and note index: pitches from the hash shifted by 0, 8 and
// 16 bits, stereo places from the four-bit fields at bits 40, 44 and 48. A step is the share of a
// cycle passed per sample, scaled to 2^32: semitone 12 gives 220 Hz and a step of 21426140.
Note MakeNote(std::uint32_t seed, std::uint64_t index) {
    Note note;
    note.index = index;
    const std::uint64_t hash = Mix(seed, index, 0x6e6f7465);
    for (std::size_t partial = 0; partial < 3; ++partial) {
        // Pitches between 110 Hz and about 1.6 kHz, on semitones.
        const auto semitone = static_cast<int>((hash >> (partial * 8)) % 48);
        const double hz = 110.0 * std::pow(2.0, semitone / 12.0);
        note.step[partial] = static_cast<std::uint32_t>(hz / 44100.0 * 4294967296.0);
        note.pan[partial] = static_cast<double>((hash >> (40 + partial * 4)) & 0xF) / 15.0;
    }
    return note;
}

// One stereo sample at an absolute sample address.
void Sample(std::uint32_t seed, std::uint64_t n, const Note& note, std::int16_t& left, std::int16_t& right) {
    const auto& sine = SineTable();
    const auto pos = static_cast<std::uint32_t>(n % kNoteSamples);
    // Envelope: quick attack, slow decay, short release so notes do not click.
    double env = 1.0 - 0.6 * pos / kNoteSamples;
    // The ramps bring the tone to zero at a note's first sample and to 1/256 of its level at the
    // last, so the phase can restart at every note without a jump.
    if (pos < kRampSamples) {
        env *= static_cast<double>(pos) / kRampSamples;
    } else if (kNoteSamples - pos < kRampSamples) {
        env *= static_cast<double>(kNoteSamples - pos) / kRampSamples;
    }
    double l = 0.0;
    double r = 0.0;
    for (std::size_t partial = 0; partial < 3; ++partial) {
        // The product is meant to wrap at 32 bits: whole cycles drop out and the fraction stays.
        // At 220 Hz, sample 100 gives 2142614000, whose top 12 bits are 2043, just short of half
        // the table.
        const std::uint32_t phase = pos * note.step[partial];
        const double s = sine[phase >> (32 - kSineBits)];
        const double weight = 0.30 / static_cast<double>(partial + 1);
        l += s * weight * (1.0 - 0.5 * note.pan[partial]);
        r += s * weight * (0.5 + 0.5 * note.pan[partial]);
    }
    // Seeded noise keeps every passage unique, even where notes repeat.
    const std::uint64_t noise = Mix(seed, n, 0x6e6f6973);
    // The noise, -512 to 511, is added after the envelope, so it goes on at full level where the
    // tone fades out. The partials' weights sum to 0.55, which keeps the total below the 16-bit
    // limits.
    l = l * env + static_cast<double>(static_cast<int>(noise & 0x3FF) - 512);
    r = r * env + static_cast<double>(static_cast<int>((noise >> 10) & 0x3FF) - 512);
    left = static_cast<std::int16_t>(std::clamp(std::lround(l), -32768L, 32767L));
    right = static_cast<std::int16_t>(std::clamp(std::lround(r), -32768L, 32767L));
}

class GeneratedSource : public SectorSource {
public:
    // Keeps its own layout and tracks, so reads do not depend on the caller's objects staying
    // alive.
    GeneratedSource(GeneratedDiscLayout layout, std::vector<Track> tracks)
        : layout_(std::move(layout)), tracks_(std::move(tracks)) {}

    bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kSectorBytes> out) override {
        // The first passage that holds the address wins and is applied once. With sectors 500 to
        // 599 repeating from 100, sector 520 is read as 120, and all the steps below see 120.
        for (const RepeatPassage& repeat : layout_.repeats) {
            if (repeat.sectors.Contains(lba)) {
                lba = repeat.source + (lba - repeat.sectors.first);
                break;
            }
        }
        const Track* track = nullptr;
        for (const Track& t : tracks_) {
            if (lba >= t.start && lba < t.End()) {
                track = &t;
            }
        }
        if (track == nullptr && !tracks_.empty() && lba < tracks_.front().start) {
            track = &tracks_.front(); // its pregap: audio hidden before the first track
        }
        // Addresses outside the tracks, such as the gap before a second session, read as zeros and
        // still succeed.
        if (track == nullptr) {
            std::memset(out.data(), 0, out.size());
            return true;
        }
        if (track->kind != TrackKind::Audio) {
            WriteDataSector(layout_.seed, lba, track->kind, out);
            return true;
        }
        // Tested after the repeat mapping, so a repeat of a silent passage is silent too. Data
        // tracks have already returned and are not affected.
        for (const SectorRange& silence : layout_.silence) {
            if (silence.Contains(lba)) {
                std::memset(out.data(), 0, out.size());
                return true;
            }
        }
        GenerateAudioSector(layout_.seed, lba, out);
        return true;
    }

private:
    GeneratedDiscLayout layout_;
    std::vector<Track> tracks_;
};

} // namespace

void GenerateAudioSector(std::uint32_t seed, std::uint32_t lba, std::span<std::uint8_t, kSectorBytes> out) {
    const std::uint64_t first = std::uint64_t{lba} * kSamplesPerSector;
    Note note;
    for (std::uint32_t i = 0; i < kSamplesPerSector; ++i) {
        const std::uint64_t n = first + i;
        // Notes do not line up with sectors: 11025 samples are 18.75 sectors of 588. Sector 18
        // starts at sample 10584 and so changes note at i = 441.
        if (n / kNoteSamples != note.index) {
            note = MakeNote(seed, n / kNoteSamples);
        }
        std::int16_t left = 0;
        std::int16_t right = 0;
        Sample(seed, n, note, left, right);
        PutLe16(out.data() + i * 4, left);
        PutLe16(out.data() + i * 4 + 2, right);
    }
}

namespace {

// Gives 0 for a track without an entry; if a track is listed twice, the later entry counts.
std::uint32_t PregapOf(const GeneratedDiscLayout& layout, int number) {
    std::uint32_t pregap = 0;
    for (const auto& [track, sectors] : layout.pregaps) {
        pregap = track == number ? sectors : pregap;
    }
    return pregap;
}

// The later indexes, ISRC and CD-Text the layout gives the track.
void AddStructure(const GeneratedDiscLayout& layout, Track& track) {
    // Offsets count from the track's start, which must therefore be set before this call. Sorting
    // afterwards lets the layout list them in any order.
    for (const auto& [number, offset] : layout.indexes) {
        if (number == track.number) {
            track.indexes.push_back(track.start + offset);
        }
    }
    std::sort(track.indexes.begin(), track.indexes.end());
    for (const auto& [number, isrc] : layout.isrcs) {
        if (number == track.number) {
            track.isrc = isrc;
        }
    }
    if (layout.cdText) {
        const std::string n = std::to_string(track.number);
        track.text = DiscText{"Track " + std::string(n.size() < 2 ? "0" : "") + n, "KestVantaro", {}};
    }
}

} // namespace

GeneratedDiscLayout DemoLayout(std::uint32_t seed) {
    GeneratedDiscLayout layout;
    layout.seed = seed;
    // Ten tracks of 3:10 to 4:40, 40:00 in all.
    layout.lengths = {16100, 19850, 14375, 21000, 17625, 18450, 15900, 20125, 17275, 19300};
    return layout;
}

// Returns the finished disc, or a failure with the reason for the first rule the layout breaks.
Parsed<Disc> MakeGeneratedDisc(const GeneratedDiscLayout& layout) {
    using R = Parsed<Disc>;
    const std::size_t count = layout.lengths.size();
    if (count == 0) {
        return R::Fail("a generated disc needs at least one track");
    }
    if (count > static_cast<std::size_t>(kMaxTracks)) {
        return R::Fail("a generated disc has at most 99 tracks");
    }
    if (count < 2 && layout.data != GeneratedDiscLayout::Data::None) {
        return R::Fail("a disc with a data track needs at least two tracks");
    }
    std::vector<Track> tracks;
    // Only the first track's pregap moves addresses. The pregaps of later tracks are just
    // recorded, and their sectors belong to the end of the track before.
    std::uint32_t lba = PregapOf(layout, 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t length = layout.lengths[i];
        if (length == 0) {
            return R::Fail("track " + std::to_string(i + 1) + " has length 0");
        }
        Track track;
        track.number = static_cast<int>(i + 1);
        const bool data = (layout.data == GeneratedDiscLayout::Data::First && i == 0) ||
                          (layout.data == GeneratedDiscLayout::Data::Last && i + 1 == count);
        if (data) {
            track.kind = TrackKind::Mode1;
            track.control = kControlData;
            track.trackMode = kControlData;
            track.dataMode = 1;
            if (layout.data == GeneratedDiscLayout::Data::Last) {
                track.session = 2;
                // The gap goes in before the start is taken, so it lies between the last audio
                // track and the data track and belongs to neither.
                lba += layout.sessionGap;
            }
        } else {
            track.kind = TrackKind::Audio;
            if (std::find(layout.preEmphasis.begin(), layout.preEmphasis.end(), track.number) !=
                layout.preEmphasis.end()) {
                track.control = kControlPreEmphasis;
            }
            track.trackMode = track.control;
            track.dataMode = layout.audioDataMode;
        }
        track.start = lba;
        track.length = length;
        track.pregap = PregapOf(layout, track.number);
        AddStructure(layout, track);
        // Summed in 64 bits, because a huge length could wrap a 32-bit sum and pass: 1000 +
        // 4294967295 would become 999.
        if (std::uint64_t{lba} + length > kMaxDiscSectors) {
            return R::Fail("a generated disc may last at most 100 minutes");
        }
        lba += length;
        tracks.push_back(track);
    }
    for (const RepeatPassage& repeat : layout.repeats) {
        if (repeat.sectors.last < repeat.sectors.first || repeat.source >= repeat.sectors.first) {
            return R::Fail("a repeated passage must repeat sectors that come before it");
        }
    }
    for (const SectorRange& silence : layout.silence) {
        if (silence.last < silence.first) {
            return R::Fail("a silent passage must not end before it starts");
        }
    }
    Disc disc;
    disc.tracks = tracks;
    disc.leadOut = lba;
    disc.mcn = layout.mcn;
    if (layout.cdText) {
        disc.text = DiscText{"Generated disc", "KestVantaro", {}};
    }
    // The disc's own track list must be copied before this line, which moves the vector away.
    disc.content = std::make_shared<GeneratedSource>(layout, std::move(tracks));
    if (std::string why = disc.Check(); !why.empty()) {
        return R::Fail(why);
    }
    // Pregaps, indexes and ISRCs are matched by track number, so an entry for a track that does
    // not exist would otherwise be dropped without notice.
    std::vector<int> named;
    for (const auto& item : layout.pregaps) {
        named.push_back(item.first);
    }
    for (const auto& item : layout.indexes) {
        named.push_back(item.first);
    }
    for (const auto& item : layout.isrcs) {
        named.push_back(item.first);
    }
    for (const int number : named) {
        if (disc.TrackNumbered(number) == nullptr) {
            return R::Fail("track " + std::to_string(number) + " is named but the disc does not have it");
        }
    }
    return R::Ok(std::move(disc));
}

} // namespace kv::sim
