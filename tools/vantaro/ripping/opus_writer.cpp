/*
 * Encodes PCM bytes to an Ogg Opus file through libopusenc, which hands its output back through
 * callbacks that write to the writer's own file. The order is Start, any number of Write calls,
 * then one Finish, which drains the encoder, closes the file and only then adds the tags. The
 * first failure is kept in error_: later Write calls refuse, and Finish still drains and closes
 * but returns false.
 */
#include "tools/vantaro/ripping/opus_writer.h"

#include <opus/opusenc.h>

#include "tools/vantaro/ripping/encoded_file.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/pcm_samples.h"

namespace kv::tools::rip {
namespace {

class OpusWriter : public TrackWriter {
public:
    OpusWriter(std::filesystem::path path, TrackTags tags) : path_(std::move(path)), tags_(std::move(tags)) {}
    // Also runs when Start failed halfway or Finish was not called, so each handle is checked
    // before it is released.
    ~OpusWriter() override {
        if (encoder_ != nullptr) {
            ope_encoder_destroy(encoder_);
        }
        if (comments_ != nullptr) {
            ope_comments_destroy(comments_);
        }
    }
    // The encoder holds this object's address for its callbacks, and both handles have one owner,
    // so a copy would release them twice.
    OpusWriter(const OpusWriter&) = delete;
    OpusWriter& operator=(const OpusWriter&) = delete;

    bool Start(int bitrateKbps) {
        // The file comes first because the encoder's callbacks write to it.
        if (!file_.Create(path_, &error_)) {
            return false;
        }
        comments_ = ope_comments_create();
        if (comments_ == nullptr) {
            error_ = "Opus comments unavailable";
            return false;
        }
        const OpusEncCallbacks callbacks = {&OpusWriter::WriteBytes, &OpusWriter::CloseFile};
        int status = OPE_OK;
        // 44100 Hz and two channels describe the input; family 0 is the mono and stereo mapping.
        // The this pointer comes back as self in WriteBytes.
        encoder_ = ope_encoder_create_callbacks(&callbacks, this, comments_, 44100, 2, 0, &status);
        if (encoder_ == nullptr || status != OPE_OK) {
            return EncoderFailed(status);
        }
        // libopus takes bits per second: 160 becomes 160000.
        status = ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrateKbps * 1000));
        return status == OPE_OK || EncoderFailed(status);
    }

    bool Write(std::span<const std::uint8_t> pcm) override {
        if (encoder_ == nullptr || finished_ || !error_.empty()) {
            return false;
        }
        const auto samples = assembler_.Feed(pcm);
        // The bytes so far may not complete a sample; the assembler holds them until more arrive,
        // which is no failure.
        if (samples.empty()) {
            return true;
        }
        // The encoder counts samples per channel, while the assembler gives interleaved values:
        // 1176 values are 588 stereo samples.
        const int status = ope_encoder_write(encoder_, samples.data(), static_cast<int>(samples.size() / 2));
        encodedAny_ = true;
        return status == OPE_OK || EncoderFailed(status);
    }

    bool Finish() override {
        if (encoder_ == nullptr || finished_) {
            return false;
        }
        finished_ = true;
        // Draining pushes the last pages through WriteBytes, so it must come before the file is
        // closed.
        const int drained = ope_encoder_drain(encoder_);
        const bool closed = file_.Close();
        if (error_.empty() && assembler_.pendingBytes() != 0) {
            error_ = "track ends inside a sample";
        }
        // libopusenc ends a stream of no samples with a negative granule
        // position: a file no player can trust.
        if (error_.empty() && !encodedAny_) {
            error_ = "no audio to encode: an Opus stream needs at least one sample";
        }
        if (error_.empty() && drained != OPE_OK) {
            EncoderFailed(drained);
        }
        if (error_.empty() && !closed) {
            error_ = file_.reason();
        }
        // Tags go in only after the close, and only into a stream that ended without an error.
        if (error_.empty()) {
            WriteFileTags(TaggedFormat::Opus, path_, tags_, &error_);
        }
        return error_.empty();
    }

private:
    // A failed write reaches the encoder only as a status code, so the file's own reason, when it
    // has one, is the more telling text. Returns false so that callers can return it directly.
    bool EncoderFailed(int status) {
        const std::string reason = file_.reason();
        error_ = !reason.empty() ? reason : std::string("Opus encoder: ") + ope_strerror(status);
        return false;
    }

    static int WriteBytes(void* self, const unsigned char* bytes, opus_int32 length) {
        auto& file = static_cast<OpusWriter*>(self)->file_;
        // libopusenc takes 0 as success and anything else as a failed write.
        return file.Write(std::span(bytes, static_cast<std::size_t>(length))) ? 0 : 1;
    }
    // The file is closed by Finish, where its reason is kept.
    static int CloseFile(void*) { return 0; }

    std::filesystem::path path_;
    TrackTags tags_;
    EncodedFile file_;
    SampleAssembler assembler_;
    OggOpusComments* comments_ = nullptr;
    OggOpusEnc* encoder_ = nullptr;
    bool finished_ = false;
    bool encodedAny_ = false;
};

} // namespace

std::unique_ptr<TrackWriter> OpenOpusWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            int bitrateKbps, std::string* error) {
    std::string why;
    // Checked before the writer exists, so a bad bitrate creates no file.
    if (bitrateKbps < kMinOpusKbps || bitrateKbps > kMaxOpusKbps) {
        why = "Opus bitrate " + std::to_string(bitrateKbps) + " kbit/s is out of range " +
              std::to_string(kMinOpusKbps) + ".." + std::to_string(kMaxOpusKbps);
    } else {
        auto writer = std::make_unique<OpusWriter>(path, tags);
        if (writer->Start(bitrateKbps)) {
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
