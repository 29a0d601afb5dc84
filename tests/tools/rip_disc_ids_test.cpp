#include <gtest/gtest.h>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/accuraterip_id.h"
#include "tools/vantaro/ripping/musicbrainz_id.h"

namespace kv::tools::rip {
namespace {

using testing::FramesToc;

// "Liquid" by Recoil: 10 audio tracks and a data track in a second session;
// the published TOC (frames) and ids, as dBpoweramp and EAC compute them
// (ARver's notes on data tracks, doc/data_track.md).
RipToc EnhancedCd() {
    return FramesToc({150, 12767, 40487, 63225, 93410, 118115, 151865, 184340, 215260, 247455, 281735},
                     333801, {11});
}

// The same audio session read as a plain CD (what a program that ignores the
// data session sees): its ids as whipper and ARver computed them.
RipToc EnhancedCdAudioSessionOnly() {
    return FramesToc({150, 12767, 40487, 63225, 93410, 118115, 151865, 184340, 215260, 247455}, 270335);
}

// "Mortal Kombat Trilogy": a data track first, 28 audio tracks (mixed mode).
RipToc MixedModeCd() {
    return FramesToc({150,    66728,  76502,  85963,  93760,  104048, 116066, 124743, 134206, 142916,
                      151852, 160720, 169425, 178731, 188459, 196711, 206354, 214845, 223686, 225746,
                      226384, 232668, 239447, 239931, 244989, 254264, 260066, 261222, 261674},
                     261976, {1});
}

TEST(RipDiscIds, AccurateRipIdsOfPublishedTocs) {
    struct Case {
        const char* disc;
        RipToc toc;
        std::uint32_t cddb;
        const char* id;
        const char* path;
    };
    const Case cases[] = {
        {"enhanced CD", EnhancedCd(), 0x9e11600b, "010-00164419-00b9f6e2-9e11600b",
         "/accuraterip/9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin"},
        {"plain CD", EnhancedCdAudioSessionOnly(), 0x890e120a, "010-00154c2f-00af4fd4-890e120a",
         "/accuraterip/f/2/c/dBAR-010-00154c2f-00af4fd4-890e120a.bin"},
        {"mixed mode CD", MixedModeCd(), 0xaf0da31d, "028-00517a54-05a845d2-af0da31d",
         "/accuraterip/4/5/a/dBAR-028-00517a54-05a845d2-af0da31d.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        const AccurateRipId id = ComputeAccurateRipId(c.toc, c.cddb);
        EXPECT_EQ(id.Text(), c.id);
        EXPECT_EQ(id.UrlPath(), c.path);
    }
}

TEST(RipDiscIds, MusicBrainzIdsOfPublishedTocs) {
    // libdiscid's own test disc (test/test_put.c), and the enhanced CD above,
    // whose data session MusicBrainz leaves out.
    const RipToc libdiscidDisc =
        FramesToc({150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,  107270, 123552, 135522,
                   148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932, 288750},
                  303602);
    EXPECT_EQ(MusicBrainzDiscId(libdiscidDisc), "xUp1F2NkfP8s8jaeFn_Av3jNEI4-");
    EXPECT_EQ(MusicBrainzDiscId(EnhancedCd()), "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-");
    EXPECT_EQ(MusicBrainzDiscId(RipToc{}), "");
}

// The TOC the web service's fuzzy lookup takes: first and last track, the
// lead-out and every start, in frames (libdiscid's test disc, whose string
// test_put.c states; the enhanced CD ends with its audio session).
TEST(RipDiscIds, MusicBrainzTocStrings) {
    const RipToc libdiscidDisc =
        FramesToc({150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,  107270, 123552, 135522,
                   148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932, 288750},
                  303602);
    EXPECT_EQ(MusicBrainzToc(libdiscidDisc),
              "1 22 303602 150 9700 25887 39297 53795 63735 77517 94877 107270 "
              "123552 135522 148422 161197 174790 192022 205545 218010 228700 "
              "239590 255470 266932 288750");
    EXPECT_EQ(MusicBrainzToc(EnhancedCd()),
              "1 10 270335 150 12767 40487 63225 93410 118115 151865 184340 215260 247455");
    EXPECT_EQ(MusicBrainzToc(RipToc{}), "");
}

} // namespace
} // namespace kv::tools::rip
