// Writes the PCM of one audio track of a virtual drive's disc, straight from
// the disc model: the reference the end-to-end tests compare rips with.
//   disc_dump SPEC TRACK OUTFILE
//   disc_dump SPEC lba:FIRST-LAST OUTFILE   (sectors by LBA, a pregap's too)
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/drive_spec.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: disc_dump SPEC TRACK OUTFILE\n");
        return 2;
    }
    auto drive = kv::sim::ParseDriveSpec(argv[1]);
    if (!drive) {
        std::fprintf(stderr, "disc_dump: %s\n", drive.error.c_str());
        return 2;
    }
    const auto disc = (*drive.value)->disc();
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    unsigned last = 0;
    if (std::sscanf(argv[2], "lba:%u-%u", &first, &last) == 2 && disc) {
        end = last + 1;
    } else {
        const int number = std::atoi(argv[2]);
        const kv::sim::Track* track = disc ? disc->TrackNumbered(number) : nullptr;
        if (track == nullptr || track->IsData()) {
            std::fprintf(stderr, "disc_dump: no audio track %d\n", number);
            return 2;
        }
        first = track->start;
        end = track->End();
    }
    std::ofstream out(argv[3], std::ios::binary);
    std::array<std::uint8_t, kv::sim::kSectorBytes> sector{};
    for (std::uint32_t lba = first; lba < end; ++lba) {
        if (!disc->content->ReadSector(lba, sector)) {
            return 1;
        }
        out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
    }
    return out ? 0 : 1;
}
