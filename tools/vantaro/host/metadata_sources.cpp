/*
 * Names and tags a disc for the rip by asking sources in the configured order until one knows it.
 * GatherMetadata calls one Ask function per source; each returns true only after it has replaced
 * facts.texts and set outcome.summary, and that ends the loop. A source that does not know the
 * disc leaves facts.texts as it was for the next one. One Reporter is handed down through all of
 * them, so stderr and outcome.lines tell the same story in the same order. The MusicBrainz path
 * has a fixed order: releases, choice, ApplyRelease, and then the cover, which needs the tags
 * ApplyRelease builds.
 */
#include "tools/vantaro/host/metadata_sources.h"

#include <algorithm>
#include <cstdio>

#include "tools/vantaro/host/disc_structure.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/ripping/cover_art.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/metadata_cache.h"
#include "tools/vantaro/ripping/musicbrainz_client.h"
#include "tools/vantaro/ripping/musicbrainz_id.h"
#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/release_choice.h"
#include "tools/vantaro/ripping/release_tags.h"

namespace kv::tools {
namespace {

// The first half of the cache key, with the disc id as the second. Read and Write must use the
// same word, or kept answers are not found again.
constexpr std::string_view kCacheService = "musicbrainz";

// Holds the outcome by reference and so must not outlive it; GatherMetadata has both as locals.
class Reporter {
public:
    explicit Reporter(MetadataOutcome& outcome) : outcome_(outcome) {}
    void operator()(const std::string& line) {
        // Only the printed copy goes through VisibleText. The outcome keeps the line as it came,
        // so code that prints outcome.lines starts from the raw text.
        std::fprintf(stderr, "%s\n", VisibleText(line).c_str());
        outcome_.lines.push_back(line);
    }

private:
    MetadataOutcome& outcome_;
};

std::string UserAgent() {
    const std::string_view version = VersionText();
    // VersionText is "vantaro " and the version, so the cut after the first space leaves the
    // version alone. Without a space, npos + 1 wraps to 0 and the whole text would be kept.
    return rip::MusicBrainzUserAgent(version.substr(version.find(' ') + 1));
}

// The disc's side of the comparison in ChooseRelease: its id and one length per TOC number. A
// number the TOC cannot find gives 0 instead of being left out, so the later lengths keep their
// positions.
rip::MbDisc DiscShape(const DiscFacts& facts) {
    rip::MbDisc disc;
    disc.discId = facts.ids.musicBrainz;
    for (const int number : facts.tocNumbers) {
        const rip::RipTrack* track = facts.toc.Find(number);
        disc.trackSectors.push_back(track != nullptr ? track->length : 0);
    }
    return disc;
}

// The release's texts and each track's comments, by TOC number.
void ApplyRelease(const rip::MbRelease& release, std::size_t medium, DiscFacts& facts) {
    rip::DiscTexts texts;
    // The index is not checked here; it must come from the pick that was made for this same
    // release.
    const rip::MbMedium& disc = release.media[medium];
    texts.artist = release.artist.text;
    texts.albumArtist = release.artist.text;
    texts.album = release.title;
    texts.genre = release.genre;
    texts.date = release.date;
    // "1997-03-10" gives "1997". A shorter or empty date gives what there is, since substr from 0
    // does not throw.
    texts.year = release.date.substr(0, 4);
    texts.disc = disc.position;
    texts.discs = static_cast<int>(release.media.size());
    texts.label = release.label;
    texts.catalog = release.catalogNumber;
    texts.releaseId = release.id;
    // The lists are sized by the highest TOC number, not by the count, because slots are number -
    // 1. Numbers 2, 3 and 5 need five slots, and those of 1 and 4 stay empty.
    int highest = 0;
    for (const int number : facts.tocNumbers) {
        highest = std::max(highest, number);
    }
    texts.titles.resize(static_cast<std::size_t>(highest));
    texts.tags.resize(static_cast<std::size_t>(highest));
    // Pairs by position: the i-th TOC number takes the i-th track of the medium, whatever that
    // number is. The shorter list ends the loop, so disc tracks beyond the medium's keep an empty
    // title and no comments.
    for (std::size_t i = 0; i < facts.tocNumbers.size() && i < disc.tracks.size(); ++i) {
        const auto slot = static_cast<std::size_t>(facts.tocNumbers[i] - 1);
        texts.titles[slot] = disc.tracks[i].title;
        texts.tags[slot] = rip::ReleaseTrackTags(release, medium, i);
    }
    facts.texts = std::move(texts);
}

// The releases carrying the disc: from the cache unless refreshed, else
// from the server (and kept). Empty when the service does not know it.
std::vector<rip::MbRelease> MusicBrainzReleases(const Options& options, const DiscFacts& facts,
                                                Reporter& report, bool& cancelled) {
    const rip::MetadataCache cache(StateDirectory());
    const std::string& discId = facts.ids.musicBrainz;
    if (!options.metadata.refresh) {
        // A kept answer is parsed again like a fresh one. If it does not parse or holds no
        // release, control falls through to the server, and a found answer is then written under
        // the same key.
        if (const auto kept = cache.Read(kCacheService, discId)) {
            rip::MbAnswer answer = rip::ParseMusicBrainzAnswer(
                {reinterpret_cast<const std::uint8_t*>(kept->data()), kept->size()});
            if (answer.ok && !answer.releases.empty()) {
                report("MusicBrainz: " + std::to_string(answer.releases.size()) +
                       (answer.releases.size() == 1 ? " release" : " releases") +
                       " from the cache (--refresh-metadata asks again)");
                return std::move(answer.releases);
            }
        }
    }
    rip::MusicBrainzQuery query;
    query.server = options.metadata.musicBrainzServer.empty() ? std::string(rip::kMusicBrainzServer)
                                                              : options.metadata.musicBrainzServer;
    query.discId = discId;
    query.toc = rip::MusicBrainzToc(facts.toc);
    query.userAgent = UserAgent();
    rip::MusicBrainzClient client;
    rip::MusicBrainzResult result = client.Lookup(query);
    // Reported before the outcome is looked at, so that the client's lines also appear when the
    // lookup fails.
    for (const std::string& line : result.lines) {
        report(line);
    }
    // Set only on this path; a cache hit leaves the caller's false in place.
    cancelled = result.outcome == rip::MbOutcome::Cancelled;
    if (result.outcome != rip::MbOutcome::Found) {
        return {};
    }
    std::string error;
    // A failed write costs one line and the next run's cache hit. The releases in hand are still
    // returned.
    if (!cache.Write(kCacheService, discId, result.answer, &error)) {
        report("MusicBrainz: answer not kept: " + error);
    }
    // The move is written out because a member of a local is not moved implicitly on return.
    return std::move(result.releases);
}

// The front cover, embedded in every track's comments and/or kept for a
// file beside the tracks.
void AddCoverArt(const Options& options, const std::string& releaseId, DiscFacts& facts,
                 MetadataOutcome& outcome, Reporter& report) {
    const CoverArtMode mode = options.metadata.coverArt;
    const bool embed = mode == CoverArtMode::Embed || mode == CoverArtMode::Both;
    const bool file = mode == CoverArtMode::File || mode == CoverArtMode::Both;
    const bool canEmbed = std::any_of(options.formats.begin(), options.formats.end(),
                                      [](rip::OutputFormat f) { return rip::InfoOf(f).carriesCover; });
    // Embed alone, with no format that can carry a picture, ends here before any request. Both
    // goes on in that case, because the file is still wanted, and the canEmbed test below skips
    // the embedding.
    if (embed && !file && !canEmbed) {
        report("Cover art: only FLAC, Opus and MP3 files can carry it (--format flac, opus or mp3, or "
               "--cover-art file)");
        return;
    }
    const std::string server = options.metadata.coverArtServer.empty() ? std::string(rip::kCoverArtServer)
                                                                       : options.metadata.coverArtServer;
    const rip::CoverArtResult cover = rip::FetchFrontCover(rip::HttpGet, server, releaseId, UserAgent());
    report(cover.line);
    if (!cover.image) {
        return;
    }
    if (embed && canEmbed) {
        for (rip::TrackTags& tags : facts.texts.tags) {
            // Slots without comments are those ApplyRelease did not fill, such as gaps in the TOC
            // numbers, and they get no picture either.
            if (!tags.comments.empty()) {
                tags.picture = cover.image;
            }
        }
    }
    if (file) {
        outcome.coverFile = cover.image;
    }
}

bool AskMusicBrainz(const Options& options, DiscFacts& facts, MetadataOutcome& outcome, Reporter& report,
                    bool& cancelled) {
    // The id is the cache key and part of the query, so without one not even the lookup by TOC is
    // tried.
    if (facts.ids.musicBrainz.empty()) {
        report("MusicBrainz: this TOC has no disc id");
        return false;
    }
    // The pick below hands out plain pointers to releases, so this list has to live, unchanged,
    // until the function ends.
    const std::vector<rip::MbRelease> releases = MusicBrainzReleases(options, facts, report, cancelled);
    if (releases.empty()) {
        return false;
    }
    const rip::ReleasePick pick =
        rip::ChooseRelease(releases, DiscShape(facts), {options.metadata.release, options.metadata.country});
    if (pick.release == nullptr) {
        report("MusicBrainz: " + pick.line);
        return false;
    }
    const rip::MbMedium& medium = pick.release->media[pick.medium];
    // Stays empty for a release of one medium. Otherwise it reads like ", disc 2 of 3" and goes
    // into both the reported line and the summary.
    std::string disc;
    if (pick.release->media.size() > 1) {
        disc =
            ", disc " + std::to_string(medium.position) + " of " + std::to_string(pick.release->media.size());
    }
    report("MusicBrainz: " + pick.line + disc + ": " + rip::DescribeRelease(*pick.release));
    for (const rip::MbRelease* other : pick.others) {
        report("  also: " + rip::DescribeRelease(*other) + " (--release ID to take it)");
    }
    ApplyRelease(*pick.release, pick.medium, facts);
    outcome.summary = "musicbrainz, release " + pick.release->id + disc;
    // Must follow ApplyRelease, which replaces facts.texts whole and would drop pictures set
    // earlier. A cover that cannot be had does not change the result: the disc is still known.
    if (options.metadata.coverArt != CoverArtMode::None) {
        AddCoverArt(options, pick.release->id, facts, outcome, report);
    }
    return true;
}

// The disc's CD-Text (its English block), titles placed by TOC number.
rip::DiscTexts TextsOfCdText(const device::CdText& cdText, const DiscFacts& facts) {
    rip::DiscTexts texts;
    texts.artist = cdText.disc.performer;
    texts.album = cdText.disc.title;
    int highest = 0;
    for (const int number : facts.tocNumbers) {
        highest = std::max(highest, number);
    }
    texts.titles.resize(static_cast<std::size_t>(highest));
    for (const auto& [number, fields] : cdText.tracks) {
        // Here titles go by the track's own number, not by position as in ApplyRelease. The number
        // comes from the disc, so it is checked before it becomes an index: with 10 as the
        // highest, entries 0 and 11 are dropped.
        if (number >= 1 && number <= highest) {
            texts.titles[static_cast<std::size_t>(number - 1)] = fields.title;
        }
    }
    return texts;
}

bool AskCdText(component::IVantaro2& v, DiscFacts& facts, MetadataOutcome& outcome, Reporter& report) {
    const std::string letter = GetText(v, &component::IVantaro2::get_driveLetter);
    DriveStructure drive(letter.empty() ? 0 : letter[0]);
    const auto cdText = drive.ReadCdText();
    if (!cdText) {
        report("CD-Text: " + cdText.error);
        return false;
    }
    // Damaged packs do not reject the CD-Text; the texts that remain are used. These lines come
    // before the Empty test, so a disc left without any text has its reason told first.
    if (!cdText.value->badPacks.empty()) {
        report("CD-Text: " + std::to_string(cdText.value->badPacks.size()) + " of " +
               std::to_string(cdText.value->packs) +
               " packs with a wrong CRC, skipped with the texts through them");
    }
    if (cdText.value->truncated) {
        report("CD-Text: the answer ended inside a pack");
    }
    if (cdText.value->Empty()) {
        report("CD-Text: the disc has none");
        return false;
    }
    facts.texts = TextsOfCdText(*cdText.value, facts);
    outcome.summary = "cdtext";
    return true;
}

bool AskCddb(component::IVantaro2& v, const Options& options, DiscFacts& facts, MetadataOutcome& outcome,
             Reporter& report) {
    if (options.cddb == CddbMode::Off) {
        report("CDDB: off (--cddb off)");
        return false;
    }
    // The lookup has to come first, as ReadCddbTexts then reads the texts out of the component.
    if (!LookUpDisc(v, options)) {
        report("CDDB: the disc is not known");
        return false;
    }
    facts.texts = ReadCddbTexts(v, facts.tocNumbers);
    outcome.summary = "cddb";
    return true;
}

} // namespace

MetadataOutcome GatherMetadata(component::IVantaro2& v, const Options& options, DiscFacts& facts) {
    MetadataOutcome outcome;
    Reporter report(outcome);
    for (const MetadataSource source : options.metadata.sources) {
        bool known = false;
        // Declared inside the loop, so that one source's result cannot carry over to the next.
        bool cancelled = false;
        switch (source) {
        case MetadataSource::MusicBrainz:
            known = AskMusicBrainz(options, facts, outcome, report, cancelled);
            break;
        case MetadataSource::CdText:
            known = AskCdText(v, facts, outcome, report);
            break;
        case MetadataSource::Cddb:
            known = AskCddb(v, options, facts, outcome, report);
            break;
        }
        if (known) {
            outcome.source = std::string(SourceName(source));
            report("metadata: from " + outcome.source);
            return outcome;
        }
        // Looked at only after a source that did not know the disc. A cancel that arrives while a
        // source succeeds does not discard its texts.
        if (cancelled || CancelRequested()) {
            break;
        }
    }
    outcome.summary = "none (no source knew the disc)";
    report("metadata: no source knew the disc");
    return outcome;
}

} // namespace kv::tools
