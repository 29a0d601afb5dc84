// The synchronised read over a drive that lands anywhere: each read is
// displaced by an input-chosen number of samples, may come back with a
// damaged byte, or fail, and blocks, overlap and jitter sectors are of any
// size. Whatever the drive does, the valid audio of a block stays inside it
// and a read that succeeds continues the stream where it was asked to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/read_block.h"
#include "extract/overlap.h"
#include "fuzz/fuzz_support.h"

namespace {

// The disc's audio: noise that never repeats within reach of a read (a
// tail has one place to match), as one table that reads copy from.
constexpr std::int64_t kAudioBytes = std::int64_t{1000} * kv::device::kFrameBytes;

const std::uint8_t* Audio() {
    static const auto* table = [] {
        auto* bytes = new std::uint8_t[kAudioBytes];
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::int64_t i = 0; i < kAudioBytes; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bytes[i] = static_cast<std::uint8_t>(x);
        }
        return bytes;
    }();
    return table;
}

// Copies the audio at [origin, origin + length) (silence before the disc,
// beyond the table and in [silenceFrom, silenceTo)).
void CopyAudio(std::uint8_t* out, std::int64_t origin, std::int64_t length, std::int64_t silenceFrom,
               std::int64_t silenceTo) {
    std::memset(out, 0, static_cast<std::size_t>(length));
    const std::int64_t from = std::max<std::int64_t>(origin, 0);
    const std::int64_t to = std::min(origin + length, kAudioBytes);
    if (from < to) {
        std::memcpy(out + (from - origin), Audio() + from, static_cast<std::size_t>(to - from));
    }
    const std::int64_t quietFrom = std::max(silenceFrom, origin);
    const std::int64_t quietTo = std::min(silenceTo, origin + length);
    if (quietFrom < quietTo) {
        std::memset(out + (quietFrom - origin), 0, static_cast<std::size_t>(quietTo - quietFrom));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kv;
    fuzz::InputReader in(data, size);
    const std::int32_t framesPerRead = in.Byte() % 27 + 1;
    const std::uint8_t o = in.Byte() % 8;
    const std::uint8_t j = in.Byte() % 8;
    const std::int32_t first = in.U16() % 400;
    const std::int32_t end = first + in.U16() % 300;
    const bool readPastEnd = in.Flag();
    const std::int64_t silenceFrom = std::int64_t{in.U16() % 400} * device::kFrameBytes;
    const std::int64_t silenceTo = silenceFrom + std::int64_t{in.U16() % 64} * device::kFrameBytes;

    const extract::BlockRead read = [&](device::ReadBlock& block) {
        const std::uint8_t how = in.Byte();
        if (how == 0xFF) {
            return device::kResultFailed;
        }
        // Displacement in samples: small either way, now and then large.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): the byte is a signed displacement
        std::int64_t samples = static_cast<std::int8_t>(in.Byte());
        if ((how & 0x80) != 0) {
            samples *= 37;
        }
        const std::int64_t origin = std::int64_t{block.startFrame} * device::kFrameBytes + samples * 4;
        // As the device layer answers: every sector asked for, or a failure.
        const std::int64_t length = std::clamp<std::int64_t>(
            std::int64_t{block.numFrames} * device::kFrameBytes, 0, block.bufferSize);
        CopyAudio(block.data(), origin, length, silenceFrom, silenceTo);
        if ((how & 0x20) != 0 && length > 0) {
            block.data()[in.U16() % length] ^= 0x5A; // a damaged sample
        }
        block.dataOffset = 0;
        block.bytesRead = static_cast<std::int32_t>(length);
        block.status = 1;
        return device::kResultOk;
    };

    auto block = device::AllocateReadBlock(framesPerRead);
    auto overlap = device::AllocateReadBlock(framesPerRead);
    std::int32_t c = first;
    // At most 64 failures in a row, and 64 synchronised reads in all: a
    // stream of failures between successes would run to thousands.
    for (int attempts = 0, reads = 0; c < end && attempts < 64 && reads < 64; ++reads) {
        block->startFrame = c;
        block->numFrames = std::min(framesPerRead, end - c);
        block->bytesRead = 0;
        block->dataOffset = 0;
        std::int32_t error = 0;
        const auto outcome = extract::ReadSynchronised(
            read, {o, j, static_cast<std::uint32_t>(end), readPastEnd}, *block, *overlap, error);
        for (const auto* b : {block.get(), overlap.get()}) {
            if (b->bytesRead < 0 || b->dataOffset < 0 ||
                std::int64_t{b->dataOffset} + b->bytesRead > b->bufferSize) {
                __builtin_trap(); // valid bytes inside the buffer
            }
        }
        if (outcome != extract::SyncOutcome::Read) {
            if (outcome == extract::SyncOutcome::NoMatch && error != device::deverr::kNoSyncMatch) {
                __builtin_trap();
            }
            ++attempts;
            continue;
        }
        if (block->startFrame != c || block->numFrames <= 0 || block->numFrames > end - c + 1 ||
            block->bytesRead != block->numFrames * device::kFrameBytes) {
            __builtin_trap(); // a read continues the stream with whole sectors
        }
        (void)extract::IsSilentBlock(*block);
        c += block->numFrames;
        attempts = 0;
    }
    return 0;
}
