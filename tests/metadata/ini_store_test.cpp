/*
 * Checks the store that keeps disc entries in cdplayer.ini, in both directions. ReadIniEntry turns
 * a section into the same kind of text a CDDB server sends, and WriteIniEntry turns a server's
 * text into a section. Writing needs an earlier RememberDisc, because the section name and the
 * track count come from the table of recent discs, looked up by CDDB identifier. That table and
 * the settings are shared by the whole process, so the fixture resets both around each test.
 */
#include "metadata/ini_store.h"

#include <gtest/gtest.h>

#include "core/cddb_settings.h"
#include "metadata/disc_id.h"
#include "platform/virtual/test_platform.h"
#include "tests/metadata/ini_file.h"

namespace kv::metadata {
namespace {

using testing::IniSection;
using testing::ParseIni;
using testing::ReadWhole;
using testing::WriteWhole;

class IniStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCddbSettings();
        ResetRecentDiscs();
    }
    void TearDown() override {
        ResetCddbSettings();
        ResetRecentDiscs();
    }
    // The tests write and inspect the real file in the directory that the test platform reports as
    // the Windows directory, the same file the store reaches by its bare name.
    std::filesystem::path IniPath() {
        return std::filesystem::path(tp.platform().profiles->WindowsDirectory()) / "cdplayer.ini";
    }
    // Reads through the platform's profile service instead of the test parser. The default text
    // tells a missing key from an empty value.
    std::string Value(std::string_view section, std::string_view key) {
        return tp.platform().profiles->ReadText("cdplayer.ini", section, key, "<missing>", 4096);
    }
    platform::TestPlatform tp;
};

// For a disc from the file, discIdText carries the section name and not a CDDB identifier.
// ReadIniEntry replaces this genre when it succeeds, so a test can see from it whether the match
// was touched.
CddbMatch IniMatch(std::string_view section) {
    CddbMatch match;
    match.genre = "cdplayerini";
    match.discIdText = section;
    match.exact = 1;
    return match;
}

TEST_F(IniStoreTest, ReadsTheExampleSectionAsAnEntryText) {
    WriteWhole(IniPath(),
               "[A395A]\r\nEntryType=1\r\nartist=Some Artist\r\ntitle=Some Album\r\nnumtracks=3\r\n"
               "0=First Song\r\n2=Third Song\r\norder=0 1 2 \r\n");
    // The answer is the stored track count, not a plain yes. The section name is the number in
    // hexadecimal without its leading zero.
    EXPECT_EQ(IniHasEntry(IniSectionName(0x0A395A)), 3);
    CddbMatch match = IniMatch("A395A");
    std::string text;
    ASSERT_EQ(ReadIniEntry(match, text, 2999), kStatusOk);
    // Key 1 is absent from the section, so a title is made up for it. Keys count from 0 but the
    // made-up titles from 1, hence "Track 2".
    EXPECT_EQ(text, "DTITLE=Some Artist / Some Album\r\n"
                    "TTITLE0=First Song\r\n"
                    "TTITLE1=Track 2\r\n"
                    "TTITLE2=Third Song\r\n");
    EXPECT_EQ(match.genre, "rock");
    EXPECT_EQ(match.exact, 1);
    EXPECT_EQ(match.artist, "Some Artist");
    EXPECT_EQ(match.title, "Some Album");
}

TEST_F(IniStoreTest, KeysCompareWithoutRegardToCaseAndTextsAreCut) {
    const std::string longArtist(100, 'a');
    WriteWhole(IniPath(), "[a395a]\r\nARTIST=" + longArtist + "\r\nTiTlE=Album\r\nNUMTRACKS=1\r\n0=Only\r\n");
    CddbMatch match = IniMatch("A395A");
    std::string text;
    ASSERT_EQ(ReadIniEntry(match, text, 2999), kStatusOk);
    EXPECT_EQ(match.artist, std::string(79, 'a'));
    EXPECT_EQ(match.title, "Album");
    EXPECT_EQ(text, "DTITLE=" + std::string(79, 'a') + " / Album\r\nTTITLE0=Only\r\n");
}

TEST_F(IniStoreTest, MissingOrZeroTrackCountMeansNotStored) {
    WriteWhole(IniPath(), "[A395A]\r\nNUMTRACKS=0\r\nartist=X\r\n0=Song\r\n[B]\r\nartist=Y\r\n");
    // Three ways of not being stored: a count of zero, a section without a count, and no section
    // at all.
    for (std::string_view section : {"A395A", "B", "C"}) {
        EXPECT_EQ(IniHasEntry(section), 0) << section;
        CddbMatch match = IniMatch(section);
        // The preset text shows that a failed read leaves the caller's text alone.
        std::string text = "untouched";
        EXPECT_EQ(ReadIniEntry(match, text, 2999), kStatusFailed);
        EXPECT_EQ(text, "untouched");
        EXPECT_EQ(match.genre, "cdplayerini");
    }
    std::filesystem::remove(IniPath());
    EXPECT_EQ(IniHasEntry("A395A"), 0);
}

TEST_F(IniStoreTest, EntryTextStaysBelowTheBufferSize) {
    WriteWhole(IniPath(), "[A395A]\r\nartist=A\r\ntitle=T\r\nnumtracks=3\r\n0=0123456789\r\n");
    CddbMatch match = IniMatch("A395A");
    std::string text;
    // "DTITLE=A / T\r\n" is 14; the first track line needs room above 10 + 12.
    ASSERT_EQ(ReadIniEntry(match, text, 14 + 23), kStatusOk);
    EXPECT_EQ(text, "DTITLE=A / T\r\nTTITLE0=0123456789\r\n");
    // One character less and the title is left out. Reading also stops there: the made-up "Track
    // 2" needs room above 7 + 12 = 19 and would still fit in 22, yet it must not follow a gap.
    ASSERT_EQ(ReadIniEntry(match, text, 14 + 22), kStatusOk);
    EXPECT_EQ(text, "DTITLE=A / T\r\n");

    // A file that claims a huge track count still yields a bounded text.
    WriteWhole(IniPath(), "[A395A]\r\nnumtracks=100000\r\n");
    ASSERT_EQ(ReadIniEntry(match, text, 2999), kStatusOk);
    EXPECT_LT(text.size(), 2999u);
    // The text ends with a whole line, never with part of one.
    EXPECT_TRUE(text.ends_with("\r\n"));
}

// The damaged file seen in the field: a section claiming 9999 tracks, then
// nearly 16 MB of blank lines. The file is parsed once for the whole entry
// (not once per key), and no more than a disc's 99 tracks are asked for.
TEST_F(IniStoreTest, DamagedFileWithAHugeTrackCountReadsNinetyNineTracksFromOneParse) {
    std::string damaged = "[A395A]\r\nartist=A\r\ntitle=T\r\nnumtracks=9999\r\n7=Seventh\r\n";
    damaged.append((16u << 20) - 4096, '\n');
    WriteWhole(IniPath(), damaged);
    CddbMatch match = IniMatch("A395A");
    std::string text;
    // The claimed count is reported as it stands; the limit of 99 applies when the titles are
    // read.
    ASSERT_EQ(IniHasEntry("A395A"), 9999);
    ASSERT_EQ(ReadIniEntry(match, text, 2999), kStatusOk);
    EXPECT_NE(text.find("TTITLE7=Seventh\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("TTITLE98=Track 99\r\n")) << text.substr(text.size() - 40);
}

// The two TTITLE0 lines are separated by TTITLE1, so joining has to go by track number and not by
// neighbouring lines. The blank that ends the first part must survive to give "First Song".
// DISCID, DYEAR and EXTD have no counterpart in the section.
const std::string kExampleEntry = "DISCID=1b02ce03\r\n"
                                  "DTITLE=Some Artist / Some Album\r\n"
                                  "DYEAR=1998\r\n"
                                  "TTITLE0=First \r\n"
                                  "TTITLE1=Second Song\r\n"
                                  "TTITLE0=Song\r\n"
                                  "TTITLE2=Third Song\r\n"
                                  "EXTD=\r\n"
                                  ".\r\n";

CddbMatch ServerMatch(std::string_view id) {
    CddbMatch match;
    match.genre = "rock";
    match.discIdText = id;
    match.artist = "Some Artist";
    match.title = "Some Album";
    return match;
}

TEST_F(IniStoreTest, WritesAServerEntryIntoTheRememberedDiscsSection) {
    // Without this registration the identifier leads to no section and nothing would be written.
    RememberDisc(0x0A395A, 0x1B02CE03, 3);
    WriteIniEntry(ServerMatch("1b02ce03"), kExampleEntry);
    const std::vector<IniSection> sections = ParseIni(ReadWhole(IniPath()));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, "A395A");
    // Compared as an ordered list, so a missing, additional or misplaced key fails the test. The
    // order value ends with a blank.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"artist", "Some Artist"}, {"title", "Some Album"}, {"numtracks", "3"}, {"0", "First Song"},
        {"1", "Second Song"},      {"2", "Third Song"},     {"order", "0 1 2 "}};
    EXPECT_EQ(sections[0].entries, expected);

    // And the store reads it back as the local source would.
    CddbMatch local = IniMatch("A395A");
    std::string text;
    ASSERT_EQ(ReadIniEntry(local, text, 2999), kStatusOk);
    EXPECT_EQ(text, "DTITLE=Some Artist / Some Album\r\nTTITLE0=First Song\r\nTTITLE1=Second Song\r\n"
                    "TTITLE2=Third Song\r\n");
}

TEST_F(IniStoreTest, TwoDiscsOfOneCddbIdentifierKeepTheirOwnSections) {
    // Two discs in one process, the second with another cdplayer.ini number
    // but the first one's CDDB identifier; each lookup registers its disc and
    // then stores the server's entry.
    RememberDisc(0x0A395A, 0x1B02CE03, 3);
    WriteIniEntry(ServerMatch("1b02ce03"), kExampleEntry);
    // Two table rows now share one CDDB identifier, and the later one has to win. Otherwise the
    // second disc would overwrite section A395A.
    RememberDisc(0x0B4711, 0x1B02CE03, 2);
    CddbMatch second = ServerMatch("1b02ce03");
    second.title = "Other Album";
    WriteIniEntry(second, "TTITLE0=Other One\r\nTTITLE1=Other Two\r\n.\r\n");

    EXPECT_EQ(Value("A395A", "title"), "Some Album");
    EXPECT_EQ(Value("A395A", "numtracks"), "3");
    EXPECT_EQ(Value("A395A", "0"), "First Song");
    EXPECT_EQ(Value("B4711", "title"), "Other Album");
    EXPECT_EQ(Value("B4711", "numtracks"), "2");
    EXPECT_EQ(Value("B4711", "1"), "Other Two");
}

TEST_F(IniStoreTest, LongTitleLinesAreCutTo126Characters) {
    RememberDisc(0x0A395A, 0x1B02CE03, 1);
    WriteIniEntry(ServerMatch("1b02ce03"), "TTITLE0=" + std::string(200, 'x') + "\r\n.\r\n");
    // The limit covers the whole line including "TTITLE0=", which takes 8 characters, so 118
    // remain for the title.
    EXPECT_EQ(Value("A395A", "0"), std::string(126 - 8, 'x'));
}

TEST_F(IniStoreTest, UnrememberedIdentifierWritesNothingAndTheTableRollsOver) {
    RememberDisc(0x0A395A, 0x1B02CE03, 3);
    // With the disc above, these 19 make 20 entries and fill the table without displacing
    // anything.
    for (std::uint32_t i = 1; i <= 19; ++i) {
        RememberDisc(0x100 + i, 0x5000 + i, 1);
    }
    EXPECT_EQ(FindRememberedDisc("1b02ce03").iniDiscId, 0x0A395Au);
    EXPECT_EQ(FindRememberedDisc("  1B02CE03").numTracks, 3u); // strtoul rules
    RememberDisc(0x200, 0x6000, 2);                            // the 21st overwrites the oldest
    EXPECT_EQ(RecentDiscs().recentIndex, 0);
    EXPECT_EQ(FindRememberedDisc("1b02ce03").iniDiscId, 0u);
    EXPECT_EQ(FindRememberedDisc("6000").iniDiscId, 0x200u);
    // Parsing stops at the first character that is no hexadecimal digit, leaving 0x5013. That is
    // 0x5000 + 19, registered with 0x100 + 19 = 0x113.
    EXPECT_EQ(FindRememberedDisc("5013zz").iniDiscId, 0x113u);

    WriteIniEntry(ServerMatch("1b02ce03"), kExampleEntry);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

TEST_F(IniStoreTest, FreshTableFindsNothingEvenForIdentifierZero) {
    RememberDisc(0x0A395A, 0x1B02CE03, 3);
    // An answer of 0 means not found. The one registered disc must not be returned for an
    // identifier it does not have.
    EXPECT_EQ(FindRememberedDisc("0").iniDiscId, 0u);
    EXPECT_EQ(FindRememberedDisc("").iniDiscId, 0u);
}

TEST_F(IniStoreTest, HostileEntryLeavesOnlyTheStoresKeysAndOtherSectionsIntact) {
    const std::string other = "[1234]\r\nartist=Other\r\nnumtracks=1\r\n0=Kept\r\n";
    WriteWhole(IniPath(), other);
    RememberDisc(0x0A395A, 0x1B02CE03, 3);
    CddbMatch match = ServerMatch("1b02ce03");
    // Artist and title come from the match, so line breaks there would reach the file as lines of
    // their own if the store kept them.
    match.artist = "Evil\n[1234]\nartist=Owned";
    match.title = "Title\rnumtracks=99";
    // The first line hides bare line feeds in a value. The later ones try brackets and equal signs
    // in values, keys that are not a one- or two-digit track number, and lines without the TTITLE
    // prefix. Titles 0, 1 and 2 are the ones that may get through.
    const std::string hostile = "TTITLE0=Good\nevil=1\n[1234]\n0=Owned\r\n"
                                "TTITLE1=[1234]\r\n"
                                "TTITLE2=a=b\r\n"
                                "TTITLEX=not a number\r\n"
                                "TTITLE1 =blank in key\r\n"
                                "TTITLE=empty key\r\n"
                                "TTITLE123=three digits\r\n"
                                "TTITLE\r\n"
                                "[1234]\r\n"
                                "numtracks=77\r\n"
                                "TTITLE[x]=section key\r\n"
                                ".\r\n";
    WriteIniEntry(match, hostile);

    const std::vector<IniSection> sections = ParseIni(ReadWhole(IniPath()));
    // A line break kept in a value would show up here as a third section.
    ASSERT_EQ(sections.size(), 2u) << ReadWhole(IniPath());
    EXPECT_EQ(sections[0].name, "1234");
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"artist", "Other"}, {"numtracks", "1"}, {"0", "Kept"}};
    EXPECT_EQ(sections[0].entries, kept);
    EXPECT_EQ(sections[1].name, "A395A");
    std::vector<std::string> keys;
    for (const auto& [key, value] : sections[1].entries) {
        keys.push_back(key);
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    }
    const std::vector<std::string> storeKeys = {"artist", "title", "numtracks", "0", "1", "2", "order"};
    EXPECT_EQ(keys, storeKeys);
    // The count is that of the remembered disc, neither the 77 from the entry nor the 99 from the
    // title.
    EXPECT_EQ(Value("A395A", "numtracks"), "3");
    // The line is divided at its first equal sign, so a later one belongs to the title.
    EXPECT_EQ(Value("A395A", "2"), "a=b");
    EXPECT_EQ(sections[1].entries.back().second, "0 1 2 ");
    EXPECT_EQ(Value("1234", "artist"), "Other");
}

} // namespace
} // namespace kv::metadata
