/*
 * Finds a drive's read offset by comparing a disc's audio, at many sample shifts, with its
 * AccurateRip results, and stores it for the drive. OffsetFind gathers the disc's facts, asks the
 * database, and gives Search the spans and a reading order. Search keeps each matching track's
 * shifts as candidates until a later track confirms one. Tracks carry two numbers: the ordinal
 * counts audio tracks from 1 and indexes the spans as ordinal - 1, while the TOC number is the one
 * shown to the user. Progress and failures go to stderr, the result to stdout.
 */
#include "tools/vantaro/host/offset_find_command.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/cd_sector.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/drive_devices.h"
#include "tools/vantaro/host/drive_reader.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/json_failure.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/ripping/accuraterip_lookup.h"
#include "tools/vantaro/ripping/drive_settings.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/offset_matches.h"

namespace kv::tools {
using component::IVantaro2;

namespace {

constexpr std::uint16_t kFastest = 0xFFFF; // SET CD SPEED: the drive's top speed
constexpr int kMargin = rip::kOffsetSearchMargin;
// A track's window is held whole (4 bytes a sample); past half an hour
// (about 320 MB) a track is not searched.
constexpr std::int32_t kMaxSearchedSectors = 30 * 60 * 75;

// On a disc whose track 1 is data, the first audio track has ordinal 1 and number 2. The first and
// last flags refer to the audio tracks, not to the whole TOC.
struct AudioTrackSpan {
    int ordinal = 0;
    int number = 0; // in the TOC
    std::int32_t start = 0;
    std::int32_t sectors = 0;
    bool first = false;
    bool last = false;
};

std::vector<AudioTrackSpan> AudioSpans(const rip::RipToc& toc) {
    std::vector<AudioTrackSpan> spans;
    const auto audio = toc.AudioTracks();
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const rip::RipTrack& t = *audio[i];
        // The last audio track of an enhanced CD ends where its session does.
        const std::int32_t end = std::min(t.start + t.length, toc.AudioSessionEnd());
        // A track at 200000 with 20000 sectors and a session end of 208600 counts 8600 sectors.
        // One that starts past the session's end gets 0, not a negative length, which ReadWindow's
        // unsigned conversion would turn into a huge count.
        spans.push_back({static_cast<int>(i) + 1, t.number, t.start, std::max(end - t.start, 0), i == 0,
                         i + 1 == audio.size()});
    }
    return spans;
}

// The disc's sectors that a READ CD of CD-DA sectors reads: from LBA 0
// (track 1's pregap reads as audio), or from the first audio track when a
// data track comes before it, to the end of the audio session.
struct AudioArea {
    std::int32_t from = 0;
    std::int32_t to = 0;
};

// The track's samples at drive positions [start - margin, end + margin),
// read once; the sectors outside the audio area read as silence (a drive
// needs no over-read for the search, and the sums leave out the first and
// last track's outer samples).
std::vector<std::uint8_t> ReadWindow(DriveReader& reader, const AudioTrackSpan& span, AudioArea area,
                                     std::string& why) {
    // Negative for a track at LBA 0, where it is -kMargin; hence the signed 64-bit type. With 588
    // samples a sector and a margin of 3000, a track of 10 sectors gives a count of 5880 + 6000 =
    // 11880 samples.
    const std::int64_t first = std::int64_t{span.start} * platform::kSamplesPerSector - kMargin;
    const std::uint64_t count = std::uint64_t(span.sectors) * platform::kSamplesPerSector + 2u * kMargin;
    return ReadSamples(reader, first, count, area.from, area.to, why);
}

std::string MatchText(const rip::ShiftMatch& match) {
    return "v" + std::to_string(match.version) + " confidence " + std::to_string(match.confidence);
}

std::string Signed(int value) {
    // to_string writes the minus itself, so only the plus is added, and zero reads "+0".
    return (value >= 0 ? "+" : "") + std::to_string(value);
}

// First and second follow the order of reading, not of the disc: the first track supplied the
// candidates and the second confirmed one. offset.first and offset.second are the matches that
// belong to them.
struct Found {
    rip::ConfirmedOffset offset;
    int firstOrdinal = 0;
    int secondOrdinal = 0;
};

AudioArea AreaOf(const rip::RipToc& toc, const std::vector<AudioTrackSpan>& spans) {
    // Calls spans.front() when the disc begins with data, so the spans must not be empty;
    // OffsetFind has turned away discs with fewer than two by then.
    const bool dataFirst = !toc.tracks.empty() && !toc.tracks.front().audio;
    return {dataFirst ? spans.front().start : 0, toc.AudioSessionEnd()};
}

// Reads the tracks in their order until two agree on a shift.
std::optional<Found> Search(DriveReader& reader, const std::vector<AudioTrackSpan>& spans,
                            const std::vector<int>& order, const rip::AccurateRipLookup& lookup,
                            const rip::AccurateRipId& disc, AudioArea area) {
    // Only the shifts are kept, not the audio, so a single track's window is in memory at a time.
    std::vector<std::pair<int, std::vector<rip::ShiftMatch>>> placed; // ordinal, candidates
    for (const int ordinal : order) {
        const AudioTrackSpan& span = spans[static_cast<std::size_t>(ordinal - 1)];
        if (span.sectors > kMaxSearchedSectors) {
            std::fprintf(stderr, "track %02d: over half an hour; not searched\n", span.number);
            continue;
        }
        std::string why;
        const std::vector<std::uint8_t> bytes = ReadWindow(reader, span, area, why);
        // Asked before the test for empty bytes, so that a read ended by a cancel is not reported
        // as an unreadable track.
        if (CancelRequested()) {
            return std::nullopt;
        }
        if (bytes.empty()) {
            std::fprintf(stderr, "track %02d: %s; trying another track\n", span.number, why.c_str());
            continue;
        }
        const rip::ShiftWindow window{bytes, std::uint64_t(span.sectors) * platform::kSamplesPerSector,
                                      kMargin, span.first, span.last};
        // Tests the new track against the shifts already held, earliest track first, before the
        // full search over all shifts is spent on it. A track that confirms nothing can still add
        // candidates of its own, and the older ones stay. With tracks 5 and 2 placed, a third is
        // tried against 5 and then against 2.
        for (const auto& [earlier, candidates] : placed) {
            if (const auto confirmed = rip::ConfirmOffset(candidates, window, lookup.file, disc, ordinal)) {
                return Found{*confirmed, earlier, ordinal};
            }
        }
        std::vector<rip::ShiftMatch> candidates =
            rip::MatchShifts(window, lookup.file, disc, ordinal, kMargin);
        if (candidates.empty()) {
            std::fprintf(stderr, "track %02d: no shift within +-%d samples matches the database\n",
                         span.number, kMargin);
            continue;
        }
        std::fprintf(
            stderr, "track %02d: the database holds %zu shift%s (best %s, %s); confirming on another track\n",
            span.number, candidates.size(), candidates.size() == 1 ? "" : "s",
            Signed(candidates.front().shift).c_str(), MatchText(candidates.front()).c_str());
        // Comes after the message, which still reads candidates.front().
        placed.emplace_back(ordinal, std::move(candidates));
    }
    return std::nullopt;
}

// Keeps the offset for the drive; false (with the line said) when it cannot.
bool StoreOffset(const rip::DriveKey& key, int offset, const std::filesystem::path& file) {
    // Without any identity there is no entry to file the offset under.
    if (key.Empty()) {
        std::fprintf(stderr,
                     "vantaro: the drive gives no vendor, product or revision; the offset is not stored\n");
        return false;
    }
    std::string error;
    // The edit sets only readOffset in this drive's entry and leaves the other settings it is
    // handed as they are.
    if (!rip::UpdateDriveSettings(
            file, [&](rip::DriveSettings& settings) { settings.Entry(key).readOffset = offset; }, error)) {
        std::fprintf(stderr, "vantaro: the offset is not stored: %s\n", VisibleText(error).c_str());
        return false;
    }
    std::fprintf(stderr, "stored for %s in %s\n", VisibleText(key.Text()).c_str(), file.c_str());
    return true;
}

std::optional<rip::AccurateRipLookup> LookUp(const Options& options, const DiscFacts& facts) {
    const std::string server =
        options.accurateRipServer.empty() ? std::string(rip::kAccurateRipServer) : options.accurateRipServer;
    const auto address = rip::ParseServerAddress(server);
    auto lookup = rip::LookupAccurateRip(*address, facts.accurateRipId, rip::HttpLimits{});
    std::fprintf(stderr, "%s\n", VisibleText(lookup.line).c_str());
    if (CancelRequested()) {
        return std::nullopt;
    }
    // Both failures end the command in the same way; notInDatabase only chooses the wording.
    if (!lookup.found) {
        std::fprintf(stderr, "vantaro: %s: no offset can be found without the disc's AccurateRip results\n",
                     lookup.notInDatabase ? "the AccurateRip database does not know this disc"
                                          : "the AccurateRip database could not be asked");
        return std::nullopt;
    }
    return lookup;
}

nlohmann::json OffsetJson(const Found& found, const std::vector<AudioTrackSpan>& spans,
                          const rip::DriveKey& key, bool stored, const std::filesystem::path& file) {
    // Turns the internal ordinal into the TOC number, so readers of the JSON see the same track
    // numbers as in the messages.
    const auto track = [&](int ordinal, const rip::ShiftMatch& match) {
        return nlohmann::json{{"number", spans[static_cast<std::size_t>(ordinal - 1)].number},
                              {"version", match.version},
                              {"confidence", match.confidence}};
    };
    // nlohmann::json makes an object of a braced list only when each element is a pair that starts
    // with a string. The two elements under "tracks" are objects, so that value becomes an array.
    return {
        {"readOffset", found.offset.offset},
        {"drive", {{"vendor", key.vendor}, {"product", key.product}, {"revision", key.revision}}},
        {"tracks",
         {track(found.firstOrdinal, found.offset.first), track(found.secondOrdinal, found.offset.second)}},
        {"stored", stored},
        {"settingsFile", file.string()}};
}

} // namespace

// With the lengths 20000, 15000, 30000, 12000 and 40000 and no track asked for, track 3 is the
// longest inner one and comes first. The rest follow by length, which gives 3, 4, 2, 1, 5.
std::vector<int> OffsetSearchOrder(const std::vector<SearchTrack>& tracks, std::optional<int> asked) {
    std::vector<SearchTrack> rest = tracks;
    std::vector<int> order;
    // Moves a track to the front of the order and out of the rest, so no track is listed twice. An
    // ordinal that is not among the tracks would still be listed; the caller checks the range.
    const auto take = [&](int ordinal) {
        order.push_back(ordinal);
        std::erase_if(rest, [&](const SearchTrack& t) { return t.ordinal == ordinal; });
    };
    if (asked) {
        // With two tracks there is no inner one, and the range below would be empty with nothing
        // to dereference. They are then simply taken shortest first.
        take(*asked);
    } else if (tracks.size() > 2) {
        // The first of the longest, among the tracks with a neighbour on both sides.
        const auto longest = std::max_element(
            tracks.begin() + 1, tracks.end() - 1,
            [](const SearchTrack& a, const SearchTrack& b) { return a.sectors < b.sectors; });
        take(longest->ordinal);
    }
    // Stable, so tracks of equal length stay in disc order and the same disc gives the same order
    // each time.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const SearchTrack& a, const SearchTrack& b) { return a.sectors < b.sectors; });
    for (const SearchTrack& t : rest) {
        order.push_back(t.ordinal);
    }
    return order;
}

int OffsetFind(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    const DiscFacts facts = GatherDiscFacts(v, false);
    const std::vector<AudioTrackSpan> spans = AudioSpans(facts.toc);
    // The number asked for is an ordinal among the audio tracks. The parser has already held it to
    // 1 to 99, but the real upper limit is known only once the disc is read.
    if (options.offsetTrack && *options.offsetTrack > static_cast<int>(spans.size())) {
        std::fprintf(stderr, "vantaro: the disc has %zu audio tracks\n", spans.size());
        return kExitUsage;
    }
    // Tested before the database is asked or any audio is read, since a single track could never
    // be confirmed.
    if (spans.size() < 2) {
        std::fprintf(stderr,
                     "vantaro: the disc has one audio track; an offset needs two tracks that agree\n");
        return kExitNoDisc;
    }
    const auto lookup = LookUp(options, facts);
    if (!lookup) {
        return kExitNoDisc;
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    DriveReader reader(letter.empty() ? char{0} : letter[0]);
    reader.SetSpeed(kFastest); // a drive that refuses reads at the speed it has
    std::vector<SearchTrack> searchable;
    for (const AudioTrackSpan& span : spans) {
        searchable.push_back({span.ordinal, span.sectors});
    }
    const auto found = Search(reader, spans, OffsetSearchOrder(searchable, options.offsetTrack), *lookup,
                              facts.accurateRipId, AreaOf(facts.toc, spans));
    // Search returns nothing both for a cancel and for no match, so the cancel is asked about
    // first. It also wins over an offset just found, which is then neither printed nor stored.
    if (CancelRequested()) {
        return kExitCancelled;
    }
    if (!found) {
        std::fprintf(stderr,
                     "vantaro: no read offset within +-%d samples matches the database on two tracks\n",
                     kMargin);
        return kExitNoDisc;
    }
    const DriveIdentity identity = IdentifyDrive(letter.empty() ? char{0} : letter[0]);
    const rip::DriveKey key = rip::KeyOf(identity.vendor, identity.product, identity.revision);
    const auto first = spans[static_cast<std::size_t>(found->firstOrdinal - 1)];
    const auto second = spans[static_cast<std::size_t>(found->secondOrdinal - 1)];
    std::fprintf(stderr, "tracks %02d and %02d agree at %s (%s; %s)\n", first.number, second.number,
                 Signed(found->offset.offset).c_str(), MatchText(found->offset.first).c_str(),
                 MatchText(found->offset.second).c_str());
    // Stdout gets either this line or the JSON document. The document has to wait until
    // StoreOffset is done, because it says whether the offset was stored.
    if (!options.json) {
        std::printf("read offset: %s\n", Signed(found->offset.offset).c_str());
    }
    const std::filesystem::path file = rip::DriveSettingsPath();
    const bool stored = StoreOffset(key, found->offset.offset, file);
    if (options.json) {
        PrintDocument(OffsetJson(*found, spans, key, stored, file));
    }
    // An offset that was found but could not be kept has been printed by now, yet the exit status
    // still tells scripts about the failure.
    return stored ? kExitOk : kExitLost;
}

} // namespace kv::tools
