// Writers of one track's PCM (44.1 kHz, 16-bit, stereo, little-endian) as
// the rip delivers it, block by block: raw bytes, a WAVE file with the
// standard 44-byte header, or FLAC through libFLAC with its verify mode on
// and Vorbis comments. The caller names the file (a temporary one it renames
// when the track is complete); a writer only writes it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::tools::rip {

// A front cover to embed as a FLAC PICTURE block (type 3).
struct CoverImage {
    std::string mimeType;  // "image/jpeg"
    std::string extension; // "jpg"
    std::vector<std::uint8_t> data;
};

// A disc image's CUE sheet as a FLAC CUESHEET block (a CD's: lead-in of
// two seconds, offsets in samples, whole sectors), its lead-out track 170.
struct EmbeddedCueSheet {
    struct Index {
        int number = 1;           // 0: the pregap
        std::uint64_t offset = 0; // samples after the track's offset
    };
    struct Track {
        int number = 1;
        std::uint64_t offset = 0; // samples from the file's start to its first index
        std::string isrc;         // 12 characters or none
        bool preEmphasis = false;
        std::vector<Index> indexes;
    };
    std::string mcn; // 13 digits or none
    std::vector<Track> tracks;
    std::uint64_t leadOutOffset = 0; // the image's length in samples
};

// Vorbis comments, in order; empty values are left out. FLAC files also
// carry the picture, when there is one, and a disc image's CUE sheet.
struct TrackTags {
    std::vector<std::pair<std::string, std::string>> comments;
    std::shared_ptr<const CoverImage> picture = {};
    std::shared_ptr<const EmbeddedCueSheet> cueSheet = {};
    void Add(std::string name, std::string value);
};

class TrackWriter {
public:
    virtual ~TrackWriter() = default;
    // Any split of the bytes. False once writing failed; error() says why.
    virtual bool Write(std::span<const std::uint8_t> pcm) = 0;
    // Completes the file (headers, encoder flush, verify) and closes it.
    virtual bool Finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// The writers, one per format (the table of formats picks one): nullptr
// with *error set when the file cannot be created. expectedSamples (0 =
// unknown) lets FLAC write the length up front.
using WriterFactory = std::unique_ptr<TrackWriter> (*)(const std::filesystem::path& path,
                                                       const TrackTags& tags, std::uint64_t expectedSamples,
                                                       std::string* error);
std::unique_ptr<TrackWriter> OpenWaveWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            std::uint64_t expectedSamples, std::string* error);
std::unique_ptr<TrackWriter> OpenFlacWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            std::uint64_t expectedSamples, std::string* error);
std::unique_ptr<TrackWriter> OpenRawWriter(const std::filesystem::path& path, const TrackTags& tags,
                                           std::uint64_t expectedSamples, std::string* error);

// FLAC at a compression level of 0 (fastest) to 8 (smallest), verify on;
// nullptr with *error set when the level is out of range or the file
// cannot be created. OpenTrackWriter's FLAC is this at the default level.
inline constexpr int kDefaultFlacLevel = 5;
inline constexpr int kMaxFlacLevel = 8;
std::unique_ptr<TrackWriter> OpenFlacWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            std::uint64_t expectedSamples, int level, std::string* error);

// The 44-byte header of a WAVE file of so many bytes of PCM.
std::array<std::uint8_t, 44> WaveHeader(std::uint32_t dataBytes);

} // namespace kv::tools::rip
