// Audio sector reads: the dispatch, one routine per read command with its
// one-time preparation, read-type detection and the block-length restore.
// Each answers 1 (frames delivered) or 4 (deviceLastError tells why).
#pragma once
#include <cstdint>

#include "device/cd_handle.h"
#include "device/read_block.h"

namespace kv::device {

// Dispatches to the handle's read routine.
std::int32_t ReadCDAudioLBA(CdHandle handle, ReadBlock& block);

std::int32_t ReadCDAudioLBA_ATAPI(CdHandle handle, ReadBlock& block);  // READ CD 0xBE
std::int32_t ReadCDAudioLBA_D4(CdHandle handle, ReadBlock& block);     // vendor 0xD4
std::int32_t ReadCDAudioLBA_D8(CdHandle handle, ReadBlock& block);     // vendor 0xD8
std::int32_t ReadCDAudioLBA_READ10(CdHandle handle, ReadBlock& block); // READ(10)
// Detection: tries the read types with test reads, keeps the first that works.
std::int32_t ReadCDAudioLBA_ANY(CdHandle handle, ReadBlock& block);

// One read through the handle's routine over a 0xAA fill: a success that
// leaves 8 consecutive 0xAAAAAAAA words counts as failed.
std::int32_t TestReadCDAudio(CdHandle handle, ReadBlock& block);

// MODE SELECT preparations and the restore to 2048-byte blocks.
std::int32_t PrepareRead10(CdHandle handle);
std::int32_t PrepareRead10_2(CdHandle handle);
std::int32_t PrepareReadD4_1(CdHandle handle);
std::int32_t RestoreBlockLength(CdHandle handle);

} // namespace kv::device
