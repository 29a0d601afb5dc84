/*
 * Builds JSON values from the rip's report structures and turns them into text. RipJson assembles
 * the whole report out of the smaller builders, which share no state and return plain values.
 * DocumentText is the last step: it stamps the schema version and hands over to JsonText, which
 * serialises the document and then escapes control characters the library leaves raw. Members that
 * apply to some outcomes are mostly left out elsewhere, though a few are written as null.
 */
#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/audio_checksums.h"

#include <cstdio>

#include "tools/vantaro/ripping/hidden_track.h"

namespace kv::tools::rip {
namespace {

nlohmann::json ReadsJson(const TrackReport& t) {
    nlohmann::json passes = nlohmann::json::array();
    for (std::size_t i = 0; i < t.reads.size(); ++i) {
        // The kept pass is found by comparing its position with keptRead, so a keptRead beyond the
        // list marks no pass as kept.
        passes.push_back({{"kind", t.reads[i].kind},
                          {"crc32", HexChecksum(t.reads[i].crc)},
                          {"accurateRipMatch", t.reads[i].accurateRipMatch},
                          {"kept", i == t.keptRead}});
    }
    return {{"verdict", VerdictText(t.readsVerdict)}, {"passes", passes}};
}

} // namespace

const char* StatusName(ArResultStatus status) {
    switch (status) {
    case ArResultStatus::Matched:
        return "matched";
    case ArResultStatus::OtherPressing:
        return "other-pressing";
    case ArResultStatus::NotMatched:
        return "not-matched";
    case ArResultStatus::NotInDatabase:
        return "not-in-database";
    case ArResultStatus::NotChecked:
        return "not-checked";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can still warn when a new status is not handled.
    return "not-checked";
}

// Only the members the status has: the schema refuses the others.
nlohmann::json VerdictJson(const ArResult& r) {
    nlohmann::json verdict = {{"status", StatusName(r.status)}};
    switch (r.status) {
    case ArResultStatus::OtherPressing:
        verdict["offset"] = r.offset;
        // A match with another pressing carries the offset on top of the version and confidence of
        // a plain match, so it runs on into that case.
        [[fallthrough]];
    case ArResultStatus::Matched:
        verdict["version"] = r.version;
        verdict["confidence"] = r.confidence;
        break;
    case ArResultStatus::NotMatched:
        verdict["submissions"] = r.submissions;
        break;
    case ArResultStatus::NotInDatabase:
        break;
    case ArResultStatus::NotChecked:
        // The reason is optional even here: when it is empty the verdict holds its status alone.
        if (!r.reason.empty()) {
            verdict["reason"] = r.reason;
        }
        break;
    }
    return verdict;
}

nlohmann::json TocJson(const RipToc& toc) {
    nlohmann::json tracks = nlohmann::json::array();
    for (const RipTrack& t : toc.tracks) {
        tracks.push_back({{"number", t.number},
                          {"start", t.start},
                          {"length", t.length},
                          {"type", t.audio ? "audio" : "data"},
                          {"preEmphasis", t.preEmphasis},
                          {"indexes", t.indexes}});
        if (t.pregapStart) {
            // back() is the object just pushed, so a track's optional members have to be added
            // before the next track is.
            tracks.back()["pregapStart"] = *t.pregapStart;
        }
        if (!t.isrc.empty()) {
            tracks.back()["isrc"] = t.isrc;
        }
    }
    nlohmann::json document = {{"tracks", tracks}, {"leadOut", toc.leadOut}};
    if (!toc.mcn.empty()) {
        document["mcn"] = toc.mcn;
    }
    return document;
}

nlohmann::json IdsJson(const DiscIds& ids) {
    return {{"cddb", ids.cddb}, {"musicBrainz", ids.musicBrainz}, {"accurateRip", ids.accurateRip}};
}

nlohmann::json CddbJson(const DiscTexts& texts, const std::string& cddbId) {
    return {{"discId", cddbId},        {"artist", texts.artist}, {"album", texts.album},
            {"genre", texts.category}, {"year", texts.year},     {"titles", texts.titles}};
}

namespace {

nlohmann::json LostJson(const TrackReport& t) {
    nlohmann::json lost = nlohmann::json::array();
    for (const LostSector& l : t.lost) {
        lost.push_back({{"lba", l.lba}, {"replaced", l.replaced}});
    }
    return lost;
}

// Each format's file of the track, in --format's order.
nlohmann::json FilesJson(const TrackReport& t, const std::vector<OutputFormat>& formats) {
    nlohmann::json files = nlohmann::json::array();
    // Files and formats are paired by position and the shorter list ends the loop: two formats
    // with one file give one entry.
    for (std::size_t f = 0; f < t.files.size() && f < formats.size(); ++f) {
        files.push_back({{"format", Extension(formats[f])}, {"file", t.files[f]}});
    }
    return files;
}

// What became of the audio before track 1, and track 00's sums and
// losses when it was read.
nlohmann::json HiddenTrackJson(const HiddenTrackReport& hidden, const std::vector<OutputFormat>& formats) {
    nlohmann::json document = {{"status", HiddenTrackStatusName(hidden.status)},
                               {"sectors", hidden.sectors},
                               {"line", HiddenTrackLine(hidden)}};
    const TrackReport& t = hidden.track;
    // Files and checksum are given for Ripped alone, losses and silence for Error as well. The
    // other statuses get just status, sectors and line, plus a problem when the track is not ok.
    if (hidden.status == HiddenTrackStatus::Ripped) {
        document["file"] = t.files.empty() ? std::string() : t.files.front();
        document["files"] = FilesJson(t, formats);
        document["crc32"] = HexChecksum(t.copyCrc);
        document["accurateRip"] = kHiddenTrackAccurateRip;
        document["trackStatus"] = t.ok ? "ok" : "error";
    }
    if (hidden.status == HiddenTrackStatus::Ripped || hidden.status == HiddenTrackStatus::Error) {
        document["lostSectors"] = LostJson(t);
        document["silenceSamples"] = t.offsetSilenceSamples;
    }
    if (!t.ok) {
        document["problem"] = t.problem;
    }
    return document;
}

} // namespace

// "file" repeats the first entry of "files", or is an empty string when there is none. "testCrc32"
// is present even without a test pass, then as null. "silenceSamples" adds two counts: 30 samples
// from the offset and 588 unread ones give 618.
nlohmann::json RipTrackJson(const TrackReport& t, const std::vector<OutputFormat>& formats) {
    nlohmann::json track = {
        {"number", t.number},
        {"file", t.files.empty() ? std::string() : t.files.front()},
        {"files", FilesJson(t, formats)},
        {"crc32", HexChecksum(t.copyCrc)},
        {"testCrc32", t.testCrc ? nlohmann::json(HexChecksum(*t.testCrc)) : nlohmann::json(nullptr)},
        {"accurateRip",
         {{"v1", HexChecksum(t.accurateRip.v1)},
          {"v2", HexChecksum(t.accurateRip.v2)},
          {"result", t.accurateRipResult},
          {"verdict", VerdictJson(t.accurateRipVerdict)}}},
        {"lostSectors", LostJson(t)},
        {"silenceSamples", t.offsetSilenceSamples + t.unreadSilenceSamples},
        {"status", t.ok ? "ok" : "error"},
    };
    if (!t.ok) {
        track["problem"] = t.problem;
    }
    // Without recorded reads the member is left out, rather than written as a verdict over an
    // empty list of passes.
    if (!t.reads.empty()) {
        track["reads"] = ReadsJson(t);
    }
    if (t.keptFromEarlierRun) {
        track["keptFromEarlierRun"] = true;
    }
    return track;
}

nlohmann::json RipJson(const RipReport& r) {
    nlohmann::json tracks = nlohmann::json::array();
    for (const TrackReport& t : r.tracks) {
        tracks.push_back(RipTrackJson(t, r.formats));
    }
    nlohmann::json document = {
        {"ids", IdsJson(r.ids)},
        {"toc", TocJson(r.toc)},
        {"drive", {{"vendor", r.vendor}, {"product", r.product}, {"revision", r.revision}}},
        {"preset", r.preset},
        {"readOffset", r.readOffset},
        {"accurateRip", r.accurateRipLine},
        {"tracks", tracks},
        {"hiddenTrack", HiddenTrackJson(r.hiddenTrack, r.formats)},
        {"image", r.image},
        {"status", r.AllOk() ? "ok" : "errors"}};
    // The source decides about both members: when it is empty neither appears, and when it is set
    // driveFeatures is there too, as null if the report holds no features.
    if (!r.readOffsetSource.empty()) {
        document["readOffsetSource"] = r.readOffsetSource;
        document["driveFeatures"] =
            r.driveFeatures ? FeaturesJson(*r.driveFeatures) : nlohmann::json(nullptr);
    }
    return document;
}

} // namespace kv::tools::rip

namespace kv::tools::rip {
// The document is taken by value, so the stamp goes on this function's own copy. It must be an
// object, or null, which becomes one; a string key on an array makes the library throw.
std::string DocumentText(nlohmann::json document) {
    document["schema"] = kJsonSchemaVersion;
    return JsonText(document);
}

std::string JsonText(const nlohmann::json& document) {
    // The false turns ASCII-only output off, so characters beyond ASCII stay as UTF-8 bytes and
    // the loop below has to recognise C1 controls as byte pairs.
    const std::string dumped = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // The library escapes C0 controls but writes DEL and the C1 controls
    // (U+0080-U+009F) as they are, and a terminal runs C1 sequences. Outside
    // strings the dump is plain ASCII, so these bytes are always inside one
    // and their \u escapes keep the text exact.
    std::string text;
    text.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto c = static_cast<unsigned char>(dumped[i]);
        // The last byte has no successor; the zero used instead fails the range test below, and
        // nothing is read past the end.
        const auto next = static_cast<unsigned char>(i + 1 < dumped.size() ? dumped[i + 1] : 0);
        // An escape is six characters, so with its terminating null it needs seven bytes.
        char escaped[8];
        if (c == 0x7F) {
            text += "\\u007f";
        } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
            text += escaped;
            // Skips the second byte, which the escape already stands for. Copied as well, it would
            // be a stray continuation byte and make the text invalid UTF-8.
            ++i;
        } else {
            text += dumped[i];
        }
    }
    return text;
}
} // namespace kv::tools::rip
