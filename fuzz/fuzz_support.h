// Helpers shared by the fuzz targets: a reader that cuts the input into
// fields (running dry yields zeros, never an overread), and one scratch
// folder per process for targets whose input has to be a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kv::fuzz {

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool Empty() const { return bytes_.empty(); }
    std::size_t Left() const { return bytes_.size(); }

    std::uint8_t Byte() {
        if (bytes_.empty()) {
            return 0;
        }
        const std::uint8_t value = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return value;
    }
    bool Flag() { return (Byte() & 1) != 0; }
    std::uint16_t U16() {
        const auto high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    std::uint32_t U32() {
        const std::uint32_t high = U16();
        return high << 16 | U16();
    }
    // Up to n bytes (fewer when the input runs out).
    std::span<const std::uint8_t> Bytes(std::size_t n) {
        const auto taken = bytes_.first(n < bytes_.size() ? n : bytes_.size());
        bytes_ = bytes_.subspan(taken.size());
        return taken;
    }
    // A text of a length the input picks (at most maxLength).
    std::string Text(std::size_t maxLength) {
        const auto taken = Bytes(Byte() % (maxLength + 1));
        return std::string(taken.begin(), taken.end());
    }
    // Everything left.
    std::string Rest() {
        const auto taken = Bytes(bytes_.size());
        return std::string(taken.begin(), taken.end());
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A fresh folder, removed at exit: in memory (/dev/shm) where there is one,
// since the targets that fuzz files write one or more every input and a
// durable write on a disk costs milliseconds; else the temporary folder.
inline const std::filesystem::path& ScratchDirectory() {
    static const std::filesystem::path directory = [] {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "kv-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDirectory(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return directory;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kv::fuzz
