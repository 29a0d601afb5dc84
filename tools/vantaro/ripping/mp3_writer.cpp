/*
 * Encodes one track's PCM to a VBR MP3 file and reports each failure as text. OpenMp3Writer checks
 * the quality and calls Start, which sets up LAME and creates the file; the caller then feeds PCM
 * through Write and ends with one Finish. Finish flushes the encoder, rewrites the first frame,
 * closes the file and adds the tags, in that order. The first error stays in error_: later Writes
 * refuse, and Finish skips the remaining encoding and tagging but still closes the file.
 */
#include "tools/vantaro/ripping/mp3_writer.h"

#include <lame/lame.h>

#include <algorithm>
#include <vector>

#include "tools/vantaro/ripping/encoded_file.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/pcm_samples.h"

namespace kv::tools::rip {
namespace {

// LAME's own bound for a buffer of so many samples: 1.25 n + 7200.
constexpr std::size_t kChunkSamples = 4096;
// For 4096 samples per channel this is 5120 + 7200 = 12320 bytes, which also covers the 7200 bytes
// lame_encode_flush may need.
constexpr std::size_t kMp3BufferBytes = kChunkSamples * 5 / 4 + 7200;

class Mp3Writer : public TrackWriter {
public:
    Mp3Writer(std::filesystem::path path, TrackTags tags)
        : path_(std::move(path)), tags_(std::move(tags)), encoded_(kMp3BufferBytes) {}
    // lame_ is still null when Start was not called or lame_init failed.
    ~Mp3Writer() override {
        if (lame_ != nullptr) {
            lame_close(lame_);
        }
    }
    // The writer owns the LAME handle; a copy would close it a second time.
    Mp3Writer(const Mp3Writer&) = delete;
    Mp3Writer& operator=(const Mp3Writer&) = delete;

    // The file is created last, so refused settings leave no file behind.
    bool Start(int quality) {
        lame_ = lame_init();
        if (lame_ == nullptr) {
            error_ = "MP3 encoder unavailable";
            return false;
        }
        // TagLib writes the tags; LAME writes only the audio and its header frame.
        const bool set = lame_set_in_samplerate(lame_, 44100) == 0 && lame_set_num_channels(lame_, 2) == 0 &&
                         lame_set_VBR(lame_, vbr_default) == 0 &&
                         lame_set_VBR_quality(lame_, static_cast<float>(quality)) == 0 &&
                         lame_set_bWriteVbrTag(lame_, 1) == 0;
        lame_set_write_id3tag_automatic(lame_, 0);
        if (!set || lame_init_params(lame_) < 0) {
            error_ = "MP3 encoder refused its settings";
            return false;
        }
        return file_.Create(path_, &error_);
    }

    bool Write(std::span<const std::uint8_t> pcm) override {
        if (!file_.open() || finished_ || !error_.empty()) {
            return false;
        }
        auto samples = assembler_.Feed(pcm);
        while (!samples.empty()) {
            // samples holds left and right interleaved, so two entries make one frame. 10000
            // entries are 5000 frames, encoded as 4096 and then 904; a larger chunk could overrun
            // encoded_.
            const std::size_t frames = std::min(samples.size() / 2, kChunkSamples);
            // LAME does not change its input; its interface predates const.
            const int bytes = lame_encode_buffer_interleaved(lame_, const_cast<short*>(samples.data()),
                                                             static_cast<int>(frames), encoded_.data(),
                                                             static_cast<int>(encoded_.size()));
            if (!Emit(bytes)) {
                return false;
            }
            samples = samples.subspan(frames * 2);
        }
        return true;
    }

    bool Finish() override {
        if (!file_.open() || finished_) {
            return false;
        }
        // Set before any work, so a second Finish, or a Write after it, returns false even when
        // this one fails.
        finished_ = true;
        // Bytes still pending here belong to a sample whose rest did not arrive.
        if (error_.empty() && assembler_.pendingBytes() != 0) {
            error_ = "track ends inside a sample";
        }
        if (error_.empty()) {
            const int bytes = lame_encode_flush(lame_, encoded_.data(), static_cast<int>(encoded_.size()));
            if (Emit(bytes)) {
                WriteHeaderFrame();
            }
        }
        // Closed even after an error, but a close failure is reported only when no earlier error
        // explains it.
        const bool closed = file_.Close();
        if (error_.empty() && !closed) {
            error_ = file_.reason();
        }
        // Tagging comes last: an ID3v2 tag sits at the start of the file and would shift the
        // audio, while WriteHeaderFrame overwrites at offset 0.
        if (error_.empty()) {
            WriteFileTags(TaggedFormat::Mp3, path_, tags_, &error_);
        }
        return error_.empty();
    }

private:
    // Takes the result of a LAME call: negative is an error code, 0 means LAME is still holding
    // the samples back, and a positive value is the number of bytes ready in encoded_.
    bool Emit(int bytes) {
        if (bytes < 0) {
            error_ = "MP3 encoder failed (" + std::to_string(bytes) + ")";
            return false;
        }
        if (!file_.Write(std::span(encoded_).first(static_cast<std::size_t>(bytes)))) {
            error_ = file_.reason();
            return false;
        }
        return true;
    }

    // The first frame was written as a placeholder; the real one, known only
    // now, holds the frame count and the gapless delay and padding.
    void WriteHeaderFrame() {
        // LAME returns 0 when there is no such frame and the size needed when the buffer is too
        // small, so the size is checked before first() takes that many bytes.
        const std::size_t bytes = lame_get_lametag_frame(lame_, encoded_.data(), encoded_.size());
        if (bytes > 0 && bytes <= encoded_.size() && !file_.WriteAt(0, std::span(encoded_).first(bytes))) {
            error_ = file_.reason();
        }
    }

    std::filesystem::path path_;
    TrackTags tags_;
    EncodedFile file_;
    SampleAssembler assembler_;
    std::vector<unsigned char> encoded_;
    lame_global_flags* lame_ = nullptr;
    bool finished_ = false;
};

} // namespace

std::unique_ptr<TrackWriter> OpenMp3Writer(const std::filesystem::path& path, const TrackTags& tags,
                                           int quality, std::string* error) {
    std::string why;
    if (quality < kBestMp3Quality || quality > kSmallestMp3Quality) {
        why = "MP3 quality " + std::to_string(quality) + " is out of range " +
              std::to_string(kBestMp3Quality) + ".." + std::to_string(kSmallestMp3Quality);
    } else {
        // A writer whose Start fails is destroyed here, after its error text has been copied out.
        auto writer = std::make_unique<Mp3Writer>(path, tags);
        if (writer->Start(quality)) {
            return writer;
        }
        why = writer->error();
    }
    if (error != nullptr) {
        *error = std::move(why);
    }
    return nullptr;
}

} // namespace kv::tools::rip
