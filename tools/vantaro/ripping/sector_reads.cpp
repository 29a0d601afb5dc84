/*
 * Reads a run of sectors chunk by chunk and hands the bytes to the sink in disc order. A chunk
 * that fails all its tries is read again one sector at a time, and a sector that still fails is
 * treated by the error action and entered in the loss. SectorRun carries the state between chunks;
 * its runEnd has to be set before the first chunk, because a stop counts its loss up to there.
 */
#include "tools/vantaro/ripping/sector_reads.h"

#include <algorithm>

#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {
namespace {

class SectorRun {
public:
    SectorRun(std::int32_t first, const SectorRunSettings& settings, const SectorRead& read,
              const SectorSink& sink)
        : first_(first), settings_(settings), read_(read), sink_(sink) {}

    // One chunk, whole or sector by sector; false once the run stops.
    bool Chunk(std::int32_t lba, std::int32_t count) {
        if (const auto bytes = ReadWithRetries(lba, count)) {
            sink_(*bytes);
            return true;
        }
        for (std::int32_t s = lba; s < lba + count; ++s) {
            // A chunk of one sector has just had all its tries, so it goes straight to Lost
            // without a second round.
            if (const auto bytes = count > 1 ? ReadWithRetries(s, 1) : std::nullopt) {
                sink_(*bytes);
            } else if (!Lost(s)) {
                return false;
            }
        }
        return true;
    }

    SectorRunResult result;
    std::int32_t runEnd = 0;

private:
    // Stopped: every sector of the run from here on is not ripped.
    void StopAt(std::int32_t lba) {
        result.loss.stopped = true;
        // Positions count from the run's first sector: a run of 100 that stops at its sector 40
        // records a range of 60 from 40 and adds 60 to the lost count.
        result.loss.ranges.push_back({lba - first_, runEnd - lba, 1});
        result.loss.lost += runEnd - lba;
    }

    std::optional<std::vector<std::uint8_t>> ReadWithRetries(std::int32_t lba, std::int32_t count) {
        const std::size_t want = std::size_t(count) * kBytesPerSector;
        // The first read is not a retry: retries = 3 allows four reads and counts at most three.
        for (int attempt = 0; attempt <= settings_.retries; ++attempt) {
            if (attempt > 0) {
                ++result.retries;
            }
            auto bytes = read_(lba, count);
            // A read of the wrong length counts as failed, so the sink gets whole sectors only.
            if (bytes && bytes->size() == want) {
                return bytes;
            }
        }
        return std::nullopt;
    }

    // A sector that never read; false when the run stops at it.
    bool Lost(std::int32_t lba) {
        if (settings_.action == ErrorAction::Stop) {
            StopAt(lba);
            return false;
        }
        // Silence keeps the audio's length; a cut sector sends nothing, yet both are recorded as
        // lost below.
        if (settings_.action == ErrorAction::Silence) {
            static const std::vector<std::uint8_t> zeros(kBytesPerSector, 0);
            sink_(zeros);
        }
        auto& ranges = result.loss.ranges;
        const std::int64_t sector = lba - first_;
        // Neighbouring losses grow one range: sectors 7 and 8 become a single range at 7 with
        // count 2.
        if (!ranges.empty() && ranges.back().sector + ranges.back().count == sector) {
            ++ranges.back().count;
        } else {
            ranges.push_back({sector, 1, 1});
        }
        ++result.loss.lost;
        return true;
    }

    std::int32_t first_;
    const SectorRunSettings& settings_;
    const SectorRead& read_;
    const SectorSink& sink_;
};

} // namespace

SectorRunResult ReadSectorRun(std::int32_t first, std::int32_t count, const SectorRunSettings& settings,
                              const SectorRead& read, const SectorSink& sink,
                              const std::function<bool()>& cancelled) {
    SectorRun run(first, settings, read, sink);
    run.runEnd = first + std::max(count, 0);
    // At least 1, or the loop below would not advance.
    const std::int32_t chunk = std::max(settings.chunk, 1);
    for (std::int32_t lba = first; lba < run.runEnd;) {
        if (cancelled && cancelled()) {
            run.result.cancelled = true;
            break;
        }
        // The last chunk is cut to fit: 50 sectors in chunks of 20 are read as 20, 20 and 10.
        const std::int32_t n = std::min(chunk, run.runEnd - lba);
        if (!run.Chunk(lba, n)) {
            break;
        }
        lba += n;
    }
    return run.result;
}

} // namespace kv::tools::rip
