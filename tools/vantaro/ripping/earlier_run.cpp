/*
 * Writes the results of finished tracks as a JSON progress record, and reads a run back either
 * from such a record or from the text of a sealed rip log. Both readers refuse oversized input
 * first and give either a run or the reason there is none. The record is parsed whole and walked
 * through typed lookups, where one bad track entry refuses it all. The log must pass VerifyLog
 * before a line-by-line state machine gathers its header and track blocks; a block that is not
 * whole only marks its own track. Writer and JSON reader must agree on member names, kind and
 * version.
 */
#include "tools/vantaro/ripping/earlier_run.h"
#include "tools/vantaro/ripping/audio_checksums.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>

#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/log_proof.h"

namespace kv::tools::rip {
using nlohmann::json;

namespace {

// Written by ProgressRecordText and compared exactly by ReadProgressRecord, so a change to this
// text or to the version below makes records already on disk unreadable.
constexpr std::string_view kRecordKind = "vantaro rip progress";
// 2: each track's files, one per format.
constexpr int kRecordVersion = 2;
// The head of track 00's block in the rip log.
constexpr std::string_view kHiddenTrackBlock = "Track 00 (hidden track one audio)";

// Exactly 8 hex digits, either case.
std::optional<std::uint32_t> ParseHex32(std::string_view text) {
    std::uint32_t value = 0;
    if (text.size() != 8) {
        return std::nullopt;
    }
    // from_chars stops at the first character that is no hex digit, so the end must be checked
    // too: "0x123456" has 8 characters, but the parse stops at the x and the text is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

template <typename Number> std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    // No blank or plus sign is skipped and the whole text must be used: "07" gives 7, "7 " gives
    // nothing, and a value too large for Number fails through ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? std::optional(value)
                                                                                  : std::nullopt;
}

std::optional<ArResultStatus> StatusNamed(std::string_view name) {
    // The inverse of StatusName, found by trying each status in this list. A status left out of
    // the list could be written but not read back.
    for (const ArResultStatus status :
         {ArResultStatus::Matched, ArResultStatus::OtherPressing, ArResultStatus::NotMatched,
          ArResultStatus::NotInDatabase, ArResultStatus::NotChecked}) {
        if (name == StatusName(status)) {
            return status;
        }
    }
    return std::nullopt;
}

std::optional<ReadsVerdict> ReadsVerdictNamed(std::string_view name) {
    // Works as StatusNamed does, against VerdictText. The rip log and the JSON record both come
    // through here, so a changed wording affects the reading of both.
    for (const ReadsVerdict verdict :
         {ReadsVerdict::TwoAgree, ReadsVerdict::AccurateRip, ReadsVerdict::NoneAgree}) {
        if (name == VerdictText(verdict)) {
            return verdict;
        }
    }
    return std::nullopt;
}

// The JSON side. A member of the wrong type or missing makes the record
// unreadable: the reader asks for each with its type and never throws.
class Fields {
public:
    explicit Fields(const json& object) : object_(object) {}
    // Gives a pointer into the document, or null when the value is no object, the member is
    // missing or its type differs. A discarded parse result is no object either, so asking it for
    // members is harmless.
    const json* Get(const char* name, json::value_t type) const {
        if (!object_.is_object()) {
            return nullptr;
        }
        const auto found = object_.find(name);
        if (found == object_.end()) {
            return nullptr;
        }
        // The JSON parser stores a non-negative integer as unsigned and a negative one as signed.
        // A request for an integer has to accept both, or a plain 6 would count as the wrong type.
        const bool numberOk = type == json::value_t::number_integer &&
                              (found->is_number_integer() || found->is_number_unsigned());
        return found->type() == type || numberOk ? &*found : nullptr;
    }
    std::optional<std::string> Text(const char* name) const {
        const json* value = Get(name, json::value_t::string);
        return value ? std::optional(value->get<std::string>()) : std::nullopt;
    }
    std::optional<std::int64_t> Integer(const char* name) const {
        const json* value = Get(name, json::value_t::number_integer);
        return value ? std::optional(value->get<std::int64_t>()) : std::nullopt;
    }
    std::optional<bool> Flag(const char* name) const {
        const json* value = Get(name, json::value_t::boolean);
        return value ? std::optional(value->get<bool>()) : std::nullopt;
    }
    std::optional<std::uint32_t> Hex32(const char* name) const {
        const auto text = Text(name);
        return text ? ParseHex32(*text) : std::nullopt;
    }
    const json* Array(const char* name) const { return Get(name, json::value_t::array); }
    const json* Object(const char* name) const { return Get(name, json::value_t::object); }

private:
    // Only a reference: the JSON value must outlive this object and the pointers Get hands out.
    const json& object_;
};

// Only a known status is required. Numbers that are missing or of the wrong type become 0 and the
// reason becomes empty, since not every status carries them.
std::optional<ArResult> VerdictOfJson(const json& value) {
    const Fields f(value);
    const auto status = f.Text("status");
    const auto known = status ? StatusNamed(*status) : std::nullopt;
    if (!known) {
        return std::nullopt;
    }
    ArResult result;
    result.status = *known;
    result.version = static_cast<int>(f.Integer("version").value_or(0));
    result.confidence = static_cast<int>(f.Integer("confidence").value_or(0));
    result.offset = static_cast<int>(f.Integer("offset").value_or(0));
    result.submissions = static_cast<int>(f.Integer("submissions").value_or(0));
    result.reason = f.Text("reason").value_or("");
    return result;
}

// Fills t as it goes, so after false it may hold some of the passes; TrackOfJson then drops the
// whole report.
bool ReadsOfJson(const json& value, TrackReport& t) {
    const Fields f(value);
    const auto verdict = f.Text("verdict");
    const auto known = verdict ? ReadsVerdictNamed(*verdict) : std::nullopt;
    const json* passes = f.Array("passes");
    if (!known || passes == nullptr) {
        return false;
    }
    t.readsVerdict = *known;
    for (const json& pass : *passes) {
        const Fields p(pass);
        const auto kind = p.Text("kind");
        const auto crc = p.Hex32("crc32");
        const auto match = p.Flag("accurateRipMatch");
        const auto kept = p.Flag("kept");
        if (!kind || !crc || !match || !kept) {
            return false;
        }
        // keptRead is an index into reads, taken before the push: when the third pass is the kept
        // one, reads holds 2 entries and keptRead becomes 2. Were several marked as kept, the last
        // would win.
        if (*kept) {
            t.keptRead = t.reads.size();
        }
        t.reads.push_back({*kind, *crc, *match});
    }
    return true;
}

// An empty array is fine and means no lost sectors. One entry without its lba or replaced flag
// fails the track.
bool LostOfJson(const json& lost, TrackReport& t) {
    for (const json& sector : lost) {
        const Fields s(sector);
        const auto lba = s.Integer("lba");
        const auto replaced = s.Flag("replaced");
        if (!lba || !replaced) {
            return false;
        }
        t.lost.push_back({static_cast<std::int32_t>(*lba), *replaced});
    }
    return true;
}

// The record holds each format's file by name, in the rip's format order.
bool FilesOfJson(const json& files, TrackReport& t) {
    for (const json& name : files) {
        // get<std::string> throws on any other type, so the check has to come first to keep the
        // reader free of exceptions.
        if (!name.is_string()) {
            return false;
        }
        t.files.push_back(name.get<std::string>());
    }
    return true;
}

// Builds one report from a track's entry. The number, files, CRC32, AccurateRip sums with their
// verdict, lost sectors and status must be there; the remaining members fall back to empty, false
// or zero values, or leave the report's default in place.
std::optional<TrackReport> TrackOfJson(const json& value) {
    const Fields f(value);
    TrackReport t;
    const auto number = f.Integer("number");
    const json* files = f.Array("files");
    const auto crc = f.Hex32("crc32");
    const json* accurateRip = f.Object("accurateRip");
    const json* lost = f.Array("lostSectors");
    const auto status = f.Text("status");
    // Track 0 is a disc's hidden audio before track 1, when a rip takes it.
    if (!number || *number < 0 || *number > 99 || files == nullptr || !FilesOfJson(*files, t) || !crc ||
        accurateRip == nullptr || lost == nullptr || !status || !LostOfJson(*lost, t)) {
        return std::nullopt;
    }
    t.number = static_cast<int>(*number);
    t.copyCrc = *crc;
    // Optional: when it is missing or is not 8 hex digits, the report simply has no test CRC.
    t.testCrc = f.Hex32("testCrc32");
    const Fields ar(*accurateRip);
    const auto v1 = ar.Hex32("v1");
    const auto v2 = ar.Hex32("v2");
    const json* verdictJson = ar.Object("verdict");
    const auto verdict = verdictJson ? VerdictOfJson(*verdictJson) : std::nullopt;
    if (!v1 || !v2 || !verdict) {
        return std::nullopt;
    }
    t.accurateRip = {*v1, *v2};
    t.accurateRipResult = ar.Text("result").value_or("");
    t.accurateRipVerdict = *verdict;
    // Anything but exactly "ok" counts as a failed track.
    t.ok = *status == "ok";
    t.problem = f.Text("problem").value_or("");
    // A track without a reads object is accepted, but one that is there must be readable in full.
    if (const json* reads = f.Object("reads"); reads != nullptr && !ReadsOfJson(*reads, t)) {
        return std::nullopt;
    }
    t.keptFromEarlierRun = f.Flag("keptFromEarlierRun").value_or(false);
    t.peakDbfs = f.Text("peakDbfs").value_or("");
    // Asks for a floating-point member only. The JSON library writes a double of 8 as 8.0, so a
    // whole speed still comes back as a float; an integer here would leave the default speed.
    if (const json* speed = f.Get("readSpeed", json::value_t::number_float)) {
        t.readSpeed = speed->get<double>();
    }
    // Negative counts are raised to 0 before the cast, which would otherwise turn -1 into the
    // largest 64-bit value.
    t.offsetSilenceSamples =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.Integer("offsetSilenceSamples").value_or(0)));
    t.unreadSilenceSamples =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.Integer("unreadSilenceSamples").value_or(0)));
    // A missing list is accepted, but a sum without its checksum or confidence refuses the track.
    if (const json* sums = f.Array("databaseSums")) {
        for (const json& sum : *sums) {
            const Fields s(sum);
            const auto checksum = s.Hex32("checksum");
            const auto confidence = s.Integer("confidence");
            if (!checksum || !confidence) {
                return std::nullopt;
            }
            t.databaseSums.emplace_back(*checksum, static_cast<int>(*confidence));
        }
    }
    return t;
}

EarlierRunReading Unreadable(std::string why) {
    return {std::nullopt, std::move(why)};
}

// The log side: one line at a time, the header's ids and offset, then the
// block of each track.
std::optional<std::string_view> After(std::string_view line, std::string_view prefix) {
    // The rest is a view into the line, so it lives only as long as the log text. An empty rest is
    // not the same as nullopt: "  File: " alone matches and gives an empty name.
    return line.starts_with(prefix) ? std::optional(line.substr(prefix.size())) : std::nullopt;
}

// "(v2, confidence 12)" and the like, scanned whole.
template <typename... Ints> bool Scan(std::string_view text, const char* format, int count, Ints*... values) {
    // sscanf needs a terminated string, which a view into the log does not give.
    const std::string copy(text);
    // Each format ends in %n, which stores how many characters were used and is not part of
    // sscanf's count. For "6 samples" with "%d samples%n" the count is 1 and consumed is 9, the
    // full length. "6 sampled" also counts 1, but never reaches %n, so consumed stays -1 and the
    // text is refused.
    int consumed = -1;
    return std::sscanf(copy.c_str(), format, values..., &consumed) == count && consumed == int(copy.size());
}

// Reads one log and is then spent, since Read moves the run out. Where a line belongs depends on
// the state: with no open track it goes to Header, with one to TrackLine, and inside the hidden
// track's block it is passed over.
class LogReader {
public:
    EarlierRunReading Read(std::string_view log) {
        while (!log.empty()) {
            const std::size_t end = log.find('\n');
            const std::string_view line = log.substr(0, end);
            // A last line without a newline is still read; the rest then becomes empty and ends
            // the loop.
            log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
            if (!Line(line)) {
                // Quotes at most 80 characters, so that a very long line does not flood the
                // message.
                return Unreadable("its line \"" + std::string(line.substr(0, 80)) + "\" cannot be read");
            }
        }
        // The last block has no following "Track " line to close it, and perhaps no verdict line
        // either. When it is closed already, this does nothing.
        Close();
        // The MusicBrainz id may be missing; the other two ids and the offset may not.
        if (run_.ids.cddb.empty() || run_.ids.accurateRip.empty() || !offsetSeen_) {
            return Unreadable("it names no disc ids or read offset");
        }
        return {std::move(run_)};
    }

private:
    bool Line(std::string_view line) {
        // Has to come before the "Track " test, which this line would match as well: "00 (hidden
        // track one audio)" is not a number, and the whole log would be refused.
        if (line.starts_with(kHiddenTrackBlock)) {
            // Track 00 is read again on every resume: its block is passed
            // over, and its lines are not the header's.
            Close();
            inHiddenTrack_ = true;
            return true;
        }
        if (const auto number = After(line, "Track ")) {
            // The next track's head is what ends the block before it, so that one must be stored
            // before track_ is replaced.
            Close();
            inHiddenTrack_ = false;
            const auto parsed = ParseNumber<int>(*number);
            if (!parsed || *parsed < 0 || *parsed > 99) {
                return false;
            }
            track_ = EarlierTrack{};
            track_->report.number = *parsed;
            return true;
        }
        // Lasts until the next numbered track's head, so neither Header nor TrackLine sees these
        // lines.
        if (inHiddenTrack_) {
            return true;
        }
        if (!track_) {
            return Header(line);
        }
        return TrackLine(line, track_->report);
    }

    // Lines with none of these prefixes are accepted and ignored, as are those that follow the
    // final verdict. Only a malformed read offset fails.
    bool Header(std::string_view line) {
        if (const auto id = After(line, "CDDB disc id: ")) {
            run_.ids.cddb = *id;
        } else if (const auto mb = After(line, "MusicBrainz disc id: ")) {
            run_.ids.musicBrainz = *mb;
        } else if (const auto ar = After(line, "AccurateRip disc id: ")) {
            run_.ids.accurateRip = *ar;
        } else if (const auto offset = After(line, "Read offset: ")) {
            // "6 samples", or with where it came from: "6 samples (stored for ...)".
            const std::size_t note = offset->find(" (");
            // For "6 samples (stored for ...)" the note starts at 9, so just "6 samples" is
            // scanned. Without a closing parenthesis the whole text is scanned, and fails.
            const bool noted = note != std::string_view::npos && offset->ends_with(')');
            int samples = 0;
            if (!Scan(noted ? offset->substr(0, note) : *offset, "%d samples%n", 1, &samples)) {
                return false;
            }
            run_.readOffset = samples;
            offsetSeen_ = true;
        }
        return true;
    }

    // Sets value to 0 on failure, so a caller has to go by the returned flag: 00000000 is a valid
    // checksum too.
    bool HexChecksum(std::string_view text, std::uint32_t& value) {
        const auto parsed = ParseHex32(text);
        value = parsed.value_or(0);
        return parsed.has_value();
    }

    // Picks the field by its prefix, indentation included: "  Reads: " is the summary and "
    // Read " is one pass. False makes the whole log unreadable, while a line that matches no
    // prefix is ignored.
    bool TrackLine(std::string_view line, TrackReport& t) {
        if (const auto file = After(line, "  File: ")) {
            // One line per format; a track that failed has an empty one.
            if (!file->empty()) {
                t.files.emplace_back(*file);
            }
            // Set for an empty name as well, so a failed track's block can still be whole.
            seen_.file = true;
        } else if (line == "  Kept from the earlier run") {
            t.keptFromEarlierRun = true;
        } else if (const auto test = After(line, "  Test CRC32: ")) {
            std::uint32_t crc = 0;
            if (!HexChecksum(*test, crc)) {
                return false;
            }
            t.testCrc = crc;
        } else if (const auto copy = After(line, "  Copy CRC32: ")) {
            seen_.crc = HexChecksum(*copy, t.copyCrc);
            return seen_.crc;
        } else if (const auto v1 = After(line, "  AccurateRip v1: ")) {
            seen_.v1 = HexChecksum(*v1, t.accurateRip.v1);
            return seen_.v1;
        } else if (const auto v2 = After(line, "  AccurateRip v2: ")) {
            seen_.v2 = HexChecksum(*v2, t.accurateRip.v2);
            return seen_.v2;
        } else if (const auto database = After(line, "  AccurateRip database: ")) {
            return DatabaseLine(*database, t);
        } else if (const auto result = After(line, "  AccurateRip: ")) {
            t.accurateRipResult = *result;
        } else if (const auto reads = After(line, "  Reads: ")) {
            return ReadsLine(*reads, t);
        } else if (const auto read = After(line, "    Read ")) {
            return ReadLine(*read, t);
        } else if (const auto peak = After(line, "  Peak level: ")) {
            if (!peak->ends_with(" dBFS")) {
                return false;
            }
            // Drops the 5 characters of " dBFS" and keeps the level as text: "-0.35 dBFS" gives
            // "-0.35".
            t.peakDbfs = peak->substr(0, peak->size() - 5);
        } else if (const auto speed = After(line, "  Read speed: ")) {
            return Scan(*speed, "%lfx%n", 1, &t.readSpeed);
        } else if (const auto beyond = After(line, "  Beyond the readable disc, given as silence: ")) {
            unsigned long long samples = 0;
            const bool scanned = Scan(*beyond, "%llu samples%n", 1, &samples);
            t.offsetSilenceSamples = samples;
            return scanned;
        } else if (const auto unread = After(line, "  Given as silence for the read offset: ")) {
            unsigned long long samples = 0;
            const bool scanned = Scan(*unread, "%llu samples (not read)%n", 1, &samples);
            t.unreadSilenceSamples = samples;
            return scanned;
        } else if (const auto lba = After(line, "    LBA ")) {
            return LostLine(*lba, t);
        } else if (const auto status = After(line, "  Status: ")) {
            seen_.status = true;
            // As in the JSON record, only "ok" is success. The problem is the text after "error:
            // ", or the whole status when that prefix is missing.
            t.ok = *status == "ok";
            if (!t.ok) {
                const auto problem = After(*status, "error: ");
                t.problem = problem.value_or(*status);
            }
        } else if (line.starts_with("Verdict: ")) {
            // The verdict ends the last track, so later lines go to Header. Close empties track_,
            // which t refers into, so t must not be used after this call.
            Close();
        }
        return true;
    }

    bool DatabaseLine(std::string_view text, TrackReport& t) {
        const std::size_t space = text.find(' ');
        std::uint32_t checksum = 0;
        int confidence = 0;
        // For "0A1B2C3D (confidence 12)" the space is at 8: the first 8 characters are the
        // checksum, and the rest keeps its leading blank, which the format expects.
        if (space == std::string_view::npos || !HexChecksum(text.substr(0, space), checksum) ||
            !Scan(text.substr(space), " (confidence %d)%n", 1, &confidence)) {
            return false;
        }
        t.databaseSums.emplace_back(checksum, confidence);
        return true;
    }

    bool ReadsLine(std::string_view text, TrackReport& t) {
        // Only the text after the first ", " is used, and it must be one of the verdict texts.
        // What stands before it is not checked; the passes come from their own lines.
        const std::size_t comma = text.find(", ");
        const auto verdict =
            comma == std::string_view::npos ? std::nullopt : ReadsVerdictNamed(text.substr(comma + 2));
        if (!verdict) {
            return false;
        }
        t.readsVerdict = *verdict;
        return true;
    }

    // "2 (copy): CRC32 0A1B2C3D, AccurateRip match, kept"
    bool ReadLine(std::string_view text, TrackReport& t) {
        // In the example open is 1 and close is 7, so the kind is the 4 characters from 3 on,
        // "copy". The checksum starts at 16, past the 9 characters of "): CRC32 ".
        const std::size_t open = text.find(" (");
        const std::size_t close = text.find("): CRC32 ");
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
            return false;
        }
        ReadPass pass;
        pass.kind = text.substr(open + 2, close - open - 2);
        std::string_view rest = text.substr(close + 9);
        if (rest.size() < 8 || !HexChecksum(rest.substr(0, 8), pass.crc)) {
            return false;
        }
        rest.remove_prefix(8);
        // Both endings are optional but must come in this order. After the match text, 19
        // characters long, only ", kept" or nothing may remain.
        if (rest.starts_with(", AccurateRip match")) {
            pass.accurateRipMatch = true;
            rest.remove_prefix(19);
        }
        if (rest == ", kept") {
            // The index this pass is about to get, as in ReadsOfJson; the number at the start of
            // the line is not used.
            t.keptRead = t.reads.size();
        } else if (!rest.empty()) {
            return false;
        }
        t.reads.push_back(pass);
        return true;
    }

    // "1000 (00:13.25) replaced"
    bool LostLine(std::string_view text, TrackReport& t) {
        // The sector is the number before the first blank, 1000 in the example. The time in
        // parentheses is not read, and the last word tells whether the sector was replaced or
        // lost.
        const std::size_t space = text.find(' ');
        const auto lba =
            space == std::string_view::npos ? std::nullopt : ParseNumber<std::int32_t>(text.substr(0, space));
        if (!lba || !(text.ends_with(" replaced") || text.ends_with(" lost"))) {
            return false;
        }
        t.lost.push_back({*lba, text.ends_with(" replaced")});
        return true;
    }

    // A track's block is whole once its file, CRC32s and status were read.
    void Close() {
        // With no open track there is nothing to do, which lets each place that may end a block
        // call this without asking first.
        if (!track_) {
            return;
        }
        EarlierTrack& track = *track_;
        TrackReport& t = track.report;
        // A block that is not whole stays in the run with its reason, so the log's other tracks
        // can still be used.
        if (!seen_.file || !seen_.crc || !seen_.v1 || !seen_.v2 || !seen_.status) {
            track.unusable = "its block in the log is not whole";
        } else if (t.accurateRipResult.empty()) {
            // A rip that did not ask the database writes no result line.
            t.accurateRipVerdict.reason = "not asked (--no-accuraterip)";
        } else if (const auto verdict = ArResultOfText(t.accurateRipResult)) {
            // The log holds the verdict only as text, so its structured form is rebuilt here; the
            // JSON record stores it directly.
            t.accurateRipVerdict = *verdict;
        } else {
            track.unusable = "the log does not hold its AccurateRip verdict in full";
        }
        run_.tracks.push_back(std::move(track));
        // A moved-from optional still holds a value, so without the reset the next Close would add
        // an emptied track. Clearing seen_ keeps this block's lines from counting for the next.
        track_.reset();
        seen_ = {};
    }

    // Which of the required lines the open block has had. A zero checksum or an empty file name is
    // a valid value, so the report itself cannot tell.
    struct Seen {
        bool file = false, crc = false, v1 = false, v2 = false, status = false;
    };
    EarlierRun run_;
    // Kept apart from the offset because 0 is a valid one and also the default.
    bool offsetSeen_ = false;
    bool inHiddenTrack_ = false;
    // The block being read; empty in the header, in the hidden track's block and after the final
    // verdict.
    std::optional<EarlierTrack> track_;
    Seen seen_;
};

} // namespace

std::string ProgressRecordName(const std::string& logName) {
    // The same log name gives the same record name, which is how a resumed rip finds it. The 16
    // hex digits make it 37 characters long; without a hash, the word "log" takes their place.
    const auto hash = Sha256Hex(logName);
    return ".vantaro-resume-" + (hash ? hash->substr(0, 16) : std::string("log")) + ".json";
}

std::string ProgressRecordText(const DiscIds& ids, int readOffset, const std::vector<TrackReport>& tracks) {
    json entries = json::array();
    for (const TrackReport& t : tracks) {
        // RipTrackJson supplies the members TrackOfJson needs that are not set below, such as the
        // number, CRC32s, status and verdict. The ones set here must keep the names that
        // TrackOfJson asks for.
        json entry = RipTrackJson(t, {});
        // Names only: the plan says which format each one is.
        entry["files"] = t.files;
        json sums = json::array();
        for (const auto& [checksum, confidence] : t.databaseSums) {
            sums.push_back({{"checksum", HexChecksum(checksum)}, {"confidence", confidence}});
        }
        entry["databaseSums"] = sums;
        entry["peakDbfs"] = t.peakDbfs;
        entry["readSpeed"] = t.readSpeed;
        entry["offsetSilenceSamples"] = t.offsetSilenceSamples;
        entry["unreadSilenceSamples"] = t.unreadSilenceSamples;
        entries.push_back(std::move(entry));
    }
    const json record = {{"record", kRecordKind},
                         {"version", kRecordVersion},
                         {"ids", IdsJson(ids)},
                         {"readOffset", readOffset},
                         {"tracks", entries}};
    return JsonText(record) + "\n";
}

EarlierRunReading ReadProgressRecord(std::string_view text) {
    // Checked before the parse, so an oversized text costs no parsing time or memory.
    if (text.size() > kMaxEarlierRecordBytes) {
        return Unreadable("it is larger than a record can be");
    }
    // With exceptions turned off, malformed JSON gives a discarded value instead of a throw.
    const json record = json::parse(text, nullptr, false);
    const Fields f(record);
    // An absent optional never equals a value, so a record without its kind or version is refused
    // just like one with the wrong ones.
    if (record.is_discarded() || f.Text("record") != std::string(kRecordKind) ||
        f.Integer("version") != kRecordVersion) {
        return Unreadable("it is not a progress record of this program");
    }
    const json* ids = f.Object("ids");
    const auto offset = f.Integer("readOffset");
    const json* tracks = f.Array("tracks");
    if (ids == nullptr || !offset || tracks == nullptr) {
        return Unreadable("it names no disc ids or read offset");
    }
    EarlierRun run;
    const Fields idFields(*ids);
    // A missing id becomes an empty string here and does not refuse the record; only the ids
    // object itself is required.
    run.ids = {idFields.Text("cddb").value_or(""), idFields.Text("musicBrainz").value_or(""),
               idFields.Text("accurateRip").value_or("")};
    run.readOffset = static_cast<int>(*offset);
    for (const json& entry : *tracks) {
        auto track = TrackOfJson(entry);
        // Unlike a log's incomplete block, one bad entry refuses the whole record, so tracks read
        // from a record have no unusable reason.
        if (!track) {
            return Unreadable("a track's entry cannot be read");
        }
        run.tracks.push_back({std::move(*track)});
    }
    return {std::move(run)};
}

EarlierRunReading ReadRipLog(std::string_view log) {
    if (log.size() > kMaxEarlierRecordBytes) {
        return Unreadable("it is larger than a rip log can be");
    }
    // The checksum is settled before a line is read, and each way it can fail has its own message.
    switch (VerifyLog(log)) {
    case LogProof::Matches:
        break;
    case LogProof::Differs:
        return Unreadable("its checksum does not hold: it was changed after its rip");
    case LogProof::NoChecksum:
        return Unreadable("it has no checksum line, so a change to it would not show");
    case LogProof::Unhashable:
        return Unreadable("its checksum cannot be computed");
    }
    // Cuts at the last checksum prefix, so the reader sees only the text in front of the checksum
    // line.
    return LogReader().Read(log.substr(0, log.rfind(kLogChecksumPrefix)));
}

std::optional<ArResult> ArResultOfText(std::string_view text) {
    // The forms start with different words, so at most one can match. A scan that fails partway
    // may leave a number in result, but no later form then fits and nullopt is returned.
    ArResult result;
    if (Scan(text, "accurately ripped (v%d, confidence %d)%n", 2, &result.version, &result.confidence)) {
        result.status = ArResultStatus::Matched;
    } else if (Scan(text, "not matched (%d submissions)%n", 1, &result.submissions)) {
        result.status = ArResultStatus::NotMatched;
    } else if (text == "disc not in database") {
        result.status = ArResultStatus::NotInDatabase;
    } else if (const auto reason = After(text, "not checked ("); reason && reason->ends_with(')')) {
        result.status = ArResultStatus::NotChecked;
        // Drops the closing parenthesis: "not checked (offline)" gives the reason "offline".
        result.reason = reason->substr(0, reason->size() - 1);
    } else {
        return std::nullopt;
    }
    return result;
}

} // namespace kv::tools::rip
