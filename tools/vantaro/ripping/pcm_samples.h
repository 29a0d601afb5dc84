// Whole stereo samples out of PCM bytes (16-bit, little-endian, left then
// right) that arrive in blocks of any split: a sample cut between two
// blocks is held until its last byte comes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::tools::rip {

class SampleAssembler {
public:
    // The whole samples completed by these bytes, interleaved (left, right,
    // left, ...). The span is valid until the next call.
    std::span<const std::int16_t> Feed(std::span<const std::uint8_t> bytes);
    // Bytes of a sample still waiting for the rest (0..3).
    std::size_t pendingBytes() const { return pendingBytes_; }

private:
    std::uint8_t pending_[4] = {};
    std::size_t pendingBytes_ = 0;
    std::vector<std::int16_t> samples_;
};

} // namespace kv::tools::rip
