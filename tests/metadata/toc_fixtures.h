// Tables of contents with MSF addresses, as a drive answers READ TOC with the
// MSF bit set, built from frame offsets (frames from 00:00:00, LBA + 150).
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "device/toc_record.h"
#include "metadata/disc_id.h"

namespace kv::metadata::testing {

inline void SetMsf(device::TocEntry& entry, int frames) {
    entry.address = {0, static_cast<std::uint8_t>(frames / 4500), static_cast<std::uint8_t>(frames / 75 % 60),
                     static_cast<std::uint8_t>(frames % 75)};
}

inline device::TocRecord MsfToc(int firstTrack, const std::vector<int>& offsets, int leadOut,
                                const std::set<int>& dataTracks = {}) {
    device::TocRecord toc{};
    const int count = static_cast<int>(offsets.size());
    const int length = 2 + 8 * (count + 1);
    toc.dataLength = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    toc.firstTrack = static_cast<std::uint8_t>(firstTrack);
    toc.lastTrack = static_cast<std::uint8_t>(firstTrack + count - 1);
    for (int k = 0; k <= count; ++k) {
        device::TocEntry& e = toc.entries[static_cast<std::size_t>(k)];
        const int number = k < count ? firstTrack + k : device::kLeadOutTrack;
        e.trackNumber = static_cast<std::uint8_t>(number);
        e.adrControl = static_cast<std::uint8_t>(0x10 | (dataTracks.contains(number) ? 0x04 : 0x00));
        SetMsf(e, k < count ? offsets[static_cast<std::size_t>(k)] : leadOut);
    }
    return toc;
}

// Track starts given in whole seconds.
inline device::TocRecord SecondsToc(const std::vector<int>& seconds, int leadOutSeconds) {
    std::vector<int> offsets;
    for (int s : seconds) {
        offsets.push_back(s * 75);
    }
    return MsfToc(1, offsets, leadOutSeconds * 75);
}

// The worked example: tracks at 00:02:00, 03:10:20, 07:45:70, lead-out 12:00:05.
inline device::TocRecord ExampleToc() {
    return MsfToc(1, {150, 14270, 34945}, 54005);
}

// A disc whose table of contents a test sets; counts the reads.
class FixedToc : public MsfTocSource {
public:
    explicit FixedToc(const device::TocRecord& toc) : toc_(toc) {}
    bool ReadMsfToc(device::TocRecord& toc) override {
        ++reads;
        if (!readable) {
            return false;
        }
        toc = toc_;
        return true;
    }
    bool readable = true;
    int reads = 0;

private:
    device::TocRecord toc_;
};

} // namespace kv::metadata::testing
