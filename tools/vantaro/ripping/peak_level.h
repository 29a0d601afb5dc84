// A track's peak level: the largest magnitude of its 16-bit samples (either
// channel), fed in pieces of any size, as dBFS for the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::tools::rip {

class PeakLevel {
public:
    // Little-endian 16-bit samples; a piece may end inside a sample, whose
    // other byte then comes first in the next piece.
    void Update(std::span<const std::uint8_t> bytes);
    // 0..32768: -32768 counts as 32768, the full scale.
    int peak() const { return peak_; }
    // "-0.00", "-6.02"; "-inf" for a silent track.
    std::string DbfsText() const;

private:
    int peak_ = 0;
    std::uint8_t low_ = 0;
    bool halfSample_ = false;
};

} // namespace kv::tools::rip
