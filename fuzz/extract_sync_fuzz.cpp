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

// The disc's audio: noise that never repeats within a track, so that a tail
// has one place to match; input-chosen stretches of it are silence.
std::uint8_t AudioByte(std::int64_t position, std::int64_t silenceFrom, std::int64_t silenceTo) {
    if (position < 0 || (position >= silenceFrom && position < silenceTo)) {
        return 0;
    }
    auto x = static_cast<std::uint64_t>(position / 4) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x >> (8 * (position % 4)));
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
            return extract::kReadFailure;
        }
        // Displacement in samples: small either way, now and then large.
        std::int64_t samples = static_cast<std::int8_t>(in.Byte());
        if ((how & 0x80) != 0) {
            samples *= 37;
        }
        const std::int64_t origin = std::int64_t{block.startFrame} * device::kFrameBytes + samples * 4;
        // As the device layer answers: every sector asked for, or a failure.
        const std::int64_t length = std::clamp<std::int64_t>(
            std::int64_t{block.numFrames} * device::kFrameBytes, 0, block.bufferSize);
        for (std::int64_t i = 0; i < length; ++i) {
            block.data()[i] = AudioByte(origin + i, silenceFrom, silenceTo);
        }
        if ((how & 0x20) != 0 && length > 0) {
            block.data()[in.U16() % length] ^= 0x5A; // a damaged sample
        }
        block.dataOffset = 0;
        block.bytesRead = static_cast<std::int32_t>(length);
        block.status = 1;
        return extract::kReadSuccess;
    };

    auto block = device::AllocateReadBlock(framesPerRead);
    auto overlap = device::AllocateReadBlock(framesPerRead);
    std::int32_t c = first;
    for (int attempts = 0; c < end && attempts < 64;) {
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
            if (outcome == extract::SyncOutcome::NoMatch && error != extract::kErrorNoOverlap) {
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
