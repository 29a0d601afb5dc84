/*
 * Turns PCM bytes into 16-bit samples in a buffer that each call clears and fills again, carrying
 * up to three bytes of an unfinished stereo pair over to the next call, so that left and right go
 * out together.
 */
#include "tools/vantaro/ripping/pcm_samples.h"

#include <algorithm>
#include <cstring>

namespace kv::tools::rip {
namespace {

std::int16_t Le16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

} // namespace

std::span<const std::int16_t> SampleAssembler::Feed(std::span<const std::uint8_t> bytes) {
    samples_.clear();
    // An empty span may have no storage, which memcpy must not be given.
    if (bytes.empty()) {
        return samples_;
    }
    samples_.reserve((pendingBytes_ + bytes.size()) / 2);
    if (pendingBytes_ > 0) {
        // With 3 bytes held and 6 arriving, 1 completes the held pair, the next 4 make a whole one
        // and the last is held.
        const std::size_t take = std::min(4 - pendingBytes_, bytes.size());
        std::memcpy(pending_ + pendingBytes_, bytes.data(), take);
        pendingBytes_ += take;
        bytes = bytes.subspan(take);
        if (pendingBytes_ < 4) {
            return samples_;
        }
        samples_.push_back(Le16(pending_));
        samples_.push_back(Le16(pending_ + 2));
        pendingBytes_ = 0;
    }
    const std::size_t whole = bytes.size() / 4 * 4;
    for (std::size_t at = 0; at < whole; at += 2) {
        samples_.push_back(Le16(bytes.data() + at));
    }
    pendingBytes_ = bytes.size() - whole;
    if (pendingBytes_ > 0) {
        std::memcpy(pending_, bytes.data() + whole, pendingBytes_);
    }
    return samples_;
}

} // namespace kv::tools::rip
