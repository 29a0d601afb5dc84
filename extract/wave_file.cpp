/*
 * Builds the 46-byte PCM WAVE header and streams one grab's samples to an exclusively created
 * file. Open puts a header with zero sizes in front for a WAVE file; a raw file starts directly
 * with samples. Write and WriteSilence then append and advance one shared byte count, from which
 * Finish patches the two size fields. Finish must come last, since it releases the file.
 */
#include "extract/wave_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cd_sector.h"

namespace kv::extract {

namespace {

// The [5] bound admits only four-character literals plus their terminator, which is dropped; hence
// the trailing space in "fmt ".
std::array<std::uint8_t, 4> Id(const char (&text)[5]) {
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
            static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

// Shifting makes the byte order independent of the host: 44100 (0xAC44) becomes 44 AC 00 00.
std::array<std::uint8_t, 4> Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::array<std::uint8_t, 2> Le16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

constexpr std::uint32_t kHeaderAfterRiffSize = sizeof(WaveHeader) - 8; // 38
constexpr std::uint64_t kRiffSizeOffset = offsetof(WaveHeader, riffSize);
constexpr std::uint64_t kDataSizeOffset = offsetof(WaveHeader, dataSize);

} // namespace

WaveHeader MakeWaveHeader(std::uint32_t dataBytes) {
    WaveHeader header{};
    header.riffId = Id("RIFF");
    header.riffSize = Le32(dataBytes + kHeaderAfterRiffSize);
    header.waveId = Id("WAVE");
    header.fmtId = Id("fmt ");
    header.fmtSize = Le32(18);
    header.formatTag = Le16(1);
    header.channels = Le16(2);
    header.sampleRate = Le32(44100);
    header.byteRate = Le32(176400);
    header.blockAlign = Le16(4);
    header.bitsPerSample = Le16(16);
    header.extraSize = Le16(0);
    header.dataId = Id("data");
    header.dataSize = Le32(dataBytes);
    return header;
}

GrabFileWriter::GrabFileWriter(std::unique_ptr<platform::File> file, Kind kind)
    : file_(std::move(file)), kind_(kind) {}

std::unique_ptr<GrabFileWriter> GrabFileWriter::Open(platform::Files& files, std::string_view path,
                                                     Kind kind) {
    std::unique_ptr<platform::File> file = files.Create(path, platform::FileShare::Exclusive);
    if (!file) {
        return nullptr;
    }
    if (kind == Kind::Wave) {
        // Sizes are filled in when the grab finishes.
        WaveHeader header = MakeWaveHeader(0);
        // MakeWaveHeader(0) yields 38 here, so it is cleared to keep both sizes zero until Finish.
        header.riffSize = Le32(0);
        if (!file->Write({reinterpret_cast<const std::uint8_t*>(&header), sizeof header})) {
            return nullptr;
        }
    }
    return std::unique_ptr<GrabFileWriter>(new GrabFileWriter(std::move(file), kind));
}

bool GrabFileWriter::Write(std::span<const std::uint8_t> bytes) {
    if (!file_ || !file_->Write(bytes)) {
        return false;
    }
    // Counted only after a successful write; the header bypasses this method and so stays out of
    // the data size.
    dataBytes_ += static_cast<std::uint32_t>(bytes.size());
    return true;
}

bool GrabFileWriter::WriteSilence(std::uint32_t bytes) {
    static constexpr std::size_t kChunk = 26 * std::size_t{platform::kSectorBytes};
    static const std::vector<std::uint8_t> zeros(kChunk, 0);
    while (bytes > 0) {
        const std::size_t now = std::min<std::size_t>(bytes, kChunk);
        if (!Write({zeros.data(), now})) {
            return false;
        }
        bytes -= static_cast<std::uint32_t>(now);
    }
    return true;
}

bool GrabFileWriter::Finish() {
    if (!file_) {
        return false;
    }
    bool ok = true;
    if (kind_ == Kind::Wave) {
        const std::array<std::uint8_t, 4> riffSize = Le32(dataBytes_ + kHeaderAfterRiffSize);
        const std::array<std::uint8_t, 4> dataSize = Le32(dataBytes_);
        ok = file_->Seek(kDataSizeOffset) && file_->Write(dataSize);
        // Putting ok last means this size is still attempted after the first patch fails, while a
        // failed seek skips its own write.
        ok = file_->Seek(kRiffSizeOffset) && file_->Write(riffSize) && ok;
    }
    ok = file_->Flush() && ok;
    // From here on, Write and a second Finish return false.
    file_.reset();
    return ok;
}

} // namespace kv::extract
