// One audio read request and its result: a 24-byte header followed by the
// frames in the same allocation. The valid audio is bytesRead bytes from
// data() + dataOffset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/cd_sector.h"

namespace kv::device {

// A frame, in the device layer's word, is one sector.
inline constexpr std::int32_t kFrameBytes = platform::kSectorBytes;

struct ReadBlockHeader {
    std::int32_t startFrame; // bits 0-23 reach the command block
    std::int32_t numFrames;  // bits 0-7 reach the command block
    std::int32_t bufferSize; // bytes available in data
    std::int32_t bytesRead;
    std::int32_t status; // 1 after a successful read
    std::int32_t dataOffset;
};
static_assert(sizeof(ReadBlockHeader) == 24);

// Header and data in one zeroed allocation, as the readers expect.
struct ReadBlock : ReadBlockHeader {
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this) + sizeof(ReadBlockHeader); }
    const std::uint8_t* data() const {
        return reinterpret_cast<const std::uint8_t*>(this) + sizeof(ReadBlockHeader);
    }
};
static_assert(sizeof(ReadBlock) == 24);

struct ReadBlockDeleter {
    void operator()(ReadBlock* block) const { std::free(block); }
};
using ReadBlockPtr = std::unique_ptr<ReadBlock, ReadBlockDeleter>;

// Allocates a zeroed block with room for the given number of frames.
inline ReadBlockPtr AllocateReadBlock(std::int32_t frames) {
    const std::size_t dataBytes = static_cast<std::size_t>(frames) * kFrameBytes;
    void* memory = std::calloc(1, sizeof(ReadBlockHeader) + dataBytes);
    auto* block = static_cast<ReadBlock*>(memory);
    if (block != nullptr) {
        block->bufferSize = static_cast<std::int32_t>(dataBytes);
    }
    return ReadBlockPtr(block);
}

} // namespace kv::device
