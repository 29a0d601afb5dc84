/*
 * Three writers stand behind TrackWriter, and the Open functions at the end build them, giving
 * nullptr when the file cannot be created or its first bytes fail. Raw and WAVE output go straight
 * to a stdio file with a large buffer; FLAC output passes through libFLAC, whose callbacks write
 * to a stdio file held here too. A caller opens a writer, passes it PCM through Write and then
 * calls Finish, whose result counts as much as Write's: buffered bytes, the final header and the
 * encoder's last frames reach the file only there. Failures are kept as text in error_, built from
 * errno where the system gave one.
 */
#include "tools/vantaro/ripping/track_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace kv::tools::rip {
namespace {

// Shifts instead of a memcpy of the integer, so the bytes come out little-endian on any host:
// 176436 (0x0002B134) is stored as 34 B1 02 00.
void Le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void Le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The system's reason for the last failed call, in words.
std::string SystemReason(int error) {
    // A short fwrite need not set errno, so callers clear it before the call; a 0 here then means
    // that no reason is known, not that the call succeeded.
    return error != 0 ? std::strerror(error) : "the file cannot be written";
}

// Closes a file that is dropped without Finish, where nobody is left to hear of a failed close.
// The Finish methods release the pointer and call fclose themselves, because they need its result.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// What a WAVE or raw file hands the kernel at once. Writes of a block's
// size (about 60 KB, at no page boundary) cost the page cache nearly twice
// the system time of large aligned ones, which it can hold in large pages.
constexpr std::size_t kFileBufferBytes = std::size_t{256} * 1024;

// Writes the PCM unchanged and counts it. WaveWriter reuses all of this and adds only a header,
// through Start before the audio and FinishHeader after it.
class RawWriter : public TrackWriter {
public:
    explicit RawWriter(File file) : buffer_(kFileBufferBytes), file_(std::move(file)) {
        // Before any write, as setvbuf requires; without it stdio's buffer
        // is one page and every block goes to the kernel in two pieces.
        (void)std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
    }
    bool Write(std::span<const std::uint8_t> pcm) override {
        // file_ is empty once Finish has closed it, so a late block is turned away instead of
        // reaching a null stream.
        if (!file_) {
            return false;
        }
        errno = 0;
        if (std::fwrite(pcm.data(), 1, pcm.size(), file_.get()) != pcm.size()) {
            error_ = SystemReason(errno);
            return false;
        }
        // Counts PCM only, and only blocks that stdio took whole; WaveWriter writes its header
        // past this counter, so the sum can go into the size fields as it is.
        bytes_ += pcm.size();
        return true;
    }
    bool Finish() override {
        if (!file_) {
            // A repeated call finds the file closed already and just reports the outcome of the
            // first one.
            return error_.empty();
        }
        // The buffered bytes reach the file at the flush and the close: a
        // full disk often shows only there.
        errno = 0;
        // The header comes first, while the stream is still open and can seek. When it fails the
        // flush is skipped, but the close below still runs, so the file is never left open.
        const bool headed = FinishHeader() && std::fflush(file_.get()) == 0;
        // Saved at once, as the fclose below may overwrite errno and the earlier failure is the
        // one to report.
        const int headerError = errno;
        errno = 0;
        // release() gives up ownership before the close, so FileCloser cannot close the same
        // stream a second time.
        const bool closed = std::fclose(file_.release()) == 0;
        const int closeError = errno;
        // A message from a failed Write or from FinishHeader stays; the system's reason is used
        // only when there is none yet.
        if (error_.empty() && (!headed || !closed)) {
            error_ = SystemReason(!headed ? headerError : closeError);
        }
        return error_.empty();
    }

protected:
    // Hook that runs after the last PCM byte and before the flush. An override may set error_ for
    // a reason of its own; if it returns false without one, Finish takes the reason from errno.
    virtual bool FinishHeader() { return true; }
    std::vector<char> buffer_; // declared first: it outlives the file it serves
    File file_;
    std::uint64_t bytes_ = 0;
};

class WaveWriter : public RawWriter {
public:
    using RawWriter::RawWriter;
    // Must run before the first Write: it puts a header with a data size of 0 at the start to
    // reserve the 44 bytes, since the length is known only at the end. FinishHeader overwrites
    // them in place.
    bool Start() {
        const auto header = WaveHeader(0);
        errno = 0;
        if (std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size()) {
            error_ = SystemReason(errno);
            return false;
        }
        return true;
    }

private:
    bool FinishHeader() override {
        // A RIFF size field holds 32 bits; no CD track comes near it.
        if (bytes_ > std::numeric_limits<std::uint32_t>::max() - 36) {
            error_ = "too long for a WAVE file";
            return false;
        }
        const auto header = WaveHeader(static_cast<std::uint32_t>(bytes_));
        // fseek first writes out what is still buffered, then moves to the start, so the new
        // header replaces the provisional one and leaves the audio after it untouched.
        return std::fseek(file_.get(), 0, SEEK_SET) == 0 &&
               std::fwrite(header.data(), 1, header.size(), file_.get()) == header.size();
    }
};

// Feeds libFLAC and owns everything it uses: the encoder, the metadata blocks and the output file.
// Start sets these up, Write cuts the PCM into chunks for Encode, and Finish drains the encoder
// and closes the file. started_ is true only between a successful Start and Finish.
class FlacWriter : public TrackWriter {
public:
    FlacWriter() : encoder_(FLAC__stream_encoder_new()) {}
    ~FlacWriter() override {
        if (encoder_ != nullptr) {
            // An abandoned encoder still has to be finished, and that may call WriteBytes and
            // Seek. file_ is open at this point because members are destroyed only after this
            // body.
            if (started_) {
                FLAC__stream_encoder_finish(encoder_);
            }
            FLAC__stream_encoder_delete(encoder_);
        }
        // The encoder refers to these blocks and does not copy them, so they are freed only after
        // it has been finished and deleted.
        if (comments_ != nullptr) {
            FLAC__metadata_object_delete(comments_);
        }
        if (picture_ != nullptr) {
            FLAC__metadata_object_delete(picture_);
        }
        if (padding_ != nullptr) {
            FLAC__metadata_object_delete(padding_);
        }
        if (cueSheet_ != nullptr) {
            FLAC__metadata_object_delete(cueSheet_);
        }
    }
    FlacWriter(const FlacWriter&) = delete;
    FlacWriter& operator=(const FlacWriter&) = delete;

    bool Start(const std::filesystem::path& path, const TrackTags& tags, std::uint64_t expectedSamples,
               int level) {
        if (encoder_ == nullptr) {
            error_ = "FLAC encoder unavailable";
            return false;
        }
        comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (comments_ == nullptr) {
            error_ = "FLAC metadata unavailable";
            return false;
        }
        for (const auto& [name, value] : tags.comments) {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                                value.c_str()) ||
                !FLAC__metadata_object_vorbiscomment_append_comment(comments_, entry, /*copy=*/false)) {
                // With copy false the comment block takes over the entry's memory, so the entry is
                // not freed here. A failure at this point is mostly a name or value that Vorbis
                // comments do not allow.
                error_ = "bad tag " + name;
                return false;
            }
        }
        // Room for the four kinds of block made here; another kind needs a longer array. The used
        // slots must be contiguous: with a CUE sheet but no picture, the sheet lands in slot 1,
        // the padding in slot 2, and blocks ends at 3. libFLAC adds STREAMINFO itself.
        FLAC__StreamMetadata* metadata[] = {comments_, nullptr, nullptr, nullptr};
        unsigned blocks = 1;
        if (tags.picture) {
            if (!MakePicture(*tags.picture)) {
                return false;
            }
            metadata[blocks++] = picture_;
        }
        if (tags.cueSheet) {
            if (!MakeCueSheet(*tags.cueSheet)) {
                return false;
            }
            metadata[blocks++] = cueSheet_;
        }
        // Room for the tags known only after the audio (ReplayGain of the
        // album, the AccurateRip result), so adding them rewrites no audio.
        padding_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
        if (padding_ == nullptr) {
            error_ = "FLAC metadata unavailable";
            return false;
        }
        padding_->length = kPaddingBytes;
        metadata[blocks++] = padding_;
        // libFLAC accepts settings only before the encoder is initialised, so all of them, the
        // metadata included, come ahead of the init call below.
        const bool set =
            FLAC__stream_encoder_set_verify(encoder_, true) &&
            FLAC__stream_encoder_set_channels(encoder_, 2) &&
            FLAC__stream_encoder_set_bits_per_sample(encoder_, 16) &&
            FLAC__stream_encoder_set_sample_rate(encoder_, 44100) &&
            FLAC__stream_encoder_set_compression_level(encoder_, static_cast<std::uint32_t>(level)) &&
            FLAC__stream_encoder_set_total_samples_estimate(encoder_, expectedSamples) &&
            FLAC__stream_encoder_set_metadata(encoder_, metadata, blocks);
        if (!set) {
            error_ = "FLAC encoder refused its settings";
            return false;
        }
        // Opened before the init call, because that call already writes the stream marker and the
        // metadata through WriteBytes.
        file_.reset(std::fopen(path.c_str(), "w+b"));
        if (!file_) {
            error_ = "cannot create " + path.string() + ": " + SystemReason(errno);
            return false;
        }
        // Our own file callbacks, so that a failed write keeps the system's
        // reason (libFLAC's own file writer only says "client error").
        const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
            encoder_, &FlacWriter::WriteBytes, &FlacWriter::Seek, &FlacWriter::Tell, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            // The metadata is written at the start: a full disk can show there.
            error_ = writeError_ != 0 ? SystemReason(writeError_)
                                      : std::string("cannot create the file: ") +
                                            FLAC__StreamEncoderInitStatusString[status];
            return false;
        }
        started_ = true;
        return true;
    }

    bool Write(std::span<const std::uint8_t> pcm) override {
        // After the first error no more audio is accepted, so a later block cannot follow a gap in
        // the stream.
        if (!started_ || !error_.empty()) {
            return false;
        }
        // Whole stereo samples to the encoder; a cut one waits for the next block.
        while (!pcm.empty()) {
            // Example: a 10-byte block with nothing pending encodes 2 samples (8 bytes) and keeps
            // 2 bytes. If the next block has 6 bytes, its first 2 complete the kept sample, which
            // is encoded alone, and the other 4 go directly from the block.
            if (pendingBytes_ > 0 || pcm.size() < 4) {
                const std::size_t take = std::min<std::size_t>(4 - pendingBytes_, pcm.size());
                std::memcpy(pending_ + pendingBytes_, pcm.data(), take);
                pendingBytes_ += take;
                pcm = pcm.subspan(take);
                if (pendingBytes_ == 4) {
                    // Reset before Encode, so the next round of the loop starts with an empty
                    // pending_.
                    pendingBytes_ = 0;
                    if (!Encode(pending_, 1)) {
                        return false;
                    }
                }
                continue;
            }
            // Capped because wide_ holds no more than kChunkSamples stereo samples; larger blocks
            // take several rounds.
            const std::size_t samples = std::min<std::size_t>(pcm.size() / 4, kChunkSamples);
            if (!Encode(pcm.data(), samples)) {
                return false;
            }
            pcm = pcm.subspan(samples * 4);
        }
        return true;
    }

    bool Finish() override {
        if (!started_) {
            return false;
        }
        // Cleared first, so that the destructor does not finish the encoder again and a second
        // Finish returns false.
        started_ = false;
        // Has to precede the flush and the close: it encodes the samples still held back, then
        // seeks back to fill in STREAMINFO, all through the callbacks on file_.
        const bool finished = FLAC__stream_encoder_finish(encoder_);
        errno = 0;
        const bool flushed = std::fflush(file_.get()) == 0;
        const int flushError = errno;
        errno = 0;
        const bool closed = std::fclose(file_.release()) == 0;
        const int closeError = errno;
        // The checks run from cause to consequence, and the first that applies supplies the
        // message. Bytes left in pending_ mean the PCM length was no multiple of 4; they were
        // never encoded.
        if (error_.empty() && pendingBytes_ != 0) {
            error_ = "track ends inside a sample";
        }
        if (error_.empty() && !finished) {
            EncoderFailed();
        }
        if (error_.empty() && (!flushed || !closed)) {
            error_ = SystemReason(!flushed ? flushError : closeError);
        }
        return error_.empty();
    }

private:
    static constexpr std::size_t kChunkSamples = 4096;
    static constexpr unsigned kPaddingBytes = 4096;

    // Takes at most kChunkSamples stereo samples, 4 bytes each, and widens them to the 32-bit
    // values libFLAC expects.
    bool Encode(const std::uint8_t* bytes, std::size_t samples) {
        for (std::size_t i = 0; i < samples * 2; ++i) {
            // The cast to 16 bits restores the sign before widening: bytes FE FF give 0xFFFE,
            // which becomes -2 and not 65534.
            wide_[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
        if (!FLAC__stream_encoder_process_interleaved(encoder_, wide_, static_cast<std::uint32_t>(samples))) {
            // With verify on, a decoded block that differs from the input ends up here.
            EncoderFailed();
            return false;
        }
        return true;
    }

    void EncoderFailed() {
        // A failed callback shows up in libFLAC only as a general client error, so the errno saved
        // by the callback is preferred when there is one.
        error_ = writeError_ != 0
                     ? SystemReason(writeError_)
                     : std::string("FLAC encoder: ") +
                           FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder_)];
    }

    static FLAC__StreamEncoderWriteStatus WriteBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                     std::size_t bytes, std::uint32_t, std::uint32_t,
                                                     void* self) {
        auto& writer = *static_cast<FlacWriter*>(self);
        errno = 0;
        if (std::fwrite(buffer, 1, bytes, writer.file_.get()) != bytes) {
            // EIO stands in when stdio gave no reason, because a writeError_ of 0 means to
            // EncoderFailed and Start that the file was not at fault.
            writer.writeError_ = errno != 0 ? errno : EIO;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self) {
        auto& writer = *static_cast<FlacWriter*>(self);
        if (::fseeko(writer.file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
            writer.writeError_ = errno;
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self) {
        const off_t at = ::ftello(static_cast<FlacWriter*>(self)->file_.get());
        if (at < 0) {
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        }
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    FLAC__StreamEncoder* encoder_ = nullptr;
    File file_;
    int writeError_ = 0; // errno of the first failed write or seek
    // A front cover (type 3) of unknown dimensions, which FLAC allows as 0.
    bool MakePicture(const CoverImage& cover) {
        picture_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        std::string mime = cover.mimeType;
        FLAC__byte description[] = "";
        const char* violation = nullptr;
        // A FLAC metadata block's length field has 24 bits. Keeping the image below 16777216 - 64
        // = 16777152 bytes leaves space for the block's fixed fields, which count towards that
        // length.
        if (picture_ == nullptr || cover.data.size() >= (1u << 24) - 64) {
            error_ = "cover image too large for FLAC";
            return false;
        }
        picture_->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
        // Copies are requested throughout, so the block owns its memory and does not depend on the
        // local strings or on the caller's cover.
        if (!FLAC__metadata_object_picture_set_mime_type(picture_, mime.data(), /*copy=*/true) ||
            !FLAC__metadata_object_picture_set_description(picture_, description, /*copy=*/true) ||
            !FLAC__metadata_object_picture_set_data(picture_, const_cast<FLAC__byte*>(cover.data.data()),
                                                    static_cast<FLAC__uint32>(cover.data.size()),
                                                    /*copy=*/true) ||
            !FLAC__metadata_object_picture_is_legal(picture_, &violation)) {
            error_ = std::string("cover image refused: ") + (violation != nullptr ? violation : "no memory");
            return false;
        }
        return true;
    }

    // A CD's cue sheet: libFLAC checks it against the CD-DA rules (whole
    // sectors, tracks 1-99 and the lead-out 170) before it is written.
    bool MakeCueSheet(const EmbeddedCueSheet& sheet) {
        constexpr std::uint64_t kCdLeadInSamples = 2 * 44100;
        cueSheet_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
        if (cueSheet_ == nullptr) {
            error_ = "FLAC metadata unavailable";
            return false;
        }
        FLAC__StreamMetadata_CueSheet& block = cueSheet_->data.cue_sheet;
        // snprintf cuts the text to the field's size and always ends it with a zero; an empty mcn
        // leaves an empty string.
        std::snprintf(block.media_catalog_number, sizeof block.media_catalog_number, "%s", sheet.mcn.c_str());
        block.lead_in = kCdLeadInSamples;
        block.is_cd = true;
        unsigned at = 0;
        for (const EmbeddedCueSheet::Track& track : sheet.tracks) {
            // at already counts the new track once AppendCueTrack returns, hence at - 1 for that
            // track from here on. The index array must be sized before the loop below fills it.
            if (!AppendCueTrack(at++, track.number, track.offset, track.isrc, track.preEmphasis) ||
                !FLAC__metadata_object_cuesheet_track_resize_indices(
                    cueSheet_, at - 1, static_cast<unsigned>(track.indexes.size()))) {
                error_ = "FLAC metadata unavailable";
                return false;
            }
            for (std::size_t i = 0; i < track.indexes.size(); ++i) {
                // Reached through block.tracks each time, since inserting a track can move the
                // array and a pointer kept from an earlier round would dangle.
                FLAC__StreamMetadata_CueSheet_Index& index = block.tracks[at - 1].indices[i];
                index.number = static_cast<FLAC__byte>(track.indexes[i].number);
                index.offset = track.indexes[i].offset;
            }
        }
        // The lead-out goes last and gets no indexes; its offset marks the end of the audio.
        if (!AppendCueTrack(at, kLeadOutTrack, sheet.leadOutOffset, {}, false)) {
            error_ = "FLAC metadata unavailable";
            return false;
        }
        const char* violation = nullptr;
        // Among other things this requires offsets in whole sectors of 588 samples; the lead-in of
        // 88200 samples is 150 of them.
        if (!FLAC__metadata_object_cuesheet_is_legal(cueSheet_, /*check_cd_da_subset=*/true, &violation)) {
            error_ = std::string("CUE sheet refused: ") + (violation != nullptr ? violation : "?");
            return false;
        }
        return true;
    }

    bool AppendCueTrack(unsigned at, int number, std::uint64_t offset, const std::string& isrc,
                        bool preEmphasis) {
        if (!FLAC__metadata_object_cuesheet_insert_blank_track(cueSheet_, at)) {
            return false;
        }
        FLAC__StreamMetadata_CueSheet_Track& track = cueSheet_->data.cue_sheet.tracks[at];
        track.number = static_cast<FLAC__byte>(number);
        track.offset = offset;
        // libFLAC's field has 13 bytes: the 12 characters of an ISRC and the closing zero.
        std::snprintf(track.isrc, sizeof track.isrc, "%s", isrc.c_str());
        track.type = 0; // audio
        track.pre_emphasis = preEmphasis ? 1 : 0;
        return true;
    }

    static constexpr int kLeadOutTrack = 170;
    FLAC__StreamMetadata* cueSheet_ = nullptr;
    FLAC__StreamMetadata* comments_ = nullptr;
    FLAC__StreamMetadata* picture_ = nullptr;
    FLAC__StreamMetadata* padding_ = nullptr;
    bool started_ = false;
    std::uint8_t pending_[4] = {};
    std::size_t pendingBytes_ = 0;
    // Left and right values in turn for one chunk; its size and the cap in Write must change
    // together.
    FLAC__int32 wide_[kChunkSamples * 2] = {};
};

} // namespace

void TrackTags::Add(std::string name, std::string value) {
    if (!value.empty()) {
        comments.emplace_back(std::move(name), std::move(value));
    }
}

std::array<std::uint8_t, 44> WaveHeader(std::uint32_t dataBytes) {
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36. One second of
    // audio, 176400 bytes, gives 176436. The caller must keep the sum within 32 bits, as
    // FinishHeader does.
    Le32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    Le32(h.data() + 16, 16);        // fmt chunk size
    Le16(h.data() + 20, 1);         // PCM
    Le16(h.data() + 22, 2);         // channels
    Le32(h.data() + 24, 44100);     // sample rate
    Le32(h.data() + 28, 44100 * 4); // byte rate
    Le16(h.data() + 32, 4);         // block align
    Le16(h.data() + 34, 16);        // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    Le32(h.data() + 40, dataBytes);
    return h;
}

namespace {

// Lets an Open function set the message and return its null writer in one statement; error may be
// null when the caller wants no message.
std::unique_ptr<TrackWriter> Refused(std::string* error, std::string why) {
    if (error != nullptr) {
        *error = std::move(why);
    }
    return nullptr;
}

File CreateFile(const std::filesystem::path& path, std::string* error) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        // Called only for the message; the empty File returned below is what tells the caller of
        // the failure.
        Refused(error, "cannot create " + path.string() + ": " + SystemReason(errno));
    }
    return file;
}

} // namespace

std::unique_ptr<TrackWriter> OpenFlacWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            std::uint64_t expectedSamples, std::string* error) {
    return OpenFlacWriter(path, tags, expectedSamples, kDefaultFlacLevel, error);
}

// Tags and length have no place in raw PCM; the parameters are there so that the function fits
// WriterFactory.
std::unique_ptr<TrackWriter> OpenRawWriter(const std::filesystem::path& path, const TrackTags& /*tags*/,
                                           std::uint64_t /*expectedSamples*/, std::string* error) {
    File file = CreateFile(path, error);
    if (!file) {
        return nullptr;
    }
    return std::make_unique<RawWriter>(std::move(file));
}

std::unique_ptr<TrackWriter> OpenWaveWriter(const std::filesystem::path& path, const TrackTags& /*tags*/,
                                            std::uint64_t /*expectedSamples*/, std::string* error) {
    File file = CreateFile(path, error);
    if (!file) {
        return nullptr;
    }
    auto writer = std::make_unique<WaveWriter>(std::move(file));
    if (!writer->Start()) {
        // The message is copied out before writer goes out of scope, which closes the file but
        // does not remove it from the folder.
        return Refused(error, "cannot write " + path.string() + ": " + writer->error());
    }
    return writer;
}

std::unique_ptr<TrackWriter> OpenFlacWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            std::uint64_t expectedSamples, int level, std::string* error) {
    // Checked before anything is created, so a bad level leaves no file behind and an existing one
    // is not truncated.
    if (level < 0 || level > kMaxFlacLevel) {
        if (error != nullptr) {
            *error = "FLAC level " + std::to_string(level) + " is out of range 0.." +
                     std::to_string(kMaxFlacLevel);
        }
        return nullptr;
    }
    auto writer = std::make_unique<FlacWriter>();
    if (!writer->Start(path, tags, expectedSamples, level)) {
        if (error != nullptr) {
            *error = writer->error();
        }
        return nullptr;
    }
    return writer;
}

} // namespace kv::tools::rip
