// What a track's rip lost, worked out by the program itself: the component
// fills in or cuts out a block it cannot read and still reports success, so
// the program watches the retries and checks the bytes that were written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vantaro/ripping/rip_choices.h"

namespace kv::tools {

// Follows the GrabRetry events of one track. Every block that cannot be read
// raises exactly `retries` events before it is given up, all while the file
// stays the same length; such a run marks where a block may be lost.
class RetryWatch {
public:
    explicit RetryWatch(int retries) : retries_(retries) {}
    // dataBytes: the bytes of samples in the file when the event came.
    void OnRetry(std::int64_t dataBytes);
    // Sector positions in the file where a run reached `retries` events.
    const std::vector<std::int64_t>& suspects() const { return suspects_; }

private:
    int retries_;
    std::int64_t runAt_ = -1;
    int run_ = 0;
    std::vector<std::int64_t> suspects_;
};

struct LostRange {
    std::int64_t sector = 0; // from the track's start; -1 when not known
    std::int64_t count = 0;
    int places = 1; // how many separate places, when more than one
};

struct TrackLoss {
    std::vector<LostRange> ranges;
    std::int64_t lost = 0; // sectors cut, silenced or not ripped
    bool stopped = false;  // the rip of the track ended at the first range
};

// The loss of a grab that ended (not cancelled): expected and written in
// sectors, grabFailed when the component reported a failure. zeroSectorsAt
// counts the all-zero sectors of the file from a sector on.
TrackLoss AssessLoss(ErrorAction action, bool grabFailed, std::int64_t expected, std::int64_t written,
                     const std::vector<std::int64_t>& suspects,
                     const std::function<std::int64_t(std::int64_t sector)>& zeroSectorsAt);

// "track 03: 26 sectors unreadable at 12:34.56, cut"
std::vector<std::string> DescribeLoss(int track, ErrorAction action, const TrackLoss& loss,
                                      std::int64_t expected);

// Disc sectors whose audio the read offset needs that no grab holds (a
// neighbour's grab fell short, or they lie outside the audio tracks): of
// them, `samples` reach the track's output, as silence.
struct OffsetGap {
    std::int64_t lba = 0;
    std::int64_t sectors = 0;
    std::uint64_t samples = 0;
};

// Everything one track's rip lost, kept in one place: the lines on stderr,
// the summary's count, the log and the JSON are all made from it, so they
// can never tell different stories.
struct LossAccount {
    TrackLoss own;                       // the track's own sectors
    std::vector<OffsetGap> offsetGaps;   // in disc order
    std::uint64_t beyondDiscSamples = 0; // silence past the readable disc: not a loss

    std::int64_t LostSectors() const;
    std::uint64_t OffsetGapSamples() const;
    bool AnyLoss() const { return LostSectors() > 0; }
};

// DescribeLoss's lines, then one per offset gap: "track 01: 2 sectors the
// read offset needs were not read (LBA 18-19): 1000 samples of silence in
// their place".
std::vector<std::string> DescribeAccount(int track, ErrorAction action, const LossAccount& account,
                                         std::int64_t expected);

} // namespace kv::tools
