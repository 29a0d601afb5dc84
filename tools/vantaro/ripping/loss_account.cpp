#include "tools/vantaro/ripping/loss_account.h"

#include <algorithm>
#include <cstdio>

#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/progress.h"

namespace kv::tools {

void RetryWatch::OnRetry(std::int64_t dataBytes) {
    if (dataBytes != runAt_) {
        runAt_ = dataBytes;
        run_ = 0;
    }
    ++run_;
    // Reads after a cut block start at the same file length: every further
    // run of `retries` there is one more lost block at the same place.
    if (retries_ > 0 && run_ % retries_ == 0) {
        const std::int64_t sector = dataBytes / rip::kBytesPerSector;
        if (suspects_.empty() || suspects_.back() != sector) {
            suspects_.push_back(sector);
        }
    }
}

TrackLoss AssessLoss(ErrorAction action, bool grabFailed, std::int64_t expected, std::int64_t written,
                     const std::vector<std::int64_t>& suspects,
                     const std::function<std::int64_t(std::int64_t)>& zeroSectorsAt) {
    TrackLoss loss;
    written = std::clamp<std::int64_t>(written, 0, expected);
    if (grabFailed || (action == ErrorAction::Stop && written < expected)) {
        // Stopped: everything from the first unread block on is missing.
        // The block given up is the last place retried; a grab may have
        // written it all the same (a synchronised block that never
        // matched), so the file's length alone would say nothing is lost.
        std::int64_t from = written;
        if (grabFailed && !suspects.empty() && suspects.back() < written) {
            from = suspects.back();
        }
        loss.stopped = true;
        loss.lost = expected - from;
        loss.ranges.push_back({from, loss.lost, 1});
        return loss;
    }
    if (action == ErrorAction::Silence) {
        // The file has the track's length; each suspect that holds only
        // zeros was filled in.
        for (const std::int64_t sector : suspects) {
            if (!loss.ranges.empty() && sector < loss.ranges.back().sector + loss.ranges.back().count) {
                continue; // inside the run of zeros already counted
            }
            const std::int64_t zeros = std::min(zeroSectorsAt(sector), expected - sector);
            if (zeros > 0) {
                loss.ranges.push_back({sector, zeros, 1});
                loss.lost += zeros;
            }
        }
        if (written < expected) {
            loss.ranges.push_back({written, expected - written, 1});
            loss.lost += expected - written;
        }
        return loss;
    }
    // Cut: the file is short by exactly the sectors cut out. One suspect
    // place tells where; several tell only the first.
    loss.lost = expected - written;
    if (loss.lost > 0) {
        if (suspects.empty()) {
            loss.ranges.push_back({-1, loss.lost, 1});
        } else {
            loss.ranges.push_back({suspects.front(), loss.lost, static_cast<int>(suspects.size())});
        }
    }
    return loss;
}

std::vector<std::string> DescribeLoss(int track, ErrorAction action, const TrackLoss& loss,
                                      std::int64_t expected) {
    std::vector<std::string> lines;
    const std::string prefix = TrackLabel(track) + ": ";
    for (const auto& range : loss.ranges) {
        std::string line = prefix;
        if (loss.stopped) {
            line += "unreadable at " + FormatSectors(range.sector) +
                    ", stopped: " + std::to_string(range.count) + " of " + std::to_string(expected) +
                    " sectors not ripped";
        } else {
            line += std::to_string(range.count) + (range.count == 1 ? " sector" : " sectors") + " unreadable";
            if (range.sector < 0) {
                line += " (where: not known without retries)";
            } else if (range.places > 1) {
                line += " in " + std::to_string(range.places) + " places from " + FormatSectors(range.sector);
            } else {
                line += " at " + FormatSectors(range.sector);
            }
            line += action == ErrorAction::Silence ? ", silenced" : ", cut";
        }
        lines.push_back(line);
    }
    return lines;
}

std::int64_t LossAccount::LostSectors() const {
    std::int64_t sectors = own.lost;
    for (const OffsetGap& gap : offsetGaps) {
        sectors += gap.sectors;
    }
    return sectors;
}

std::uint64_t LossAccount::OffsetGapSamples() const {
    std::uint64_t samples = 0;
    for (const OffsetGap& gap : offsetGaps) {
        samples += gap.samples;
    }
    return samples;
}

std::vector<std::string> DescribeAccount(int track, ErrorAction action, const LossAccount& account,
                                         std::int64_t expected) {
    std::vector<std::string> lines = DescribeLoss(track, action, account.own, expected);
    for (const OffsetGap& gap : account.offsetGaps) {
        const bool one = gap.sectors == 1;
        char line[256];
        std::snprintf(line, sizeof line, "track %02d: %lld %s the read offset needs %s not read (LBA %lld",
                      track, static_cast<long long>(gap.sectors), one ? "sector" : "sectors",
                      one ? "was" : "were", static_cast<long long>(gap.lba));
        std::string text = line;
        if (!one) {
            text += "-" + std::to_string(gap.lba + gap.sectors - 1);
        }
        text += "): " + std::to_string(gap.samples) + " samples of silence in " + (one ? "its" : "their") +
                " place";
        lines.push_back(text);
    }
    return lines;
}

} // namespace kv::tools
