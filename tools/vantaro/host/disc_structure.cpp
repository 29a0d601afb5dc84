/*
 * Sends single read commands to a drive through the platform's pass-through and turns the answers
 * into sessions, indexes, CD-Text and codes. The reads of DriveStructure go through Ask, which
 * cuts an answer to the bytes that arrived before a parser sees it. For a whole disc, the TOC
 * record is read first, since the spans to search come from it; the index search then pulls sector
 * Q through a callback into the same open drive. Its findings are placed on the tracks by number,
 * and the codes are read last. A failed search or code adds a line to errors and the rest goes on.
 */
#include "tools/vantaro/host/disc_structure.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "device/structure_blocks.h"
#include "platform/platform.h"
#include "tools/vantaro/host/toc_reader.h"

namespace kv::tools {
namespace {

constexpr std::uint32_t kSessionInfoBytes = 12;
constexpr std::uint32_t kSubChannelBytes = 48;
// One audio sector: 588 stereo samples of 4 bytes.
constexpr std::uint32_t kAudioSectorBytes = 2352;
// Eight language blocks of at most 256 packs each, and the header.
constexpr std::uint32_t kCdTextBytes = 4 + 8 * 256 * device::kCdTextPackBytes;

} // namespace

DriveStructure::DriveStructure(char driveLetter) : device_(driveLetter) {}

device::Decoded<std::vector<std::uint8_t>> DriveStructure::Ask(const device::CommandBlock& block,
                                                               std::uint32_t length, const char* what) {
    using R = device::Decoded<std::vector<std::uint8_t>>;
    if (!IsOpen()) {
        return R::Fail(std::string(what) + ": the drive cannot be opened");
    }
    // The request points into this buffer, so it must keep its size until PassThrough has
    // returned.
    std::vector<std::uint8_t> answer(length);
    platform::PassThroughRequest request;
    request.cdb = block.bytes;
    request.cdbLength = block.length;
    request.direction = platform::DataDirection::In;
    request.data = answer.data();
    request.dataLength = length;
    const auto result = platform::Current().devices->PassThrough(device_.get(), request);
    if (!result.osSuccess || result.scsiStatus != platform::kScsiStatusGood) {
        return R::Fail(std::string(what) + " failed");
    }
    // Bytes that did not arrive are no part of the answer.
    answer.resize(length - std::min(result.residual, length));
    return R::Ok(std::move(answer));
}

std::size_t DriveStructure::ReadToc(device::TocRecord& record) {
    // Cleared first, so that after a short answer the fields that did not arrive read as zero and
    // not as an earlier disc's.
    record = {};
    const auto answer = Ask(device::BuildReadToc(/*msf=*/false), sizeof record, "READ TOC");
    if (!answer) {
        return 0;
    }
    // Fits because Ask was given the record's size and returns no more than that.
    std::copy(answer.value->begin(), answer.value->end(), reinterpret_cast<std::uint8_t*>(&record));
    // An answer without a single byte gives 0 too, which callers treat like a failed command.
    return answer.value->size();
}

device::Decoded<device::SessionInfo> DriveStructure::ReadSessions() {
    const auto answer = Ask(device::BuildReadSessionInfo(), kSessionInfoBytes, "READ TOC sessions");
    if (!answer) {
        return device::Decoded<device::SessionInfo>::Fail(answer.error);
    }
    return device::ParseSessionInfo(*answer.value);
}

device::Decoded<device::FormattedQ> DriveStructure::ReadSectorQ(std::uint32_t lba) {
    // Once the longer form has worked, the short one is skipped, which saves a refused command for
    // each further sector of a search.
    if (!qAfterAudio_) {
        const auto answer = Ask(device::BuildReadCdQ(lba, 1), device::kFormattedQBytes, "READ CD of Q");
        if (answer) {
            return device::ParseFormattedQ(*answer.value);
        }
    }
    // Drives that refuse the Q alone take it after the sector's audio.
    auto answer = Ask(device::BuildReadCdAudioQ(lba, 1), kAudioSectorBytes + device::kFormattedQBytes,
                      "READ CD of audio and Q");
    if (!answer) {
        return device::Decoded<device::FormattedQ>::Fail(answer.error);
    }
    // Set only after the second form succeeded: a sector that fails in both forms leaves the short
    // form to be tried again for the next one.
    qAfterAudio_ = true;
    // Taking a subspan past the end is undefined, so the audio must be there in full; an answer of
    // exactly 2352 bytes passes an empty span to the parser.
    if (answer.value->size() < kAudioSectorBytes) {
        return device::Decoded<device::FormattedQ>::Fail("READ CD of audio and Q: short answer");
    }
    return device::ParseFormattedQ(std::span(*answer.value).subspan(kAudioSectorBytes));
}

// The returned function holds this object's address, so it must not be called after the
// DriveStructure is gone. It shares qAfterAudio_ with direct calls of ReadSectorQ.
device::QSource DriveStructure::QSource() {
    return [this](std::uint32_t lba) {
        const auto q = ReadSectorQ(lba);
        if (!q) {
            return device::Decoded<device::SubChannelPosition>::Fail(q.error);
        }
        return device::Decoded<device::SubChannelPosition>::Ok(q.value->position);
    };
}

device::Decoded<std::string> DriveStructure::ReadCatalogueNumber() {
    const auto answer =
        Ask(device::BuildReadSubChannel(device::kSubChannelCatalogue, 0, false, kSubChannelBytes),
            kSubChannelBytes, "READ SUB-CHANNEL catalogue number");
    return answer ? device::ParseCatalogueNumber(*answer.value)
                  : device::Decoded<std::string>::Fail(answer.error);
}

device::Decoded<std::string> DriveStructure::ReadIsrc(int track) {
    // Checked before the cast to eight bits below, which would turn track 257 into track 1.
    if (track < 1 || track > 99) {
        return device::Decoded<std::string>::Fail("no track " + std::to_string(track));
    }
    const auto answer =
        Ask(device::BuildReadSubChannel(device::kSubChannelIsrc, static_cast<std::uint8_t>(track), false,
                                        kSubChannelBytes),
            kSubChannelBytes, "READ SUB-CHANNEL ISRC");
    return answer ? device::ParseIsrc(*answer.value) : device::Decoded<std::string>::Fail(answer.error);
}

device::Decoded<device::CdText> DriveStructure::ReadCdText() {
    const auto answer = Ask(device::BuildReadCdText(kCdTextBytes), kCdTextBytes, "READ TOC CD-Text");
    return answer ? device::ParseCdText(*answer.value) : device::Decoded<device::CdText>::Fail(answer.error);
}

// Findings for a number that toc lacks are dropped. A track without a finding keeps what it had.
void ApplyIndexes(rip::RipToc& toc, std::span<const device::TrackIndexes> found) {
    for (const device::TrackIndexes& f : found) {
        for (rip::RipTrack& track : toc.tracks) {
            if (track.number != f.track) {
                continue;
            }
            // An absent pregap leaves the track's earlier value standing, whereas the index list
            // below is replaced even by an empty one.
            if (f.pregapStart) {
                track.pregapStart = static_cast<std::int32_t>(*f.pregapStart);
            }
            track.indexes.assign(f.indexes.begin(), f.indexes.end());
        }
    }
}

void PrintStructureErrors(const std::vector<std::string>& errors) {
    for (const std::string& error : errors) {
        std::fprintf(stderr, "vantaro: %s (left out of the TOC's indexes and codes)\n", error.c_str());
    }
}

namespace {

std::string TrackPrefix(int track) {
    char prefix[16];
    // Numbers are padded to two digits, so track 5 gives "track 05: ", ten characters and the
    // terminator.
    std::snprintf(prefix, sizeof prefix, "track %02d: ", track);
    return prefix;
}

// The catalogue number and each audio track's ISRC; a code the drive
// cannot give stays "" with a line in errors.
void ReadDiscCodes(DriveStructure& drive, rip::RipToc& toc, std::vector<std::string>& errors) {
    // Each code is asked for on its own: a missing catalogue number does not keep the ISRCs from
    // being read.
    if (const auto mcn = drive.ReadCatalogueNumber()) {
        toc.mcn = *mcn.value;
    } else {
        errors.push_back(mcn.error);
    }
    for (rip::RipTrack& track : toc.tracks) {
        // Data tracks are passed over without a command and without a line in errors.
        if (!track.audio) {
            continue;
        }
        if (const auto isrc = drive.ReadIsrc(track.number)) {
            track.isrc = *isrc.value;
        } else {
            errors.push_back(TrackPrefix(track.number) + isrc.error);
        }
    }
}

// The TOC record and the indexes the drive's Q gives for its tracks.
std::vector<device::TrackIndexes> SearchIndexes(DriveStructure& drive, const device::TocRecord& record) {
    // A single-session disc may not answer the session format: its spans
    // then end at the next track, as they would anyway.
    const auto sessions = drive.ReadSessions();
    const auto spans = device::SpansFromToc(record, sessions.value);
    // The search reads through the drive passed in, which therefore has to stay open until this
    // returns.
    return device::FindTrackIndexes(spans, drive.QSource());
}

// Only copies the messages out. The entries themselves stay in found, so whatever a stopped search
// did find is still applied by ApplyIndexes afterwards.
void NoteSearchErrors(std::span<const device::TrackIndexes> found, std::vector<std::string>& errors) {
    for (const device::TrackIndexes& f : found) {
        if (!f.error.empty()) {
            errors.push_back(TrackPrefix(f.track) + f.error);
        }
    }
}

} // namespace

// Reads the TOC record anew because the spans are built from it, not from toc; the starts and
// lengths in toc are left alone.
void AddDiscStructure(char driveLetter, rip::RipToc& toc, std::vector<std::string>& errors) {
    DriveStructure drive(driveLetter);
    device::TocRecord record{};
    // Without a TOC there is nothing to search, and the return adds no line to errors.
    if (drive.ReadToc(record) == 0) {
        return;
    }
    const auto found = SearchIndexes(drive, record);
    NoteSearchErrors(found, errors);
    ApplyIndexes(toc, found);
    ReadDiscCodes(drive, toc, errors);
}

rip::RipToc ReadDiscTocWithIndexes(char driveLetter, std::vector<std::string>& errors) {
    DriveStructure drive(driveLetter);
    device::TocRecord record{};
    // The byte count goes on to ParseToc, as a short answer leaves the rest of the record zero.
    const std::size_t bytes = drive.ReadToc(record);
    if (bytes == 0) {
        return {};
    }
    rip::RipToc toc = ParseToc(record, bytes);
    const auto found = SearchIndexes(drive, record);
    NoteSearchErrors(found, errors);
    ApplyIndexes(toc, found);
    ReadDiscCodes(drive, toc, errors);
    return toc;
}

} // namespace kv::tools
