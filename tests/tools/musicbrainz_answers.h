// Small MusicBrainz discid answers in the web service's JSON shape (ws/2,
// fmt=json, inc=recordings+artist-credits+labels+isrcs+release-groups), for
// the parser, the release choice and the tags.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kv::tools::rip::testing {

// One disc of "Second Light" (2 CDs), released in GB and in the US; the disc
// id sits on the second medium of both. Lengths in ms: 60000 = 4500 sectors.
inline constexpr std::string_view kTwoReleasesAnswer = R"json({
  "id": "lwHl8fGzJyLXQR33ug60E8jhf4k-", "sectors": 13650, "offset-count": 3, "offsets": [150, 4650, 9150],
  "releases": [
    {"id": "11111111-1111-1111-1111-111111111111", "title": "Second Light", "status": "Official",
     "date": "2001-03-05", "country": "GB", "barcode": "5012345678900",
     "artist-credit": [{"name": "Ann Example", "joinphrase": " & ",
                        "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000001", "name": "Ann Example"}},
                       {"name": "The Testers", "joinphrase": "",
                        "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000002", "name": "The Testers"}}],
     "label-info": [{"catalog-number": "KV 001", "label": {"id": "1abe1000-0000-0000-0000-000000000001", "name": "Kest Records"}}],
     "release-group": {"id": "99999999-0000-0000-0000-000000000001", "title": "Second Light",
                       "primary-type": "Album", "first-release-date": "2000-11-20"},
     "media": [
       {"position": 1, "format": "CD", "title": "", "track-count": 2,
        "discs": [{"id": "otherdisc0000000000000000000-"}],
        "tracks": [{"id": "71000000-0000-0000-0000-000000000001", "position": 1, "number": "1", "title": "Dawn", "length": 200000,
                    "recording": {"id": "e1000000-0000-0000-0000-000000000001", "title": "Dawn", "isrcs": []}},
                   {"id": "71000000-0000-0000-0000-000000000002", "position": 2, "number": "2", "title": "Noon", "length": 210000,
                    "recording": {"id": "e1000000-0000-0000-0000-000000000002", "title": "Noon", "isrcs": []}}]},
       {"position": 2, "format": "CD", "title": "Night", "track-count": 3,
        "discs": [{"id": "lwHl8fGzJyLXQR33ug60E8jhf4k-", "sectors": 13650}],
        "tracks": [{"id": "72000000-0000-0000-0000-000000000001", "position": 1, "number": "1", "title": "Dusk", "length": 60000,
                    "artist-credit": [{"name": "Ann Example", "joinphrase": " feat. ", "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000001"}},
                                      {"name": "Guest", "joinphrase": "", "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000003"}}],
                    "recording": {"id": "e2000000-0000-0000-0000-000000000001", "title": "Dusk", "isrcs": ["GBAAA0100001"]}},
                   {"id": "72000000-0000-0000-0000-000000000002", "position": 2, "number": "2", "title": "Midnight", "length": 60000,
                    "recording": {"id": "e2000000-0000-0000-0000-000000000002", "title": "Midnight", "isrcs": ["GBAAA0100002"]}},
                   {"id": "72000000-0000-0000-0000-000000000003", "position": 3, "number": "3", "title": "Small Hours", "length": 60000,
                    "recording": {"id": "e2000000-0000-0000-0000-000000000003", "title": "Small Hours", "isrcs": []}}]}]},
    {"id": "22222222-2222-2222-2222-222222222222", "title": "Second Light", "status": "Official",
     "date": "2001-06", "country": "US", "barcode": "",
     "artist-credit": [{"name": "Ann Example", "joinphrase": "", "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000001"}}],
     "label-info": [{"catalog-number": null, "label": {"name": "Kest America"}}],
     "release-group": {"id": "99999999-0000-0000-0000-000000000001", "first-release-date": "2000-11-20"},
     "genres": [{"name": "ambient", "count": 3}, {"name": "electronic", "count": 5}],
     "media": [
       {"position": 1, "format": "CD", "tracks": []},
       {"position": 2, "format": "CD", "discs": [{"id": "lwHl8fGzJyLXQR33ug60E8jhf4k-"}],
        "tracks": [{"id": "82000000-0000-0000-0000-000000000001", "position": 1, "number": "1", "title": "Dusk", "length": 61000, "recording": {"id": "e2000000-0000-0000-0000-000000000001"}},
                   {"id": "82000000-0000-0000-0000-000000000002", "position": 2, "number": "2", "title": "Midnight", "length": 59000, "recording": {"id": "e2000000-0000-0000-0000-000000000002"}},
                   {"id": "82000000-0000-0000-0000-000000000003", "position": 3, "number": "3", "title": "Small Hours (US edit)", "length": 60000, "recording": {"id": "e2000000-0000-0000-0000-000000000004"}}]}]}
  ]
})json";

// Shows a text constant as the bytes of an answer body, without copying it. The span only borrows
// the characters: for kTwoReleasesAnswer they are a string literal and live as long as the
// program, but a span made from a temporary std::string would dangle once that statement ends.
// Keep the owner of any text built at run time alive for as long as the bytes are in use.
inline std::span<const std::uint8_t> Bytes(std::string_view text) {
    // The cast is allowed because uint8_t is unsigned char on the platforms in use, a type through
    // which any object may be read. The length is that of the view in bytes, so a UTF-8 character
    // counts once for each of its bytes, and the literal's closing zero is not part of the span. A
    // parser given these bytes must therefore go by the size and not look for a terminator. An
    // empty text gives an empty span.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace kv::tools::rip::testing
