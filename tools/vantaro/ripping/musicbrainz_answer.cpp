/*
 * Turns the body of a MusicBrainz answer into MbRelease values. ParseMusicBrainzAnswer checks size
 * and nesting before parsing, then a Reader walks the document from releases to media to tracks.
 * The Reader's small accessors (Text, Number, Member, Array) absorb missing or mistyped fields, so
 * the functions that build the structs need no checks of their own. Only a body that is too large,
 * too deep or not a JSON object makes the whole answer damaged.
 */
#include "tools/vantaro/ripping/musicbrainz_answer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace kv::tools::rip {
namespace {

using nlohmann::json;

// The deepest nesting of objects and arrays, strings skipped; stops counting
// past the limit. Checked before parsing, so that no answer can make the
// parser or the value's destruction go deep.
bool NestingWithin(std::string_view text, int maxDepth) {
    // With maxDepth 2, "[[1]]" passes and "[[[" stops at the third bracket. Stray closing brackets
    // can take the count below zero, but the parser rejects such text.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string and a bracket
                // after it is not counted by mistake.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Cut at a character boundary (the parser has checked the UTF-8), control
// characters made blanks.
std::string CleanText(const std::string& raw, std::size_t maxBytes) {
    // raw[end] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut
    // would split a character. "abcé" cut to 4 bytes has the second byte of é at index 4, so end
    // moves back to 3 and "abc" remains.
    std::size_t end = std::min(raw.size(), maxBytes);
    while (end < raw.size() && end > 0 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) {
        --end;
    }
    std::string text = raw.substr(0, end);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

// Reads fields out of a parsed document. It holds a reference to the limits, and Member and Array
// return views into the document, so both must outlive their use.
class Reader {
public:
    explicit Reader(const MbAnswerLimits& limits) : limits_(limits) {}

    // An absent key, a value that is not a string and an empty string all give "", so callers test
    // empty() to decide on a fallback.
    std::string Text(const json& object, const char* key) const {
        if (!object.is_object()) {
            return {};
        }
        const auto it = object.find(key);
        return it != object.end() && it->is_string()
                   ? CleanText(it->get_ref<const std::string&>(), limits_.maxTextBytes)
                   : std::string();
    }
    // Only JSON integers count: 3.0 or "3" gives nullopt.
    std::optional<std::int64_t> Number(const json& object, const char* key) const {
        if (!object.is_object()) {
            return std::nullopt;
        }
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        return it->get<std::int64_t>();
    }
    const json& Member(const json& object, const char* key) const {
        // Static, so the returned reference stays valid. Being no object, it makes lookups chained
        // on it, such as Text(Member(info, "label"), "name"), come out empty.
        static const json kNull;
        if (!object.is_object()) {
            return kNull;
        }
        const auto it = object.find(key);
        return it != object.end() ? *it : kNull;
    }
    // The first `cap` elements of an array member; none when it is not one.
    std::span<const json> Array(const json& object, const char* key, std::size_t cap) const {
        const json& member = Member(object, key);
        if (!member.is_array()) {
            return {};
        }
        const auto& items = member.get_ref<const json::array_t&>();
        return std::span<const json>(items.data(), std::min(items.size(), cap));
    }

    // Joins names and join phrases in order: "A" with " & ", then "B", gives "A & B". names gets
    // an entry for each part, even an empty one, while ids skips parts without an id, so the same
    // index in both need not mean the same artist.
    MbCredit Credit(const json& owner) const {
        MbCredit credit;
        for (const json& part : Array(owner, "artist-credit", 32)) {
            const std::string name = Text(part, "name");
            credit.text += name + Text(part, "joinphrase");
            credit.names.push_back(name);
            const std::string id = Text(Member(part, "artist"), "id");
            if (!id.empty()) {
                credit.ids.push_back(id);
            }
        }
        // Each piece was within the limit by itself, but 32 of them together may exceed it.
        credit.text = CleanText(credit.text, limits_.maxTextBytes);
        return credit;
    }

    MbTrack Track(const json& item) const {
        MbTrack track;
        // Clamped while still 64 bits wide, so the cast to int cannot overflow: 70000 becomes
        // 9999, and a missing or negative position becomes 0.
        track.position =
            static_cast<int>(std::clamp<std::int64_t>(Number(item, "position").value_or(0), 0, 9999));
        track.number = Text(item, "number");
        track.title = Text(item, "title");
        track.id = Text(item, "id");
        const json& recording = Member(item, "recording");
        track.recordingId = Text(recording, "id");
        track.lengthMs = Number(item, "length");
        // The track's own length, title and credit win; the recording's fill in where they are
        // missing. A negative length counts as unknown and is dropped only after this choice, so
        // it does not fall back to the recording.
        if (!track.lengthMs) {
            track.lengthMs = Number(recording, "length");
        }
        if (track.lengthMs && *track.lengthMs < 0) {
            track.lengthMs.reset();
        }
        if (track.title.empty()) {
            track.title = Text(recording, "title");
        }
        track.artist = Credit(item);
        if (track.artist.names.empty()) {
            track.artist = Credit(recording);
        }
        for (const json& isrc : Array(recording, "isrcs", 16)) {
            if (isrc.is_string()) {
                track.isrcs.push_back(CleanText(isrc.get_ref<const std::string&>(), 32));
            }
        }
        return track;
    }

    MbMedium Medium(const json& item) const {
        MbMedium medium;
        medium.position =
            static_cast<int>(std::clamp<std::int64_t>(Number(item, "position").value_or(0), 0, 9999));
        medium.format = Text(item, "format");
        medium.title = Text(item, "title");
        // Discs without an id are left out, so discIds may be shorter than the array.
        for (const json& disc : Array(item, "discs", 64)) {
            const std::string id = Text(disc, "id");
            if (!id.empty()) {
                medium.discIds.push_back(id);
            }
        }
        // maxTracks applies to each medium, not to the release as a whole.
        for (const json& track : Array(item, "tracks", limits_.maxTracks)) {
            medium.tracks.push_back(Track(track));
        }
        return medium;
    }

    std::string TopGenre(const json& owner) const {
        std::string best;
        // Starts below zero so that a genre with no votes, or no count, can still win. On a tie
        // the earlier one stays: counts 3, 5, 5 give the second.
        std::int64_t votes = -1;
        for (const json& genre : Array(owner, "genres", 64)) {
            const std::int64_t count = Number(genre, "count").value_or(0);
            const std::string name = Text(genre, "name");
            if (!name.empty() && count > votes) {
                best = name;
                votes = count;
            }
        }
        return best;
    }

    MbRelease Release(const json& item) const {
        MbRelease release;
        release.id = Text(item, "id");
        release.title = Text(item, "title");
        release.status = Text(item, "status");
        release.date = Text(item, "date");
        release.country = Text(item, "country");
        release.barcode = Text(item, "barcode");
        release.artist = Credit(item);
        // The label and the catalog number are each taken from the first entry that has one, so
        // they may come from different entries.
        for (const json& info : Array(item, "label-info", 16)) {
            if (release.label.empty()) {
                release.label = Text(Member(info, "label"), "name");
            }
            if (release.catalogNumber.empty()) {
                release.catalogNumber = Text(info, "catalog-number");
            }
        }
        const json& group = Member(item, "release-group");
        release.releaseGroupId = Text(group, "id");
        release.originalDate = Text(group, "first-release-date");
        // The release's own genres come before those of its release group, whatever their votes.
        release.genre = TopGenre(item);
        if (release.genre.empty()) {
            release.genre = TopGenre(group);
        }
        for (const json& medium : Array(item, "media", limits_.maxMedia)) {
            release.media.push_back(Medium(medium));
        }
        return release;
    }

private:
    const MbAnswerLimits& limits_;
};

MbAnswer Damaged(std::string why) {
    MbAnswer answer;
    answer.damage = std::move(why);
    return answer;
}

} // namespace

MbAnswer ParseMusicBrainzAnswer(std::span<const std::uint8_t> body, const MbAnswerLimits& limits) {
    // The order matters: the size check bounds the nesting scan, and the scan bounds what the
    // parser gets to see.
    if (body.size() > limits.maxBytes) {
        return Damaged("answer larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!NestingWithin(text, limits.maxDepth)) {
        return Damaged("answer nested deeper than " + std::to_string(limits.maxDepth) + " levels");
    }
    // Without exceptions a syntax error or invalid UTF-8 gives a discarded value, tested next.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return Damaged("answer is not JSON");
    }
    if (!document.is_object()) {
        return Damaged("answer is not a JSON object");
    }
    const Reader reader(limits);
    MbAnswer answer;
    // Set before the releases are read: an object without a "releases" array is a good answer with
    // none. Elements that are no objects are skipped but still use up maxReleases.
    answer.ok = true;
    for (const json& release : reader.Array(document, "releases", limits.maxReleases)) {
        if (release.is_object()) {
            answer.releases.push_back(reader.Release(release));
        }
    }
    return answer;
}

} // namespace kv::tools::rip
