// CDDB reply parsing: match lines and query replies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv::metadata {

inline constexpr std::size_t kGenreCapacity = 11;
inline constexpr std::size_t kDiscIdTextCapacity = 8;
inline constexpr std::size_t kArtistCapacity = 80;
inline constexpr std::size_t kMatchTitleCapacity = 79;
// Genre of a match found in the local store.
inline constexpr std::string_view kIniGenre = "cdplayerini";

struct CddbMatch {
    std::string genre;
    std::string discIdText;
    std::int32_t exact = 0;
    std::string artist;
    std::string title;
};

// count: on entry the capacity (bounded by matches.size()), on return the
// number of matches found.
struct CddbQueryResult {
    std::int32_t count = 0;
    std::span<CddbMatch> matches;
};

// "category discid artist / title" -> 1 parsed, 0 rejected (fields filled
// before the rejection stay).
int ParseMatchLine(CddbMatch& match, std::string_view text);

// The status of a line: the decimal number in its first three characters.
int ReplyStatus(std::string_view line);

// 200: one exact match; 211: inexact list up to "." (at most 100 lines,
// at most the capacity kept); any other status: no match.
void ParseQueryReply(std::string_view reply, CddbQueryResult& result);

} // namespace kv::metadata
