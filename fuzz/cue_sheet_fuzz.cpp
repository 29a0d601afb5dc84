// CUE sheets and their bin files: any sheet is parsed or refused, and a disc
// that comes back is consistent and reads at every track's edges.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "sim/cue_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::InputReader in(data, size);
    const auto& dir = kv::fuzz::ScratchDirectory();
    // Two bin files of input-chosen sizes (not always whole sectors), then the sheet.
    const std::size_t sizeA = in.U16() % 24000u;
    const std::size_t sizeB = in.U16() % 24000u;
    kv::fuzz::WriteFile(dir / "a.bin", std::string(sizeA, '\x11'));
    kv::fuzz::WriteFile(dir / "b.bin", std::string(sizeB, '\x22'));
    kv::fuzz::WriteFile(dir / "disc.cue", in.Rest());

    const auto parsed = kv::sim::ParseCueSheet(dir / "disc.cue");
    if (!parsed) {
        if (parsed.error.empty()) {
            __builtin_trap(); // a refusal always says why
        }
        return 0;
    }
    const kv::sim::Disc& disc = *parsed.value;
    if (!disc.Check().empty()) {
        __builtin_trap(); // a disc the parser accepts must be consistent
    }
    std::array<std::uint8_t, kv::sim::kSectorBytes> sector{};
    for (const auto& track : disc.tracks) {
        disc.content->ReadSector(track.start, sector);
        if (track.length > 0) {
            disc.content->ReadSector(track.End() - 1, sector);
        }
    }
    disc.content->ReadSector(disc.leadOut, sector);
    return 0;
}
