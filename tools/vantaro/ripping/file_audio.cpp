/*
 * Checks that a path is a plain file, picks a reader by format and passes the audio to a sink as
 * PCM. WAVE and raw files share StreamBytes, while FLAC arrives through libFLAC's callbacks. The
 * sink gets its blocks during the reading, before the closing checks on length, whole samples or
 * MD5 have run, so what it collected counts only once the returned FileAudio is ok.
 */
#include "tools/vantaro/ripping/file_audio.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace kv::tools::rip {
namespace fs = std::filesystem;

namespace {

// A multiple of the 4-byte sample, so a full block never splits one: 65536 / 4 = 16384 samples.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::uint32_t kRate = 44100;
constexpr unsigned kChannels = 2;
constexpr unsigned kBits = 16;
// Two channels of two bytes: a sample here means a left and right pair.
constexpr std::uint64_t kBytesPerSample = 4;

// Gives the same value on any host byte order: 44 AC 00 00 is 0x44 + 0xAC * 256 = 44100. The top
// byte is widened before its shift, which as an int could reach the sign bit.
std::uint32_t Le32(const std::uint8_t* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

std::uint16_t Le16(const std::uint8_t* b) {
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

FileAudio Failed(std::string why) {
    FileAudio audio;
    audio.error = std::move(why);
    return audio;
}

// Streams length bytes (all of them to the end when length is unbounded)
// to sink in whole samples; a trailing part of a sample makes it not ok.
FileAudio StreamBytes(std::ifstream& in, std::uint64_t length, const PcmSink& sink) {
    FileAudio audio;
    std::vector<char> block(kBlockBytes);
    std::uint64_t total = 0;
    while (total < length) {
        // Never asks past length, so chunks behind the audio stay out: a length of 100000 is read
        // as 65536 and then 34464 bytes.
        const auto wanted =
            static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), length - total));
        in.read(block.data(), wanted);
        const std::streamsize got = in.gcount();
        // A short read still delivers its bytes; the end shows as an empty read on the next turn.
        if (got <= 0) {
            break;
        }
        sink({reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(got)});
        total += static_cast<std::uint64_t>(got);
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error is reported here.
    if (in.bad()) {
        return Failed("the file cannot be read");
    }
    // UINT64_MAX marks an unbounded length, which has no end to fall short of.
    if (length != UINT64_MAX && total < length) {
        return Failed("the file ends " + std::to_string(length - total) + " bytes before its audio does");
    }
    if (total % kBytesPerSample != 0) {
        return Failed("the audio ends in the middle of a sample");
    }
    audio.ok = true;
    audio.samples = total / kBytesPerSample;
    return audio;
}

FileAudio ReadRaw(const fs::path& path, const PcmSink& sink) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Failed("the file cannot be opened");
    }
    // There is no header to check, so any content passes whose size is a multiple of 4.
    return StreamBytes(in, UINT64_MAX, sink);
}

// RIFF chunks up to "data", whose bytes are the audio; "fmt " must say
// 16-bit stereo PCM at 44.1 kHz.
FileAudio ReadWave(const fs::path& path, const PcmSink& sink) {
    std::ifstream in(path, std::ios::binary);
    std::array<std::uint8_t, 12> riff{};
    // The RIFF size in bytes 4 to 7 is not used: the chunks are walked until the audio or the end
    // of the file.
    if (!in || !in.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        return Failed("not a WAVE file");
    }
    bool formatSeen = false;
    std::array<std::uint8_t, 8> header{};
    while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
        const std::uint32_t size = Le32(header.data() + 4);
        if (std::memcmp(header.data(), "data", 4) == 0) {
            // The format has to come first, because the audio is streamed as soon as its chunk is
            // met and could not be checked later.
            if (!formatSeen) {
                return Failed("the WAVE file has no format chunk before its audio");
            }
            return StreamBytes(in, size, sink);
        }
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            std::array<std::uint8_t, 16> format{};
            if (size < format.size() || !in.read(reinterpret_cast<char*>(format.data()), format.size())) {
                return Failed("the WAVE file's format chunk is cut short");
            }
            // The format tag is at offset 0, channels at 2, rate at 4 and bits at 14. Tag 1 is
            // plain PCM, so an extensible header is refused even if its samples would fit.
            if (Le16(format.data()) != 1 || Le16(format.data() + 2) != kChannels ||
                Le32(format.data() + 4) != kRate || Le16(format.data() + 14) != kBits) {
                return Failed("the WAVE file is not 16-bit stereo PCM at 44.1 kHz");
            }
            formatSeen = true;
            // Skips what is left of the chunk and the pad byte RIFF puts after an odd size: a size
            // of 18 leaves 2 bytes, 16 leaves none.
            in.seekg(size - format.size() + (size & 1), std::ios::cur);
        } else {
            in.seekg(std::streamoff{size} + (size & 1), std::ios::cur);
        }
    }
    return Failed("the WAVE file has no audio chunk");
}

// libFLAC's decoder, handing each frame on as little-endian PCM.
class FlacReader {
public:
    // The sink is held by reference, so it has to outlive the reader.
    FlacReader(const PcmSink& sink) : sink_(sink), decoder_(FLAC__stream_decoder_new()) {}
    ~FlacReader() {
        if (decoder_ != nullptr) {
            FLAC__stream_decoder_delete(decoder_);
        }
    }
    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;

    FileAudio Read(const fs::path& path) {
        if (decoder_ == nullptr) {
            return Failed("the FLAC decoder cannot be made");
        }
        // Checking is off by default in libFLAC and can only be set before the init call.
        FLAC__stream_decoder_set_md5_checking(decoder_, true);
        if (FLAC__stream_decoder_init_file(decoder_, path.c_str(), &FlacReader::OnFrame,
                                           &FlacReader::OnMetadata, &FlacReader::OnError,
                                           this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            return Failed("the file cannot be opened");
        }
        const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder_) != 0;
        // Taken before finish(), which resets the decoder and its state.
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
        // finish() answers false when the decoded audio's MD5 is not the one
        // the file's STREAMINFO holds.
        const bool md5Holds = FLAC__stream_decoder_finish(decoder_) != 0;
        // The callbacks' own reason goes first: a frame they abort also fails the decode, and the
        // general message below would hide why.
        if (!problem_.empty()) {
            return Failed(problem_);
        }
        if (!decoded || state != FLAC__STREAM_DECODER_END_OF_STREAM) {
            return Failed("the FLAC stream cannot be decoded");
        }
        if (!md5Holds) {
            return Failed("the decoded audio does not have the MD5 sum the FLAC file holds");
        }
        // A total of 0 in STREAMINFO means the length is unknown, so there is nothing to compare.
        if (totalSamples_ != 0 && samples_ != totalSamples_) {
            return Failed("the FLAC file holds " + std::to_string(samples_) + " samples of the " +
                          std::to_string(totalSamples_) + " it announces");
        }
        FileAudio audio;
        audio.ok = true;
        audio.samples = samples_;
        return audio;
    }

private:
    // libFLAC takes plain function pointers; self is the reader passed to the init call.
    static FLAC__StreamDecoderWriteStatus OnFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self) {
        return static_cast<FlacReader*>(self)->Frame(*frame, buffer);
    }
    static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
        auto& reader = *static_cast<FlacReader*>(self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
            return;
        }
        const auto& info = metadata->data.stream_info;
        if (info.sample_rate != kRate || info.channels != kChannels || info.bits_per_sample != kBits) {
            // This callback cannot stop the decoder, so it leaves a problem that makes Frame abort
            // before any audio reaches the sink.
            reader.problem_ = "the FLAC file is not 16-bit stereo at 44.1 kHz";
        }
        reader.totalSamples_ = info.total_samples;
    }
    static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
        auto& reader = *static_cast<FlacReader*>(self);
        // Keeps the first error. libFLAC can resume after damage, but the next Frame sees problem_
        // and aborts.
        if (reader.problem_.empty()) {
            reader.problem_ = std::string("the FLAC stream is damaged (") +
                              FLAC__StreamDecoderErrorStatusString[status] + ")";
        }
    }

    FLAC__StreamDecoderWriteStatus Frame(const FLAC__Frame& frame, const FLAC__int32* const buffer[]) {
        if (!problem_.empty() || frame.header.channels != kChannels ||
            frame.header.bits_per_sample != kBits) {
            if (problem_.empty()) {
                problem_ = "a FLAC frame is not 16-bit stereo";
            }
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // The buffer is reused for each frame, so the sink may use the bytes only during its call.
        pcm_.resize(std::size_t{frame.header.blocksize} * kBytesPerSample);
        for (unsigned i = 0; i < frame.header.blocksize; ++i) {
            for (unsigned channel = 0; channel < kChannels; ++channel) {
                // Interleaves the separate channel buffers, low byte first: left 0x1234 and right
                // -2 (0xFFFE) become 34 12 FE FF.
                const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(buffer[channel][i]));
                pcm_[i * kBytesPerSample + channel * 2] = static_cast<std::uint8_t>(value & 0xFF);
                pcm_[i * kBytesPerSample + channel * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
        sink_(pcm_);
        samples_ += frame.header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    const PcmSink& sink_;
    FLAC__StreamDecoder* decoder_;
    std::vector<std::uint8_t> pcm_;
    std::uint64_t samples_ = 0;
    std::uint64_t totalSamples_ = 0;
    std::string problem_;
};

} // namespace

// Has to agree with the formats ReadFileAudio's switch gives a reader.
bool HasAudioReader(OutputFormat format) {
    return format == OutputFormat::Wav || format == OutputFormat::Raw || format == OutputFormat::Flac;
}

FileAudio ReadFileAudio(const fs::path& path, OutputFormat format, const PcmSink& sink) {
    std::error_code ec;
    // Does not follow links, so a symbolic link, even a dangling one, is refused below as not a
    // plain file.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        return Failed("there is no file");
    }
    if (!fs::is_regular_file(status)) {
        return Failed("it is not a plain file");
    }
    switch (format) {
    case OutputFormat::Wav:
        return ReadWave(path, sink);
    case OutputFormat::Raw:
        return ReadRaw(path, sink);
    case OutputFormat::Flac:
        return FlacReader(sink).Read(path);
    case OutputFormat::Opus:
    case OutputFormat::Mp3:
        break;
    }
    return Failed("a lossy file does not hold the ripped audio");
}

} // namespace kv::tools::rip
