// The process-wide table of 16 open drives. A CdHandle names slot i as i + 1;
// 0 is never a handle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/read_block.h"

namespace kv::device {

using CdHandle = std::int32_t;
inline constexpr CdHandle kNoHandle = 0;
inline constexpr int kHandleSlots = 16;

// How a handle reads audio: the byte of a handle request and of its record.
// The component's ReadTypeConstants carry the same numbers (the core checks
// they agree), but the device layer sits below the interface and owns its own.
namespace readtype {
inline constexpr std::uint8_t kAny = 0; // detect on the first read
inline constexpr std::uint8_t kAtapi1 = 1;
inline constexpr std::uint8_t kAtapi2 = 2;
inline constexpr std::uint8_t kRead6 = 3;
inline constexpr std::uint8_t kRead10 = 4;
inline constexpr std::uint8_t kReadD8 = 5;
inline constexpr std::uint8_t kReadD4 = 6;
inline constexpr std::uint8_t kReadD4_1 = 7;
inline constexpr std::uint8_t kRead10_2 = 8;
} // namespace readtype

// The request from which a handle is made, 12 bytes.
struct HandleRequest {
    std::uint8_t requestSize; // 12; at least 12
    std::uint8_t requestTag;  // 1
    std::uint8_t adapter;
    std::uint8_t target;
    std::uint8_t lun;
    std::uint8_t readType; // a readtype:: value
    std::uint8_t unused[4];
    std::uint8_t overlapFrames;
    std::uint8_t jitterFrames;
};
static_assert(sizeof(HandleRequest) == 12);
static_assert(offsetof(HandleRequest, readType) == 5);
static_assert(offsetof(HandleRequest, overlapFrames) == 10);
static_assert(offsetof(HandleRequest, jitterFrames) == 11);

inline constexpr std::uint8_t kHandleRequestSize = 12;
inline constexpr std::uint8_t kHandleRequestTag = 1;

using ReadRoutine = std::int32_t (*)(CdHandle handle, ReadBlock& block);
using RestoreRoutine = std::int32_t (*)(CdHandle handle);

struct CdHandleRecord {
    std::uint8_t adapter;
    std::uint8_t target;
    std::uint8_t lun;
    std::uint8_t readType; // 0 until a read type has been found
    std::int32_t inUse;
    std::int32_t tocMsf;
    std::int32_t readPrepared;
    ReadRoutine readRoutine;
    RestoreRoutine restoreRoutine; // nullptr when none
    std::int32_t overlapFrames;
    std::int32_t jitterFrames;
};

// SetHandleParameter codes.
inline constexpr std::uint8_t kParamSpeed = 0x20;
inline constexpr std::uint8_t kParamTocMsf = 0x24;
inline constexpr std::uint8_t kParamJitterFrames = 0x25;
inline constexpr std::uint8_t kParamOverlapFrames = 0x26;

// The new handle, or 0 with deviceLastError -13, -14, -12, -10 or -8.
CdHandle OpenCdHandle(const HandleRequest* request);
// 1 when a handle was closed (after its restore routine ran), 0 otherwise.
std::int32_t CloseCdHandle(CdHandle handle);
// 0x20 speed in kB/s (sends SET CD SPEED), 0x24 tocMsf, 0x25 jitterFrames,
// 0x26 overlapFrames; 1 or 0.
std::int32_t SetHandleParameter(CdHandle handle, std::uint8_t code, std::int32_t value);

// The open slot of a handle, or nullptr. Does not record an error.
CdHandleRecord* FindHandle(CdHandle handle);
// The open slot of a handle, or nullptr after recording -7.
CdHandleRecord* CheckHandle(CdHandle handle);

// The read routine that serves a read type (detection for 0 and above 8).
ReadRoutine ReadRoutineFor(std::uint8_t readType);

} // namespace kv::device
