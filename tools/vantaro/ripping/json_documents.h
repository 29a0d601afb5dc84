// The JSON documents of --json: one for toc, id, cddb and rip each.
#pragma once
#include <nlohmann/json.hpp>

#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

// {"tracks": [{"number", "start", "length", "type": "audio"|"data", "preEmphasis"}], "leadOut"}
nlohmann::json TocJson(const RipToc& toc);
// {"cddb", "musicBrainz", "accurateRip"}
nlohmann::json IdsJson(const DiscIds& ids);
// {"discId", "artist", "album", "genre" (the CDDB category, as CDDB names it), "year",
// "titles": [...]}
nlohmann::json CddbJson(const DiscTexts& texts, const std::string& cddbId);
// {"ids", "toc", "drive", "preset", "readOffset", "accurateRip", "tracks": [{"number", "file", "crc32",
//  "testCrc32", "accurateRip": {"v1", "v2", "result", "verdict": {"status", ...}}, "lostSectors": [{"lba",
//  "replaced"}], "silenceSamples", "status", "problem"}], "status": "ok"|"errors"}
nlohmann::json RipJson(const RipReport& report);
// One track of RipJson's "tracks".
nlohmann::json RipTrackJson(const TrackReport& track, const std::vector<OutputFormat>& formats);
// The structured AccurateRip verdict, with only the members its status has.
nlohmann::json VerdictJson(const ArResult& result);
// "matched", "other-pressing", ...: the verdict's "status".
const char* StatusName(ArResultStatus status);

} // namespace kv::tools::rip

namespace kv::tools::rip {
// Every document's "schema" member: the version of docs/schema/vantaro.schema.json it follows.
inline constexpr int kJsonSchemaVersion = 1;
// The text of a --json document: stamped with its schema version, then as JsonText.
std::string DocumentText(nlohmann::json document);
// The text of a document, indented; texts that are not valid UTF-8 (a CDDB
// entry in another code page) get U+FFFD instead of an exception.
std::string JsonText(const nlohmann::json& document);
} // namespace kv::tools::rip
