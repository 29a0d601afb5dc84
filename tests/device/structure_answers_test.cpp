// The disc-structure parsers against answers written out by hand: formatted
// Q, READ SUB-CHANNEL, session information and CD-Text packs, including
// answers that are short, out of range, or carry packs with a wrong CRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/structure_answers.h"

namespace kv::device {
namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

// Ten Q bytes with their CRC and the padding READ CD gives.
std::vector<std::uint8_t> Q(std::vector<std::uint8_t> ten) {
    const std::uint16_t crc = SubChannelCrc(ten);
    ten.insert(ten.end(), {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc), 0, 0, 0, 0});
    return ten;
}

// A CD-Text pack: type, track, sequence, character position, 12 text bytes
// (shorter text is padded with zeros), CRC.
std::vector<std::uint8_t> Pack(int type, int track, int sequence, int position, const std::string& text) {
    std::vector<std::uint8_t> pack = Bytes({type, track, sequence, position});
    for (std::size_t i = 0; i < 12; ++i) {
        pack.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
    const std::uint16_t crc = SubChannelCrc(pack);
    pack.push_back(static_cast<std::uint8_t>(crc >> 8));
    pack.push_back(static_cast<std::uint8_t>(crc));
    return pack;
}

std::vector<std::uint8_t> TocAnswer(const std::vector<std::vector<std::uint8_t>>& packs) {
    std::vector<std::uint8_t> answer(4);
    for (const auto& pack : packs) {
        answer.insert(answer.end(), pack.begin(), pack.end());
    }
    answer[0] = static_cast<std::uint8_t>((answer.size() - 2) >> 8);
    answer[1] = static_cast<std::uint8_t>(answer.size() - 2);
    return answer;
}

// The same published values the virtual drive's CRC is held to: CRC-16/GSM
// of "123456789", and a pressed disc's size-information packs.
TEST(StructureAnswers, CrcPublishedValues) {
    const std::string check = "123456789";
    EXPECT_EQ(SubChannelCrc({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCE3C);
    EXPECT_EQ(
        SubChannelCrc(Bytes({0x8F, 0x00, 0x2B, 0x00, 0x01, 0x01, 0x0D, 0x03, 0x0C, 0x0C, 0, 0, 0, 0, 1, 0})),
        0x7B3D);
    EXPECT_EQ(SubChannelCrc(Bytes({0x8F, 0x01, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x03, 0x2D, 0, 0, 0})),
              0xDAB7);
    EXPECT_EQ(SubChannelCrc(Bytes({0x8F, 0x02, 0x2D, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0})), 0x6A24);
}

TEST(StructureAnswers, FormattedQ) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> q;
        bool ok;
        int track = 0, index = 0;
        std::int32_t relative = 0;
        std::uint32_t absolute = 0;
    };
    const Case cases[] = {
        // Track 2, index 2, 00:02:00 into the track, at 00:16:00 (LBA 1050).
        {"index 2", Q(Bytes({0x01, 0x02, 0x02, 0x00, 0x02, 0x00, 0, 0x00, 0x16, 0x00})), true, 2, 2, 150,
         1050},
        // A pregap counts down: 00:01:74 before INDEX 01, at 00:03:00 (LBA 75).
        {"pregap", Q(Bytes({0x01, 0x12, 0x00, 0x00, 0x01, 0x74, 0, 0x00, 0x03, 0x00})), true, 12, 0, -149,
         75},
        {"data", Q(Bytes({0x41, 0x99, 0x01, 0x59, 0x59, 0x74, 0, 0x99, 0x59, 0x74})), true, 99, 1,
         (59 * 60 + 59) * 75 + 74, (99 * 60 + 59) * 75 + 74 - 150},
        {"lead-out", Q(Bytes({0x01, 0xAA, 0x01, 0, 0, 0, 0, 0x70, 0, 0})), true, 0xAA, 1, 0, 70 * 4500 - 150},
        {"catalogue frame", Q(Bytes({0x02, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30, 0, 0x05})), false, 0, 0,
         0, 0},
        {"isrc frame", Q(Bytes({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0})), false, 0, 0, 0, 0},
        {"track 0", Q(Bytes({0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0x02, 0})), false, 0, 0, 0, 0},
        {"not bcd", Q(Bytes({0x01, 0x1A, 0x01, 0, 0, 0, 0, 0, 0x02, 0})), false, 0, 0, 0, 0},
        {"second 60", Q(Bytes({0x01, 0x01, 0x01, 0, 0x60, 0, 0, 0, 0x02, 0})), false, 0, 0, 0, 0},
        {"frame 75", Q(Bytes({0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0x02, 0x75})), false, 0, 0, 0, 0},
        {"index 9A", Q(Bytes({0x01, 0x01, 0x9A, 0, 0, 0, 0, 0, 0x02, 0})), false, 0, 0, 0, 0},
        {"lead-in time", Q(Bytes({0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0x01, 0x74})), false, 0, 0, 0, 0},
        {"short", Bytes({0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0}), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseFormattedQ(c.q);
        ASSERT_EQ(static_cast<bool>(parsed), c.ok) << c.what << ": " << parsed.error;
        if (!c.ok) {
            EXPECT_FALSE(parsed.error.empty()) << c.what;
            continue;
        }
        const SubChannelPosition& p = parsed.value->position;
        EXPECT_EQ(p.track, c.track) << c.what;
        EXPECT_EQ(p.index, c.index) << c.what;
        EXPECT_EQ(p.relative, c.relative) << c.what;
        EXPECT_EQ(p.absolute, c.absolute) << c.what;
        EXPECT_TRUE(parsed.value->crcValid) << c.what;
    }
    EXPECT_EQ(ParseFormattedQ(cases[1].q).value->position.control, 0);
    EXPECT_EQ(ParseFormattedQ(cases[2].q).value->position.control, 4);
    // A drive that zeroes the CRC: the position stands, the CRC is said to be wrong.
    auto zeroed = cases[0].q;
    zeroed[10] = zeroed[11] = 0;
    const auto parsed = ParseFormattedQ(zeroed);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed.value->crcValid);
}

TEST(StructureAnswers, CurrentPosition) {
    const auto position = ParseCurrentPosition(Bytes(
        {0x00, 0x15, 0x00, 0x0C, 0x01, 0x14, 0x02, 0x02, 0x00, 0x00, 0x04, 0x1A, 0x00, 0x00, 0x00, 0x96}));
    ASSERT_TRUE(position) << position.error;
    EXPECT_EQ(position.value->control, 4);
    EXPECT_EQ(position.value->track, 2);
    EXPECT_EQ(position.value->index, 2);
    EXPECT_EQ(position.value->absolute, 1050u);
    EXPECT_EQ(position.value->relative, 150);
    const auto pregap = ParseCurrentPosition(
        Bytes({0, 0x15, 0, 0x0C, 0x01, 0x10, 0x03, 0x00, 0, 0, 0x04, 0x19, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(pregap) << pregap.error;
    EXPECT_EQ(pregap.value->relative, -1);
    const std::vector<std::uint8_t> refused[] = {
        Bytes({0, 0x15, 0}),                                                       // no header
        Bytes({0, 0x15, 0, 0x0C, 0x01, 0x10, 0x02, 0x02, 0, 0}),                   // cut short
        Bytes({0, 0x15, 0, 0x04, 0x01, 0x10, 0x02, 0x02, 0, 0, 0, 1, 0, 0, 0, 1}), // says 4 bytes
        Bytes({0, 0x15, 0, 0x0C, 0x02, 0x10, 0x02, 0x02, 0, 0, 0, 1, 0, 0, 0, 1}), // format 2
        Bytes({0, 0x15, 0, 0x0C, 0x01, 0x10, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 1}), // track 0
        Bytes({0, 0x15, 0, 0x0C, 0x01, 0x10, 0x64, 0x01, 0, 0, 0, 1, 0, 0, 0, 1}), // track 100
        Bytes({0, 0x15, 0, 0x0C, 0x01, 0x10, 0x01, 0x64, 0, 0, 0, 1, 0, 0, 0, 1}), // index 100
    };
    for (const auto& answer : refused) {
        EXPECT_FALSE(ParseCurrentPosition(answer)) << answer.size();
    }
}

TEST(StructureAnswers, CatalogueNumberAndIsrc) {
    std::vector<std::uint8_t> mcn = Bytes({0, 0x15, 0, 0x14, 0x02, 0, 0, 0, 0x80});
    for (const char c : std::string("0724384260910")) {
        mcn.push_back(static_cast<std::uint8_t>(c));
    }
    mcn.insert(mcn.end(), {0, 0});
    EXPECT_EQ(ParseCatalogueNumber(mcn).value, "0724384260910");
    auto none = mcn;
    none[8] = 0; // MCVal clear: whatever follows means nothing
    EXPECT_EQ(ParseCatalogueNumber(none).value, "");
    auto letter = mcn;
    letter[12] = 'A';
    EXPECT_FALSE(ParseCatalogueNumber(letter));
    EXPECT_FALSE(ParseCatalogueNumber(std::vector<std::uint8_t>(mcn.begin(), mcn.begin() + 20)));

    std::vector<std::uint8_t> isrc = Bytes({0, 0x15, 0, 0x14, 0x03, 0x10, 0x02, 0, 0x80});
    for (const char c : std::string("GBAYE0000001")) {
        isrc.push_back(static_cast<std::uint8_t>(c));
    }
    isrc.insert(isrc.end(), {0, 0, 0});
    EXPECT_EQ(ParseIsrc(isrc).value, "GBAYE0000001");
    auto clear = isrc;
    clear[8] = 0;
    EXPECT_EQ(ParseIsrc(clear).value, "");
    for (const std::size_t at : {9u, 15u, 20u}) {
        auto bad = isrc;
        bad[at] = at < 14 ? 'a' : 'X'; // lower case in the owner, a letter in the year or serial
        EXPECT_FALSE(ParseIsrc(bad)) << at;
    }
    EXPECT_FALSE(ParseIsrc(mcn)) << "a catalogue answer is no ISRC";
}

TEST(StructureAnswers, SessionInfo) {
    const auto info =
        ParseSessionInfo(Bytes({0x00, 0x0A, 0x01, 0x02, 0x00, 0x14, 0x04, 0x00, 0x00, 0x00, 0x32, 0x19}));
    ASSERT_TRUE(info) << info.error;
    EXPECT_EQ(info.value->firstSession, 1);
    EXPECT_EQ(info.value->lastSession, 2);
    EXPECT_EQ(info.value->firstTrackOfLast, 4);
    EXPECT_EQ(info.value->startOfLast, 12825u);
    EXPECT_EQ(info.value->controlOfLast, 4);
    const std::vector<std::uint8_t> refused[] = {
        Bytes({0x00, 0x0A, 0x01}),
        Bytes({0x00, 0x02, 0x01, 0x01, 0, 0x10, 0x01, 0, 0, 0, 0, 0}), // no descriptor by its length
        Bytes({0x00, 0x0A, 0x01, 0x01, 0, 0x10, 0x01, 0, 0}),          // descriptor cut
        Bytes({0x00, 0x0A, 0x00, 0x00, 0, 0x10, 0x01, 0, 0, 0, 0, 0}), // session 0
        Bytes({0x00, 0x0A, 0x02, 0x01, 0, 0x10, 0x01, 0, 0, 0, 0, 0}), // last before first
        Bytes({0x00, 0x0A, 0x01, 0x01, 0, 0x10, 0x00, 0, 0, 0, 0, 0}), // track 0
    };
    for (const auto& answer : refused) {
        EXPECT_FALSE(ParseSessionInfo(answer)) << answer.size();
    }
}

TEST(StructureAnswers, CdTextTexts) {
    // "X\0" for the disc, then a title that runs on into the next pack.
    const auto across = ParseCdText(TocAnswer(
        {Pack(0x80, 0, 0, 0, std::string("X\0ABCDEFGHIJ", 12)), Pack(0x80, 1, 1, 10, "KLMNOPQRSTU"),
         Pack(0x81, 0, 2, 0, std::string("Kest\0Caf\xE9\0\t\0", 12)), Pack(0x82, 1, 3, 0, "Writer")}));
    ASSERT_TRUE(across) << across.error;
    const CdText& text = *across.value;
    EXPECT_EQ(text.disc.title, "X");
    EXPECT_EQ(text.tracks.at(1).title, "ABCDEFGHIJKLMNOPQRSTU");
    EXPECT_EQ(text.disc.performer, "Kest");
    EXPECT_EQ(text.tracks.at(1).performer, "Caf\xC3\xA9"); // ISO 8859-1 e acute as UTF-8
    EXPECT_EQ(text.tracks.at(2).performer, "Caf\xC3\xA9") << "a tab repeats the track before";
    EXPECT_EQ(text.tracks.at(1).songwriter, "Writer");
    EXPECT_TRUE(text.badPacks.empty());
    EXPECT_EQ(text.packs, 4u);

    const auto tab = ParseCdText(TocAnswer({Pack(0x81, 0, 0, 0, std::string("\0Same\0\t\0\0", 9))}));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab.value->tracks.at(1).performer, "Same");
    EXPECT_EQ(tab.value->tracks.at(2).performer, "Same") << "a tab repeats the track before";

    // Other language blocks and double-byte packs are not read as English.
    const auto other =
        ParseCdText(TocAnswer({Pack(0x80, 0, 0, 0x10, "Titel"), Pack(0x80, 0, 1, 0x80, "Kanji")}));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other.value->Empty());
}

// A pack with a wrong CRC is skipped and reported, and no text that ran
// through it is kept in part; texts wholly in good packs stand.
TEST(StructureAnswers, CdTextWrongCrcIsReportedAndSkipped) {
    // "Disc\0First t" "itle\0Second\0" "Third one\0"
    const std::vector<std::vector<std::uint8_t>> packs = {
        Pack(0x80, 0, 0, 0, std::string("Disc\0First t", 12)),
        Pack(0x80, 1, 1, 7, std::string("itle\0Second\0", 12)), Pack(0x80, 3, 2, 0, "Third one")};
    const auto clean = ParseCdText(TocAnswer(packs));
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean.value->tracks.at(1).title, "First title");
    EXPECT_EQ(clean.value->tracks.at(2).title, "Second");

    struct Case {
        std::size_t spoiled, byte;
        std::vector<std::string> titles; // disc, tracks 1-3 ("" = none)
    };
    const Case cases[] = {
        {1, 6, {"Disc", "", "", "Third one"}},         // text byte: track 1 cut, track 2 inside
        {1, 17, {"Disc", "", "", "Third one"}},        // the CRC itself
        {0, 2, {"", "", "Second", "Third one"}},       // first pack: track 1 begins in it
        {2, 0, {"Disc", "First title", "Second", ""}}, // type byte of the last
    };
    for (const Case& c : cases) {
        auto spoiled = packs;
        spoiled[c.spoiled][c.byte] ^= 0x01;
        const auto parsed = ParseCdText(TocAnswer(spoiled));
        ASSERT_TRUE(parsed) << parsed.error;
        EXPECT_EQ(parsed.value->badPacks, std::vector<std::size_t>{c.spoiled});
        const auto title = [&](int track) {
            if (track == 0) {
                return parsed.value->disc.title;
            }
            const auto it = parsed.value->tracks.find(track);
            return it == parsed.value->tracks.end() ? std::string{} : it->second.title;
        };
        for (int track = 0; track < 4; ++track) {
            EXPECT_EQ(title(track), c.titles[static_cast<std::size_t>(track)])
                << "pack " << c.spoiled << " byte " << c.byte << ", track " << track;
        }
    }
}

TEST(StructureAnswers, CdTextBoundsItsInput) {
    EXPECT_FALSE(ParseCdText(Bytes({0x00, 0x02, 0x00})));
    EXPECT_FALSE(ParseCdText(Bytes({0x00, 0x01, 0x00, 0x00})));
    const auto none = ParseCdText(Bytes({0x00, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value->Empty());
    EXPECT_EQ(none.value->packs, 0u);
    // A length that claims more than came, and one that ends inside a pack.
    auto answer = TocAnswer({Pack(0x80, 0, 0, 0, "Whole"), Pack(0x80, 1, 1, 0, "Cut")});
    answer[1] = 0xFF;
    answer.resize(4 + 18 + 9);
    const auto cut = ParseCdText(answer);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut.value->packs, 1u);
    EXPECT_TRUE(cut.value->truncated);
    EXPECT_EQ(cut.value->disc.title, "Whole");
    EXPECT_EQ(cut.value->tracks.count(1), 0u);
}

} // namespace
} // namespace kv::device
