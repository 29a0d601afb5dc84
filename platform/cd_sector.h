// The compact disc's audio sector, in the figures every layer counts it by:
// 2352 bytes, 588 stereo samples of 16 bits, 75 sectors a second of audio.
// One definition here; a layer that wants them in its own type or word (the
// device layer's frames, the disc model's unsigned counts) takes them from
// these.
#pragma once
#include <cstdint>

namespace kv::platform {

inline constexpr std::int32_t kSectorBytes = 2352;
inline constexpr std::int32_t kSamplesPerSector = 588;
inline constexpr std::int32_t kSectorsPerSecond = 75;
static_assert(kSectorBytes == kSamplesPerSector * 4, "a stereo sample of 16 bits is 4 bytes");

} // namespace kv::platform
