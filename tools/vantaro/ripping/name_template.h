// Track and disc file names from --name-template.
//
//   {artist} {album} {title}  disc texts
//   {nn} {n}                  track number, two digits / as is
//   {ext}                     the format's extension
//   {albumartist} {year} {date} {disc} {discs} {label} {catalog} {genre}
//   {mbid}                    a release's fields (empty when the source has none)
//   {{ }}                     literal braces
//
// '/' in the template makes sub-folders. Every field is made safe as part of
// one path component: valid UTF-8 (a bad byte becomes U+FFFD), no control
// characters, and '/' and what common file systems refuse (: ? * < > | "
// and the backslash) replaced with '_' as in the default names. Empty or
// "."/".." components are dropped, so the name always stays inside the
// output folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::tools::rip {

struct NameFields {
    std::string artist;
    std::string album;
    std::string title;
    int number = 0;
    std::string extension; // without the dot
    // A release's fields, where the source that knew the disc has them.
    std::string albumArtist = {};
    std::string date = {}; // "2001-03-05", "2001-06" or "2001"; {year} is its first four digits
    int disc = 0;          // 0: unknown
    int discs = 0;
    std::string label = {};
    std::string catalog = {};
    std::string genre = {};
    std::string releaseId = {};
};

// "{nn} - {title}.{ext}" when the title is usable, else "track{nn}.{ext}".
inline constexpr std::string_view kDefaultTemplate = "{nn} - {title}.{ext}";
inline constexpr std::string_view kUntitledTemplate = "track{nn}.{ext}";

// nullopt with *error for an unknown field or an unclosed brace. An empty
// template means the default.
std::optional<std::string> ExpandNameTemplate(std::string_view templ, const NameFields& fields,
                                              std::string* error = nullptr);

// Valid UTF-8 with control characters removed and '/', ':', '?', '*', '<',
// '>', '|', '"' and '\\' replaced, trimmed of blanks
// and of leading dots.
std::string SafeNameText(std::string_view text);

} // namespace kv::tools::rip
