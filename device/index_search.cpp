/*
 * Finds pregaps and later indexes by probing single sectors, and turns a TOC into the track spans
 * to search. FindTrackIndexes makes two passes over the spans with one shared Search: the first
 * finds each pregap, the second the later indexes, using the next track's pregap as the end of the
 * current track. Reads go through a QSource, which HandleQSource builds on a drive handle. A
 * failed probe leaves its reason in the entry of the track being charged.
 */
#include "device/index_search.h"

#include <algorithm>
#include <map>
#include <memory>

#include "device/structure_commands.h"

namespace kv::device {
namespace {

// One disc's search: each sector's Q read at most once, each read charged
// to the track being searched.
class Search {
public:
    explicit Search(const QSource& source) : source_(source) {}

    // Must come before the first At, which writes its read count and error through this pointer.
    void Charge(TrackIndexes& track) { current_ = &track; }

    std::optional<SubChannelPosition> At(std::uint32_t lba) {
        if (const auto known = cache_.find(lba); known != cache_.end()) {
            return known->second;
        }
        // Counted before the outcome is known, so failed reads count too. Cached answers cost
        // nothing, and a source that tries two forms still counts once.
        ++current_->reads;
        const auto q = source_(lba);
        if (!q) {
            current_->error = "no Q at LBA " + std::to_string(lba) + ": " + q.error;
            return std::nullopt;
        }
        if (q.value->absolute != lba) {
            current_->error = "the Q read at LBA " + std::to_string(lba) + " is that of LBA " +
                              std::to_string(q.value->absolute);
            return std::nullopt;
        }
        // Only an answer that passed the address check is kept; a sector that failed is read again
        // if asked for again.
        cache_.emplace(lba, *q.value);
        return *q.value;
    }

    // The first sector of [low, high] whose Q holds, when it holds at high
    // and not before low; nullopt after a failed read.
    template <class Holds>
    std::optional<std::uint32_t> First(std::uint32_t low, std::uint32_t high, Holds holds) {
        // The caller must already know that the last sector holds, as it is returned unprobed when
        // nothing before it does. With low 10, high 13 and a change at 12: 11 fails, so low
        // becomes 12; 12 holds, so high becomes 12, and 12 is returned.
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            const auto q = At(middle);
            if (!q) {
                return std::nullopt;
            }
            if (holds(*q)) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low;
    }

private:
    // A reference, so the source must outlive the search.
    const QSource& source_;
    std::map<std::uint32_t, SubChannelPosition> cache_;
    TrackIndexes* current_ = nullptr;
};

// The pregap of `track`, which lies in `previous`'s last sectors.
void FindPregap(Search& search, const TrackSpan& previous, const TrackSpan& track,
                IndexSearchSettings settings, TrackIndexes& found) {
    const auto inTrack = [&track](const SubChannelPosition& q) { return q.track >= track.number; };
    // The caller ensures that the previous track has at least two sectors, so this subtraction
    // cannot wrap and floor is at most this sector.
    const auto last = search.At(track.start - 1);
    if (!last || !inTrack(*last)) {
        return;
    }
    // Sectors of the previous track that can be pregap: all but its first.
    const std::uint32_t floor = previous.start + 1;
    // At least 1, since a window of 0 would stay 0 when doubled and the loop would not end.
    std::uint32_t window = std::max<std::uint32_t>(settings.pregapWindow, 1);
    for (;;) {
        // For a previous track starting at 1000, a track starting at 5000 and a window of 750, the
        // probes go to 4250, 3500 and 2000, then to the floor 1001, until one lies outside the
        // pregap.
        const std::uint32_t low = track.start - std::min(window, track.start - floor);
        const auto q = search.At(low);
        if (!q) {
            return;
        }
        if (!inTrack(*q)) {
            // The sector at low is known to lie outside the pregap and the one before the track's
            // start inside it, which is what the binary search needs.
            found.pregapStart = search.First(low + 1, track.start - 1, inTrack);
            return;
        }
        if (low == floor) {
            found.pregapStart = low;
            return;
        }
        // Doubled, but never past the whole previous track (nor overflowing).
        window = window >= (track.start - floor) / 2 ? track.start - floor : window * 2;
    }
}

// INDEX 02 and later, from the track's start to the end of its own sectors.
void FindLaterIndexes(Search& search, const TrackSpan& track, std::uint32_t ownEnd, TrackIndexes& found) {
    // ownEnd is always above the track's start: a pregap found in this track begins at its second
    // sector at the earliest.
    const auto last = search.At(ownEnd - 1);
    if (!last) {
        return;
    }
    if (last->track != track.number) {
        found.error = "LBA " + std::to_string(ownEnd - 1) + " is in track " + std::to_string(last->track) +
                      ", not " + std::to_string(track.number);
        return;
    }
    std::uint32_t from = track.start;
    for (int index = 2; index <= last->index; ++index) {
        if (from + 1 >= ownEnd) {
            // Two indexes at one sector: the drive's positions disagree.
            found.error = "INDEX " + std::to_string(index) + " of track " + std::to_string(track.number) +
                          " has no sector left";
            return;
        }
        // The last sector's index is at least this one, so the condition holds at the upper end.
        // Each search starts just after the previous index: with INDEX 02 found at 2000, INDEX 03
        // is looked for from 2001.
        const auto at = search.First(from + 1, ownEnd - 1, [&](const SubChannelPosition& q) {
            return q.track > track.number || q.index >= index;
        });
        if (!at) {
            return;
        }
        found.indexes.push_back(*at);
        from = *at;
    }
}

} // namespace

std::vector<TrackIndexes> FindTrackIndexes(std::span<const TrackSpan> tracks, const QSource& source,
                                           IndexSearchSettings settings) {
    Search search(source);
    // Holds an entry for data tracks too, so that found[i] and tracks[i] match through both
    // passes; those entries are removed only at the end.
    std::vector<TrackIndexes> found(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackSpan& track = tracks[i];
        found[i].track = track.number;
        if (!track.audio || track.end <= track.start) {
            continue;
        }
        search.Charge(found[i]);
        if (i == 0) {
            // All that comes before the first track is its pregap.
            if (track.start > 0) {
                found[i].pregapStart = 0;
            }
        } else if (tracks[i - 1].end == track.start && tracks[i - 1].end > tracks[i - 1].start + 1) {
            FindPregap(search, tracks[i - 1], track, settings, found[i]);
        }
    }
    // A separate pass, because a track's own end depends on the pregap of the track after it.
    // Tracks whose pregap search failed are skipped and keep that error.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackSpan& track = tracks[i];
        if (!track.audio || track.end <= track.start || !found[i].error.empty()) {
            continue;
        }
        search.Charge(found[i]);
        std::uint32_t ownEnd = track.end;
        if (i + 1 < tracks.size() && found[i + 1].pregapStart && tracks[i + 1].start == track.end) {
            // With the next track at 20000 and its pregap from 19850, this track's last own sector
            // is 19849.
            ownEnd = *found[i + 1].pregapStart;
        }
        FindLaterIndexes(search, track, ownEnd, found[i]);
    }
    std::erase_if(found, [&tracks](const TrackIndexes& t) {
        return std::any_of(tracks.begin(), tracks.end(),
                           [&t](const TrackSpan& s) { return s.number == t.track && !s.audio; });
    });
    return found;
}

QSource HandleQSource(CdHandle handle) {
    // The form a drive refused once is not asked of it again.
    auto form = std::make_shared<QReadForm>(QReadForm::QAlone);
    // The form is held by shared pointer, so copies of the returned function share what was learnt
    // about the drive.
    return [handle, form](std::uint32_t lba) -> Decoded<SubChannelPosition> {
        auto q = ReadSectorQ(handle, lba, *form);
        if (!q && *form == QReadForm::QAlone) {
            // The form is switched only when this second read succeeds. If both fail, the first
            // error is reported and the next sector starts with the Q alone again.
            auto afterAudio = ReadSectorQ(handle, lba, QReadForm::AfterAudio);
            if (afterAudio) {
                *form = QReadForm::AfterAudio;
                q = std::move(afterAudio);
            }
        }
        if (!q) {
            return Decoded<SubChannelPosition>::Fail(q.error);
        }
        return Decoded<SubChannelPosition>::Ok(q.value->position);
    };
}

std::vector<TrackSpan> SpansFromToc(const TocRecord& toc, const std::optional<SessionInfo>& sessions) {
    // The data length also counts the two bytes that hold the first and last track numbers; a
    // length below 2 gives no entries instead of wrapping around.
    const std::size_t declared = toc.DataLength() >= 2 ? (toc.DataLength() - 2u) / sizeof(TocEntry) : 0;
    const std::size_t count = std::min(declared, kMaxTocEntries);
    std::vector<TrackSpan> spans;
    // Stops one short, as each span takes its end from the entry after it.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const TocEntry& entry = toc.entries[i];
        const TocEntry& next = toc.entries[i + 1];
        if (entry.trackNumber == kLeadOutTrack || next.Lba() <= entry.Lba()) {
            break; // entries after the lead-out, or out of order, are not trusted
        }
        TrackSpan span;
        span.number = entry.trackNumber;
        span.start = entry.Lba();
        span.end = next.Lba();
        span.audio = !entry.IsData();
        const bool beforeLastSession = sessions && sessions->lastSession > 1 &&
                                       next.trackNumber == sessions->firstTrackOfLast &&
                                       next.Lba() == sessions->startOfLast;
        // Shortened only if at least one sector remains: a span from 100000 to 111401 becomes
        // 100000 to 100001, while one ending at 111400 is left as it is.
        if (beforeLastSession && span.end >= span.start + kSessionGapSectors + 1) {
            span.end -= kSessionGapSectors;
        }
        spans.push_back(span);
        if (next.trackNumber == kLeadOutTrack) {
            break;
        }
    }
    return spans;
}

} // namespace kv::device
