// What a rip found, as the CUE sheet, the rip log and the JSON documents
// show it. The rip fills it in; the writers only format it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/drive_analysis.h"
#include "tools/vantaro/ripping/name_template.h"
#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/read_passes.h"
#include "tools/vantaro/ripping/rip_toc.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

// Disc texts from the metadata source that knew the disc; titles by track
// number (index 0 = track 1).
struct DiscTexts {
    std::string artist;
    std::string album;
    std::string genre; // a source's genre; never the CDDB category
    std::string year;
    std::vector<std::string> titles;
    std::string category; // the CDDB category (rock, newage...): where the entry is filed
    // A release's fields, from a source that has releases (MusicBrainz).
    std::string albumArtist = {};
    std::string date = {}; // the release's date; year is its first four digits
    int disc = 0;          // disc N of discs M; 0 when unknown
    int discs = 0;
    std::string label = {};
    std::string catalog = {};
    std::string releaseId = {};
    // Each track's comments from a source that tags (index 0 = track 1);
    // a track without any is tagged from the texts above.
    std::vector<TrackTags> tags = {};
    std::string Title(int trackNumber) const;
};

struct DiscIds {
    std::string cddb;        // "1b02ce03"
    std::string musicBrainz; // 28 characters
    std::string accurateRip; // "nnn-aaaaaaaa-bbbbbbbb-ffffffff"
};

struct LostSector {
    std::int32_t lba = 0;
    bool replaced = false; // replaced by silence or a repeat; else cut or failed
};

// A track's AccurateRip verdict as the JSON structures it.
enum class ArResultStatus : std::uint8_t { Matched, OtherPressing, NotMatched, NotInDatabase, NotChecked };

struct ArResult {
    ArResultStatus status = ArResultStatus::NotChecked;
    int version = 0;         // matched, other pressing: 2 or 1
    int confidence = 0;      // matched, other pressing
    int offset = 0;          // other pressing: samples its audio lies after ours
    int submissions = 0;     // not matched
    std::string reason = {}; // not checked: why, when known
};

struct TrackReport {
    int number = 0;
    // Its files, relative to the output folder: one per format of the rip,
    // in --format's order (an image's track: the image's); none when no
    // file was written.
    std::vector<std::string> files;
    std::optional<std::uint32_t> testCrc; // with test & copy
    std::uint32_t copyCrc = 0;
    AccurateRipSums accurateRip;
    std::string accurateRipResult;          // ArVerdict::Text
    std::uint64_t offsetSilenceSamples = 0; // the read offset's, beyond the readable disc
    std::vector<LostSector> lost;           // the track's own and the offset's sectors not read
    bool ok = true;
    std::string problem;                    // when !ok
    std::uint64_t unreadSilenceSamples = 0; // the read offset's, from sectors not read
    // When the track's reads were compared to settle it (test and copy that
    // differ, or a read AccurateRip did not match): every read, in order,
    // the one the file holds and why.
    std::vector<ReadPass> reads = {};
    std::size_t keptRead = 0;
    ReadsVerdict readsVerdict = ReadsVerdict::NoneAgree;
    std::string peakDbfs = {}; // PeakLevel::DbfsText of the output audio; empty: not ripped
    double readSpeed = 0;      // audio seconds read per second of reading; 0: unknown
    // The database's entries for the track that differ from our sums, one
    // per distinct response, when the track did not match.
    std::vector<std::pair<std::uint32_t, int>> databaseSums = {}; // checksum, confidence
    ArResult accurateRipVerdict = {};
};

// Audio before track 1's INDEX 01 (hidden track one audio), which the rip
// may write as track 00: what became of it.
enum class HiddenTrackStatus : std::uint8_t {
    None,      // track 1 starts at sector 0 (or the disc starts with data)
    Ripped,    // written as track 00 (its report says whether with loss)
    Skipped,   // --htoa skip
    Silent,    // all digital zero: never written
    NotRipped, // not asked for with this rip (reason says why)
    Error,     // read or written with no file to show (reason says why)
};

struct HiddenTrackReport {
    HiddenTrackStatus status = HiddenTrackStatus::None;
    std::int32_t sectors = 0; // LBA 0 up to track 1's INDEX 01
    std::string reason = {};
    TrackReport track = {}; // number 0: file, CRC32, peak and losses, when read
};

struct RipReport {
    std::string programVersion;
    std::string vendor, product, revision;
    std::string preset;
    std::vector<std::pair<std::string, std::string>> settings; // name, value, in order
    int readOffset = 0;
    RipToc toc;
    DiscIds ids;
    DiscTexts texts;
    std::string accurateRipLine; // the lookup's line
    std::vector<TrackReport> tracks;
    std::vector<OutputFormat> formats{OutputFormat::Wav}; // --format's list
    bool image = false;                                   // the tracks lie in one file of each format
    std::string startedUtc = {};                          // "2027-01-03 02:50:11 UTC"
    std::string commandLine = {}; // as typed, each word quoted when the shell would need it
    HiddenTrackReport hiddenTrack = {};
    // Where the read offset came from ("option", "stored", "default") and
    // the log's words for it; empty when not told. With it the log and the
    // JSON tell the drive's features as analysed (none: not analysed).
    std::string readOffsetSource = {};
    std::string readOffsetNote = {}; // "stored for VENDOR PRODUCT REV"
    std::optional<DriveFeatures> driveFeatures = {};

    bool AllOk() const;
};

// A track's name fields from the disc texts.
NameFields TrackNameFields(const DiscTexts& texts, std::string title, int number, std::string extension);

// The Vorbis comments of a track: those of the source that tags it when it
// has any, else ARTIST, ALBUM, TITLE, TRACKNUMBER,
// TRACKTOTAL (audio tracks), GENRE, DATE (the entry's year), DISCID (CDDB),
// then DISCID (CDDB), MUSICBRAINZ_DISCID and ACCURATERIP (the track's
// result), the empty ones left out.
TrackTags TagsOfTrack(const RipReport& report, const TrackReport& track);

// The tags of a disc image, which is no one track: those of the disc
// (ARTIST, ALBUM, GENRE, DATE, or a release's disc-wide ones), BARCODE,
// DISCID and MUSICBRAINZ_DISCID, and the cover.
TrackTags TagsOfImage(const RipReport& report);

} // namespace kv::tools::rip
