// Audio, files and peer tools for the encoder tests.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip::testing {

// So many samples of a tone per channel (left at hertz, right at 1.5 x),
// at an amplitude of full scale.
inline std::vector<std::uint8_t> ToneAudio(double hertz, double amplitude, std::size_t samples) {
    std::vector<std::uint8_t> bytes;
    // A frame is four bytes: a 16-bit left sample, then a 16-bit right one, so bytes / 4 gives
    // samples per channel.
    bytes.reserve(samples * 4);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        for (const double f : {hertz, hertz * 1.5}) {
            // Scaling by 32767 and not 32768 keeps an amplitude of 1.0 inside int16_t on both
            // sides.
            const auto value =
                static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * f * t)));
            bytes.push_back(static_cast<std::uint8_t>(value));
            // Low byte first. The unsigned cast keeps the shift free of sign bits: -2 is 0xFFFE
            // and goes out as FE FF.
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
        }
    }
    return bytes;
}

inline std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    std::vector<std::int16_t> samples;
    // An odd last byte is dropped, and a start at or past the end gives no samples.
    for (std::size_t at = from; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8));
    }
    return samples;
}

inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as no bytes, so callers see an empty vector and no error.
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteWave(const std::filesystem::path& path, const std::vector<std::uint8_t>& pcm) {
    const auto header = WaveHeader(static_cast<std::uint32_t>(pcm.size()));
    std::vector<std::uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), pcm.begin(), pcm.end());
    WriteAll(path, file);
}

// What a command printed on stdout (and stderr, with 2>&1 in it).
inline std::string Output(const std::string& command) {
    std::string out;
    // A pipe that cannot be opened gives an empty string. The exit status is dropped, so callers
    // judge a command by its output or the file it wrote.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return out;
}

// Feeds a writer in blocks of these sizes, round and round, then finishes.
inline bool WriteInBlocks(TrackWriter& writer, const std::vector<std::uint8_t>& pcm,
                          std::initializer_list<std::size_t> sizes) {
    std::size_t at = 0;
    while (at < pcm.size()) {
        for (const std::size_t size : sizes) {
            // The last blocks are cut to what is left. With sizes {7001, 1, 3, 61152, 2} and
            // 353292 bytes, the sixth round has 12497 left: it writes 7001, 1, 3 and 5492, then an
            // empty block. At least one size must be above zero, or the loop never ends.
            const std::size_t take = std::min(size, pcm.size() - at);
            if (!writer.Write(std::span(pcm).subspan(at, take))) {
                return false;
            }
            at += take;
        }
    }
    return writer.Finish();
}

// A fresh folder per test, removed after it.
class TempFolder {
public:
    // The process id keeps test programs running side by side apart, the counter keeps folders
    // within one program apart.
    TempFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("kv_encode_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    // The destructor deletes the whole tree, so a copy would remove the folder under its twin.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

} // namespace kv::tools::rip::testing
