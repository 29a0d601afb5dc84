// Output files of the grabs: a WAVE file (RIFF, PCM 44.1 kHz, 16-bit, stereo,
// 46-byte header with an 18-byte format record) and a headerless raw file.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/files.h"

namespace kv::extract {

// The header before the samples, all integers little-endian. Fields are byte
// arrays so that the layout has no padding whatever the alignment.
struct WaveHeader {
    std::array<std::uint8_t, 4> riffId;        // "RIFF"
    std::array<std::uint8_t, 4> riffSize;      // file length - 8
    std::array<std::uint8_t, 4> waveId;        // "WAVE"
    std::array<std::uint8_t, 4> fmtId;         // "fmt "
    std::array<std::uint8_t, 4> fmtSize;       // 18
    std::array<std::uint8_t, 2> formatTag;     // 1, PCM
    std::array<std::uint8_t, 2> channels;      // 2
    std::array<std::uint8_t, 4> sampleRate;    // 44100
    std::array<std::uint8_t, 4> byteRate;      // 176400
    std::array<std::uint8_t, 2> blockAlign;    // 4
    std::array<std::uint8_t, 2> bitsPerSample; // 16
    std::array<std::uint8_t, 2> extraSize;     // 0: no format extension
    std::array<std::uint8_t, 4> dataId;        // "data"
    std::array<std::uint8_t, 4> dataSize;
};
static_assert(sizeof(WaveHeader) == 46);

// The header of a file holding dataBytes bytes of samples.
WaveHeader MakeWaveHeader(std::uint32_t dataBytes);

// Writes the samples of one grab. Open() writes the header with zero sizes
// for a WAVE file; Finish() fills the sizes in and closes the file.
class GrabFileWriter {
public:
    enum class Kind { Wave, Raw };
    // nullptr when the file cannot be created or the header not written.
    static std::unique_ptr<GrabFileWriter> Open(platform::Files& files, std::string_view path, Kind kind);

    bool Write(std::span<const std::uint8_t> bytes);
    bool WriteSilence(std::uint32_t bytes);
    // Writes the chunk sizes (WAVE) and closes the file; false on a failure.
    bool Finish();
    std::uint32_t dataBytes() const { return dataBytes_; }

private:
    GrabFileWriter(std::unique_ptr<platform::File> file, Kind kind);
    std::unique_ptr<platform::File> file_;
    Kind kind_;
    std::uint32_t dataBytes_ = 0;
};

} // namespace kv::extract
