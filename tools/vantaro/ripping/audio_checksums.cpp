#include "tools/vantaro/ripping/audio_checksums.h"

#include <immintrin.h>
#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace kv::tools::rip {

// The sums read each stereo sample as one 32-bit word straight from the bytes.
static_assert(std::endian::native == std::endian::little);

std::string HexChecksum(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string HexChecksumUpper(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

namespace {

// ISA-L's wide-vector CRC returns with the upper halves of the vector
// registers dirty (no vzeroupper); every SSE instruction after it, such as
// the AccurateRip loop's, then pays a transition penalty: three times that
// loop's cost.
__attribute__((target("avx"))) void ClearUpperVectorState() {
    _mm256_zeroupper();
}

const bool kHasAvx = __builtin_cpu_supports("avx") != 0;

} // namespace

void Crc32::Update(std::span<const std::uint8_t> bytes) {
    // ISA-L's carry-less-multiply CRC: the zlib/gzip CRC32, chained the same
    // way, at about nine times zlib's speed (it was the rip's largest cost
    // in user space).
    if (!bytes.empty()) {
        crc_ = crc32_gzip_refl(crc_, bytes.data(), bytes.size());
        if (kHasAvx) {
            ClearUpperVectorState();
        }
    }
}

AccurateRipRange CountedPositions(std::uint64_t totalSamples, bool firstTrack, bool lastTrack) {
    AccurateRipRange range;
    range.first = firstTrack ? kAccurateRipEdgeSamples : 1;
    range.last = lastTrack
                     ? (totalSamples > kAccurateRipEdgeSamples ? totalSamples - kAccurateRipEdgeSamples : 0)
                     : totalSamples;
    return range;
}

AccurateRipChecksum::AccurateRipChecksum(std::uint64_t totalSamples, bool firstTrack, bool lastTrack) {
    const AccurateRipRange range = CountedPositions(totalSamples, firstTrack, lastTrack);
    from_ = range.first;
    to_ = range.last;
}

void AccurateRipChecksum::Update(std::span<const std::uint8_t> bytes) {
    if (partialBytes_ > 0) {
        const std::size_t take = std::min<std::size_t>(kBytesPerSample - partialBytes_, bytes.size());
        std::memcpy(partial_ + partialBytes_, bytes.data(), take);
        partialBytes_ += static_cast<std::uint32_t>(take);
        bytes = bytes.subspan(take);
        if (partialBytes_ < kBytesPerSample) {
            return;
        }
        Samples(partial_, 1);
        partialBytes_ = 0;
    }
    const std::uint64_t whole = bytes.size() / kBytesPerSample;
    Samples(bytes.data(), whole);
    const std::size_t rest = bytes.size() - whole * kBytesPerSample;
    std::memcpy(partial_, bytes.data() + whole * kBytesPerSample, rest);
    partialBytes_ = static_cast<std::uint32_t>(rest);
}

// Positions position_+1 .. position_+count; only those in [from_, to_] count.
void AccurateRipChecksum::Samples(const std::uint8_t* data, std::uint64_t count) {
    const std::uint64_t first = position_ + 1;
    const std::uint64_t last = position_ + count;
    position_ = last;
    const std::uint64_t begin = std::max(first, from_);
    const std::uint64_t end = std::min(last, to_);
    if (begin > end) {
        return;
    }
    const std::uint8_t* p = data + (begin - first) * kBytesPerSample;
    std::uint32_t low = low_;
    std::uint32_t high = high_;
    // The weight fits 32 bits for any audio a disc holds; the product is
    // 32 x 32 -> 64, which vectorises.
    auto weight = static_cast<std::uint32_t>(begin);
    const std::uint64_t n = end - begin + 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t sample;
        std::memcpy(&sample, p + i * kBytesPerSample, sizeof sample);
        const std::uint64_t product = std::uint64_t{sample} * weight++;
        low += static_cast<std::uint32_t>(product);
        high += static_cast<std::uint32_t>(product >> 32);
    }
    low_ = low;
    high_ = high;
}

} // namespace kv::tools::rip
