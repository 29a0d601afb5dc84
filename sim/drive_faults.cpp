// The seeded faults a drive plays: failed transports, unreadable sectors,
// jitter and wrong data. One seed makes every run the same.
#include <algorithm>

#include "sim/virtual_drive_impl.h"

namespace kv::sim {

std::uint32_t VirtualDrive::Impl::TakeTransportFault() {
    std::uint32_t transportError = 0;
    if (failNext > 0) {
        --failNext;
        transportError = failNextError;
    }
    for (auto& [remaining, error] : failAfter) {
        if (remaining-- == 0 && transportError == 0) {
            transportError = error;
        }
    }
    std::erase_if(failAfter, [](const auto& entry) { return entry.first < 0; });
    return transportError;
}

// The draws of one medium read come from the seed and the request alone: its
// first sector, its length and how many times that request was read before.
// Reads in between (a spin-up that took one read more on the real clock, an
// earlier track) change nothing, so one seed replays a rip exactly.
VirtualDrive::Impl::RequestDraws VirtualDrive::Impl::DrawsFor(std::uint32_t lba, std::uint32_t count) {
    const std::uint64_t request = std::uint64_t{lba} << 32 | count;
    const std::uint64_t attempt = requestReads[request]++;
    const std::uint64_t key = Mix(request, attempt, 0x72657175);
    return {Mix(faults.seed, key, 0x6a6974), Mix(faults.seed, key, 0x72656164)};
}

// Every medium read that touches an unreadable sector counts one attempt for
// each; the first sector still failing ends the read.
std::optional<std::uint32_t> VirtualDrive::Impl::FailingSector(std::uint32_t lba, std::uint32_t count) {
    std::optional<std::uint32_t> failing;
    for (const SectorRange& bad : faults.bad) {
        for (std::uint32_t s = std::max(bad.first, lba); s <= bad.last && s < lba + count; ++s) {
            const int attempts = ++badAttempts[s];
            if ((faults.badRetries < 0 || attempts <= faults.badRetries) && (!failing || s < *failing)) {
                failing = s;
            }
        }
    }
    return failing;
}

// Every medium read counts one read of each wrong-data sector it asks for;
// past faults.wrongReads of them the sector reads right.
void VirtualDrive::Impl::CountWrongReads(std::uint32_t lba, std::uint32_t count) {
    for (const SectorRange& wrong : faults.wrongData) {
        for (std::uint32_t s = std::max(wrong.first, lba); s <= wrong.last && s < lba + count; ++s) {
            ++wrongAttempts[s];
        }
    }
}

bool VirtualDrive::Impl::ReadsWrong(std::uint32_t lba) const {
    const bool listed = std::any_of(faults.wrongData.begin(), faults.wrongData.end(),
                                    [lba](const SectorRange& r) { return r.Contains(lba); });
    const auto reads = wrongAttempts.find(lba);
    const bool pastFault =
        faults.wrongReads >= 0 && reads != wrongAttempts.end() && reads->second > faults.wrongReads;
    return listed && !pastFault;
}

// Stereo samples by which a medium read of audio lands off its address.
int VirtualDrive::Impl::JitterDisplacement(std::uint32_t lba, bool allAudio, std::uint64_t draw) const {
    const bool anchored =
        faults.jitterAnchored && std::any_of(disc->tracks.begin(), disc->tracks.end(),
                                             [lba](const Track& t) { return t.start == lba; });
    if (!allAudio || faults.jitterSamples <= 0 || anchored) {
        return 0;
    }
    const auto span = static_cast<std::uint64_t>(faults.jitterSamples) * 2 + 1;
    return static_cast<int>(draw % span) - faults.jitterSamples;
}

void VirtualDrive::Impl::SpoilWrongData(std::uint32_t lba, std::uint64_t readNonce,
                                        std::span<std::uint8_t, kSectorBytes> sector) const {
    if (!ReadsWrong(lba)) {
        return;
    }
    // Wrong bytes, different on every medium read, as a marginal disc gives them.
    for (std::uint32_t i = 0; i < kSectorBytes; i += 8) {
        const std::uint64_t noise = Mix(readNonce, std::uint64_t{lba} << 12 | i, 0x77726f6e);
        for (int b = 0; b < 8; ++b) {
            sector[i + static_cast<std::uint32_t>(b)] ^= static_cast<std::uint8_t>((noise >> (b * 8)) | 1);
        }
    }
}

} // namespace kv::sim
