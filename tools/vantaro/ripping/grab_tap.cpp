#include "tools/vantaro/ripping/grab_tap.h"

#include <algorithm>

namespace kv::tools::rip {

void EdgeBytes::Take(std::span<const std::uint8_t> bytes) {
    if (head_.size() < kCapacity) {
        const std::size_t take = std::min(kCapacity - head_.size(), bytes.size());
        head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
    }
    total_ += bytes.size();
    // Only the last kCapacity bytes can still be wanted. A piece that long
    // (a grab's every block) replaces them outright; shorter ones are added
    // to a buffer of up to twice that, so the bytes kept move once per
    // kCapacity taken.
    const auto keep = bytes.last(std::min(bytes.size(), kCapacity));
    if (keep.size() == kCapacity) {
        tail_.assign(keep.begin(), keep.end());
        return;
    }
    tail_.insert(tail_.end(), keep.begin(), keep.end());
    if (tail_.size() > 2 * kCapacity) {
        tail_.erase(tail_.begin(), tail_.end() - static_cast<long>(kCapacity));
    }
}

std::vector<std::uint8_t> EdgeBytes::ReadAt(std::uint64_t offset, std::size_t length) const {
    std::vector<std::uint8_t> bytes;
    const std::uint64_t end = std::min<std::uint64_t>(offset + length, total_);
    const std::uint64_t tailFrom = total_ - tail_.size();
    for (std::uint64_t at = offset; at < end;) {
        std::uint64_t upTo = 0;
        const std::uint8_t* from = nullptr;
        if (at < head_.size()) {
            upTo = std::min<std::uint64_t>(end, head_.size());
            from = head_.data() + at;
        } else if (at >= tailFrom) {
            upTo = end;
            from = tail_.data() + (at - tailFrom);
        } else {
            break; // a hole between the edges
        }
        bytes.insert(bytes.end(), from, from + (upTo - at));
        at = upTo;
    }
    return bytes;
}

void ZeroRuns::Watch(std::int64_t sector) {
    // A sector of a run already ended would need bytes no longer seen; the
    // grab never asks for one (its retries come before the block's bytes).
    zeros_.try_emplace(sector, sector >= runStart_ && sector < sectors_ ? sectors_ - sector : 0);
}

void ZeroRuns::Take(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min<std::size_t>(kBytesPerSector - partialBytes_, bytes.size());
        const auto piece = bytes.first(take);
        partialZero_ =
            partialZero_ && std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; });
        partialBytes_ += static_cast<std::uint32_t>(take);
        bytes = bytes.subspan(take);
        if (partialBytes_ == kBytesPerSector) {
            SectorDone(partialZero_);
            partialBytes_ = 0;
            partialZero_ = true;
        }
    }
}

void ZeroRuns::SectorDone(bool zero) {
    if (!zero) {
        runStart_ = sectors_ + 1;
    } else {
        // Every watched sector inside the run counts one more zero.
        for (auto it = zeros_.lower_bound(runStart_); it != zeros_.end() && it->first <= sectors_; ++it) {
            ++it->second;
        }
    }
    ++sectors_;
}

std::int64_t ZeroRuns::ZerosFrom(std::int64_t sector) const {
    const auto found = zeros_.find(sector);
    return found == zeros_.end() ? 0 : found->second;
}

} // namespace kv::tools::rip
