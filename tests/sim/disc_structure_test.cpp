// What the virtual drive tells of a disc beyond its TOC: the Q sub-channel
// of each sector (READ CD sub-channel 010b, READ SUB-CHANNEL), the catalogue
// number and ISRCs, the session information and the CD-Text packs, for a
// CUE/BIN image and a generated disc, against bytes worked out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/cue_image.h"
#include "sim/disc_structure.h"
#include "sim/drive_spec.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using testing::B;
using testing::Exec;

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

// Published values: the CRC-16 of "123456789" with this polynomial, no
// preset and the result inverted (CRC-16/GSM) is 0xCE3C; the three packs are
// the size information of a pressed disc's CD-Text as a DDP tool lists it.
TEST(SubChannelCrc, PublishedValues) {
    const std::string check = "123456789";
    EXPECT_EQ(SubChannelCrc({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCE3C);
    struct Case {
        std::vector<std::uint8_t> pack;
        std::uint16_t crc;
    };
    const Case cases[] = {
        {Bytes({0x8F, 0x00, 0x2B, 0x00, 0x01, 0x01, 0x0D, 0x03, 0x0C, 0x0C, 0, 0, 0, 0, 0x01, 0}), 0x7B3D},
        {Bytes({0x8F, 0x01, 0x2C, 0x00, 0, 0, 0, 0, 0, 0, 0x12, 0x03, 0x2D, 0, 0, 0}), 0xDAB7},
        {Bytes({0x8F, 0x02, 0x2D, 0x00, 0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0}), 0x6A24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SubChannelCrc(c.pack), c.crc) << Hex(c.pack);
    }
}

// A disc title "AB" and a track title "C": one title pack, then the three
// size-information packs (ISO 8859-1, tracks 1-1, one title pack and three
// size packs, last sequence number 3, English).
TEST(CdTextPacks, TitlesAndSizeInformationByHand) {
    Disc disc = testing::GeneratedDisc({300});
    disc.text.title = "AB";
    disc.tracks[0].text.title = "C";
    const auto packs = CdTextPacks(disc);
    ASSERT_TRUE(packs);
    ASSERT_EQ(packs->size(), 4 * kCdTextPackBytes);
    const char* expected[] = {
        "80 00 00 00 41 42 00 43 00 00 00 00 00 00 00 00",
        "8F 00 01 00 00 01 01 00 01 00 00 00 00 00 00 00",
        "8F 01 02 00 00 00 00 00 00 00 00 03 03 00 00 00",
        "8F 02 03 00 00 00 00 00 09 00 00 00 00 00 00 00",
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t* pack = packs->data() + i * kCdTextPackBytes;
        EXPECT_EQ(Hex(pack, 16), expected[i]) << "pack " << i;
        const std::uint16_t crc = SubChannelCrc({pack, 16});
        EXPECT_EQ(pack[16], crc >> 8) << "pack " << i;
        EXPECT_EQ(pack[17], crc & 0xFF) << "pack " << i;
    }
    disc.text = {};
    disc.tracks[0].text = {};
    EXPECT_TRUE(CdTextPacks(disc)->empty());
}

// A text that runs on into the next pack: that pack names the track and the
// characters of its text already given.
TEST(CdTextPacks, TextAcrossPacksCarriesTrackAndPosition) {
    Disc disc = testing::GeneratedDisc({300, 300});
    disc.text.title = "X";
    disc.tracks[0].text.title = "ABCDEFGHIJKLMNOPQRSTU";
    const auto packs = CdTextPacks(disc);
    ASSERT_TRUE(packs);
    EXPECT_EQ(Hex(packs->data(), 16), "80 00 00 00 58 00 41 42 43 44 45 46 47 48 49 4A");
    EXPECT_EQ(Hex(packs->data() + 18, 16), "80 01 01 0A 4B 4C 4D 4E 4F 50 51 52 53 54 55 00");
    EXPECT_EQ(Hex(packs->data() + 36, 16), "80 02 02 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

class StructureImage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kv-structure-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "disc.bin", std::ios::binary) << std::string(1500 * kSectorBytes, '\x11');
        // Track 1: 5 s hidden before INDEX 01; track 2: an INDEX 00 in the
        // file, an ISRC and an INDEX 02; track 3: a PREGAP not in the file;
        // track 4: data in a second session.
        std::ofstream(dir_ / "disc.cue") << "CATALOG 0724384260910\n"
                                            "TITLE \"Structure\"\n"
                                            "PERFORMER \"Kest\"\n"
                                            "FILE \"disc.bin\" BINARY\n"
                                            "  TRACK 01 AUDIO\n"
                                            "    TITLE \"Hidden\"\n"
                                            "    INDEX 00 00:00:00\n"
                                            "    INDEX 01 00:05:00\n"
                                            "  TRACK 02 AUDIO\n"
                                            "    ISRC GBAYE0000001\n"
                                            "    INDEX 00 00:10:00\n"
                                            "    INDEX 01 00:12:00\n"
                                            "    INDEX 02 00:14:00\n"
                                            "  TRACK 03 AUDIO\n"
                                            "    SONGWRITER \"Someone\"\n"
                                            "    PREGAP 00:01:00\n"
                                            "    INDEX 01 00:16:00\n"
                                            "REM SESSION 02\n"
                                            "  TRACK 04 MODE1/2352\n"
                                            "    INDEX 01 00:18:00\n";
        auto parsed = ParseCueSheet(dir_ / "disc.cue");
        ASSERT_TRUE(parsed) << parsed.error;
        disc_ = *parsed.value;
        platform::ScsiAddress address;
        Personality personality;
        personality.timing = false;
        drive_ = std::make_shared<VirtualDrive>(disc_, personality, Faults{}, address);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // READ CD of one sector's audio with its formatted Q.
    testing::Answer ReadWithQ(std::uint32_t lba) {
        return Exec(*drive_, {0xBE, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, 1, 0x10, 0x02, 0},
                    platform::DataDirection::In, kSectorBytes + 16);
    }

    std::filesystem::path dir_;
    Disc disc_;
    std::shared_ptr<VirtualDrive> drive_;
};

TEST_F(StructureImage, DiscModelHasTheSheetsStructure) {
    ASSERT_EQ(disc_.tracks.size(), 4u);
    struct Expect {
        std::uint32_t start, length, pregap;
        std::vector<std::uint32_t> indexes;
        std::string isrc;
        int session;
    };
    // Track 2 holds track 3's PREGAP; track 3 ends where session 1 does
    // (1425); track 4 begins 11,400 later.
    const Expect expected[] = {
        {375, 525, 375, {}, "", 1},
        {900, 375, 150, {1050}, "GBAYE0000001", 1},
        {1275, 150, 75, {}, "", 1},
        {12825, 150, 0, {}, "", 2},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const Track& t = disc_.tracks[i];
        EXPECT_EQ(t.start, expected[i].start) << "track " << t.number;
        EXPECT_EQ(t.length, expected[i].length) << "track " << t.number;
        EXPECT_EQ(t.pregap, expected[i].pregap) << "track " << t.number;
        EXPECT_EQ(t.indexes, expected[i].indexes) << "track " << t.number;
        EXPECT_EQ(t.isrc, expected[i].isrc) << "track " << t.number;
        EXPECT_EQ(t.session, expected[i].session) << "track " << t.number;
    }
    EXPECT_EQ(disc_.leadOut, 12975u);
    EXPECT_EQ(disc_.mcn, "0724384260910");
    EXPECT_EQ(disc_.text.title, "Structure");
    EXPECT_EQ(disc_.text.performer, "Kest");
    EXPECT_EQ(disc_.tracks[0].text.title, "Hidden");
    EXPECT_EQ(disc_.tracks[2].text.songwriter, "Someone");
}

TEST_F(StructureImage, FormattedQOfEverySectorKind) {
    struct Case {
        std::uint32_t lba;
        int track, index;
        std::uint32_t relative; // frames, counting down in a pregap
        std::uint8_t control;
    };
    const Case cases[] = {
        {0, 1, 0, 375, 0},    {374, 1, 0, 1, 0},    {375, 1, 1, 0, 0},     {749, 1, 1, 374, 0},
        {750, 2, 0, 150, 0},  {899, 2, 0, 1, 0},    {900, 2, 1, 0, 0},     {1049, 2, 1, 149, 0},
        {1050, 2, 2, 150, 0}, {1199, 2, 2, 299, 0}, {1200, 3, 0, 75, 0},   {1275, 3, 1, 0, 0},
        {1424, 3, 1, 149, 0}, {12825, 4, 1, 0, 4},  {12974, 4, 1, 149, 4},
    };
    const auto bcd = [](std::uint32_t v) { return static_cast<std::uint8_t>(v / 10 * 16 + v % 10); };
    for (const Case& c : cases) {
        const auto answer = ReadWithQ(c.lba);
        ASSERT_TRUE(answer.Good()) << c.lba << " " << answer.Status();
        const std::uint8_t* q = answer.data.data() + (c.control == 4 ? 2048 : kSectorBytes);
        const std::uint32_t abs = c.lba + 150;
        const std::vector<std::uint8_t> head = {static_cast<std::uint8_t>(c.control << 4 | 1),
                                                bcd(static_cast<std::uint32_t>(c.track)),
                                                bcd(static_cast<std::uint32_t>(c.index)),
                                                bcd(c.relative / 4500),
                                                bcd(c.relative / 75 % 60),
                                                bcd(c.relative % 75),
                                                0,
                                                bcd(abs / 4500),
                                                bcd(abs / 75 % 60),
                                                bcd(abs % 75)};
        EXPECT_EQ(Hex(q, 10), Hex(head)) << "LBA " << c.lba;
        const std::uint16_t crc = SubChannelCrc({q, 10});
        EXPECT_EQ(Hex(q + 10, 6), Hex(Bytes({crc >> 8, crc & 0xFF, 0, 0, 0, c.index == 0 ? 0x80 : 0})))
            << "LBA " << c.lba;
    }
    // One worked out in full: track 2, index 2, 00:02:00 into it, at 00:16:00.
    EXPECT_EQ(Hex(ReadWithQ(1050).data.data() + kSectorBytes, 10), "01 02 02 00 02 00 00 00 16 00");
}

TEST_F(StructureImage, PregapAudioReadsLikeAnySectorButTheSessionGapDoesNot) {
    EXPECT_TRUE(ReadWithQ(0).Good());
    EXPECT_TRUE(ReadWithQ(1200).Good()) << "track 3's PREGAP";
    for (const std::uint32_t lba : {1425u, 6000u, 12824u}) {
        EXPECT_EQ(ReadWithQ(lba).Status(), "5/21/00") << lba;
    }
}

TEST_F(StructureImage, ReadSubChannelPositionCatalogueAndIsrc) {
    ASSERT_TRUE(ReadWithQ(1049).Good()); // the pickup is then at 1050
    const auto subChannel = [&](bool msf, std::uint8_t format, std::uint8_t track) {
        return Exec(*drive_,
                    {0x42, static_cast<std::uint8_t>(msf ? 0x02 : 0), 0x40, format, 0, 0, track, 0, 48, 0},
                    platform::DataDirection::In, 48);
    };
    const auto first = [](const testing::Answer& a, std::size_t n) { return Hex(a.data.data(), n); };
    EXPECT_EQ(first(subChannel(false, 1, 0), 16), "00 15 00 0C 01 10 02 02 00 00 04 1A 00 00 00 96");
    EXPECT_EQ(first(subChannel(true, 1, 0), 16), "00 15 00 0C 01 10 02 02 00 00 10 00 00 00 02 00");
    EXPECT_EQ(first(subChannel(false, 2, 0), 24),
              "00 15 00 14 02 00 00 00 80 30 37 32 34 33 38 34 32 36 30 39 31 30 00 00");
    EXPECT_EQ(first(subChannel(false, 3, 2), 24),
              "00 15 00 14 03 10 02 00 80 47 42 41 59 45 30 30 30 30 30 30 31 00 00 00");
    EXPECT_EQ(first(subChannel(false, 3, 1), 24),
              "00 15 00 14 03 10 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(subChannel(false, 3, 7).Status(), "5/24/00");
    EXPECT_EQ(subChannel(false, 9, 0).Status(), "5/24/00");
    // Without SubQ only the header comes.
    const auto bare = Exec(*drive_, {0x42, 0, 0, 1, 0, 0, 0, 0, 48, 0}, platform::DataDirection::In, 48);
    EXPECT_EQ(first(bare, 4), "00 15 00 00");
    EXPECT_EQ(bare.result.residual, 44u);
}

TEST_F(StructureImage, SessionInformationAndCdTextFromReadToc) {
    const auto session = Exec(*drive_, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, platform::DataDirection::In, 12);
    EXPECT_EQ(Hex(session.data), "00 0A 01 02 00 14 04 00 00 00 32 19");
    const auto text = Exec(*drive_, {0x43, 0, 5, 0, 0, 0, 0, 0x10, 0, 0}, platform::DataDirection::In, 4096);
    ASSERT_TRUE(text.Good());
    const auto packs = CdTextPacks(disc_);
    ASSERT_TRUE(packs);
    const std::size_t length = 4 + packs->size();
    EXPECT_EQ(Hex(text.data.data(), 4),
              Hex(Bytes({static_cast<int>((length - 2) >> 8), static_cast<int>((length - 2) & 0xFF), 0, 0})));
    EXPECT_EQ(std::vector<std::uint8_t>(text.data.begin() + 4, text.data.begin() + static_cast<long>(length)),
              *packs);
    // Titles (disc, tracks 1-4): "Structure\0Hidden\0\0\0\0" = 21 bytes, 2 packs;
    // performers "Kest\0\0\0\0\0" 1 pack; songwriters "\0\0\0Someone\0\0" 1 pack; 3 size packs.
    EXPECT_EQ(packs->size(), 7 * kCdTextPackBytes);
    EXPECT_EQ(Hex(packs->data(), 4), "80 00 00 00");
    EXPECT_EQ(Hex(packs->data() + 18, 4), "80 01 01 02"); // "dden" goes on track 1's title at character 2
}

TEST(StructureSpec, GeneratedDiscOptions) {
    auto drive = ParseDriveSpec("gen:tracks=3,len=1000,pregap=1:5s,pregap=2:150,index=3:300,index=3:200,"
                                "isrc=2:USABC2400001,mcn=4006381333931,cdtext,silence=0-374");
    ASSERT_TRUE(drive) << drive.error;
    const Disc disc = *(*drive.value)->disc();
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_EQ(disc.tracks[0].start, 375u);
    EXPECT_EQ(disc.tracks[0].pregap, 375u);
    EXPECT_EQ(disc.tracks[1].start, 1375u);
    EXPECT_EQ(disc.tracks[1].pregap, 150u);
    EXPECT_EQ(disc.tracks[2].indexes, (std::vector<std::uint32_t>{2575, 2675}));
    EXPECT_EQ(disc.tracks[1].isrc, "USABC2400001");
    EXPECT_EQ(disc.mcn, "4006381333931");
    EXPECT_EQ(disc.text.title, "Generated disc");
    EXPECT_EQ(disc.tracks[2].text.title, "Track 03");
    EXPECT_EQ(disc.leadOut, 3375u);
    // The hidden pregap is audio, here silenced; without silence= it sounds.
    EXPECT_EQ(testing::DiscBytes(disc, 0, 1), std::vector<std::uint8_t>(kSectorBytes, 0));
    auto loud = ParseDriveSpec("gen:tracks=2,pregap=1:75");
    ASSERT_TRUE(loud) << loud.error;
    EXPECT_NE(testing::DiscBytes(*(*loud.value)->disc(), 0, 1), std::vector<std::uint8_t>(kSectorBytes, 0));
}

TEST(StructureSpec, RefusesStructureThatCannotBe) {
    const char* const refused[] = {
        "gen:tracks=2,len=100,pregap=2:100", // reaches into track 1's first sector
        "gen:tracks=2,pregap=3:10",          // no track 3
        "gen:tracks=2,index=1:0",            // INDEX 02 on INDEX 01
        "gen:tracks=2,len=100,index=1:100",  // beyond the track
        "gen:tracks=2,isrc=1:US-AB2400001",  // not letters and digits
        "gen:tracks=2,isrc=1:USABC240000",   // 11 characters
        "gen:tracks=2,mcn=123456789012",     // 12 digits
        "gen:tracks=2,pregap=x:10",
        "gen:tracks=2,isrc=0:USABC2400001",
        "cue:/nonexistent.cue,cdtext", // a generated-disc option
    };
    for (const char* spec : refused) {
        EXPECT_FALSE(ParseDriveSpec(spec)) << spec;
    }
}

} // namespace
} // namespace kv::sim
