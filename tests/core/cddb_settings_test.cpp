/*
 * Checks the CDDB settings that the whole process shares: options go in through SetCddbOption and
 * are read back through Settings(). Because that state outlives a single test, the fixture resets
 * it around each one. PlusEncode is tested without the fixture, since it edits just the string it
 * is given.
 */
#include "core/cddb_settings.h"

#include <gtest/gtest.h>

namespace kv::metadata {
namespace {

class CddbSettingsTest : public ::testing::Test {
protected:
    // Resetting here as well as in TearDown gives each test the initial values whatever ran before
    // it.
    void SetUp() override { ResetCddbSettings(); }
    void TearDown() override { ResetCddbSettings(); }
};

TEST(PlusEncode, ReplacesAtSignsAndBlanksAfterTheFirstCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"KestVantaro 2.01", "KestVantaro+2.01"},
        {"user@host", "user+host"},
        {"@lead and  two", "@lead+and++two"}, // the first character is never changed
        {" x", " x"},
        {"", ""},
        {"a%b&c=d", "a%b&c=d"}, // nothing else is escaped
    };
    for (auto [in, out] : cases) {
        // PlusEncode works in place, so a copy is encoded and the input stays intact for the
        // failure message.
        std::string text = in;
        PlusEncode(text);
        EXPECT_EQ(text, out) << in;
    }
}

TEST_F(CddbSettingsTest, InitialValues) {
    const CddbSettings& s = Settings();
    EXPECT_EQ(s.cgiScript, "/~cddb/cddb.cgi");
    EXPECT_EQ(s.serverPort, 80);
    EXPECT_EQ(s.storeResults, 1);
    EXPECT_EQ(s.usePost, 1);
    EXPECT_EQ(s.useProxy, 0);
    EXPECT_EQ(s.proxyPort, 0);
    EXPECT_EQ(s.proxyName, "");
    EXPECT_EQ(s.iniFileName, "cdplayer.ini");
}

TEST_F(CddbSettingsTest, TextOptionsCutToCapacityAndEncodeTheHelloWords) {
    const std::string longText(300, 'x');
    struct Case {
        int option;
        // A pointer to member lets one loop read back whichever field the option sets.
        std::string CddbSettings::*field;
        std::size_t capacity;
        bool encoded;
    };
    const std::vector<Case> cases = {
        {kOptServerName, &CddbSettings::serverName, 254, false},
        {kOptProxyName, &CddbSettings::proxyName, 254, false},
        {kOptClientName, &CddbSettings::clientName, 59, true},
        {kOptUserEmail, &CddbSettings::userEmail, 63, true},
        {kOptCgiScript, &CddbSettings::cgiScript, 79, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        SetCddbOption(c.option, longText, 0);
        EXPECT_EQ(Settings().*c.field, std::string(c.capacity, 'x'));

        // Five characters fit every capacity, so only the encoding can alter this text.
        SetCddbOption(c.option, "a b@c", 0);
        EXPECT_EQ(Settings().*c.field, c.encoded ? "a+b+c" : "a b@c");

        // Without a text the field keeps its contents.
        SetCddbOption(c.option, std::nullopt, 0);
        EXPECT_EQ(Settings().*c.field, c.encoded ? "a+b+c" : "a b@c");
    }
}

TEST_F(CddbSettingsTest, NumberOptionsStoreTheValueAndOthersDoNothing) {
    // Each value differs from the initial one, so a store that did nothing would fail below.
    SetCddbOption(kOptUseProxy, std::nullopt, 1);
    SetCddbOption(kOptProxyPort, std::nullopt, 3128);
    SetCddbOption(kOptServerPort, std::nullopt, 65616); // stored whole; the exchange uses the low 16 bits
    SetCddbOption(kOptStoreResults, std::nullopt, 0);
    SetCddbOption(kOptUsePost, std::nullopt, 0);
    // Passing both a text and a number would reveal a store of either kind.
    SetCddbOption(10, "ignored", 99);
    SetCddbOption(-1, "ignored", 99);
    const CddbSettings& s = Settings();
    EXPECT_EQ(s.useProxy, 1);
    EXPECT_EQ(s.proxyPort, 3128);
    // 65616 is 65536 + 80, so narrowing to 16 bits on storing would leave 80 here.
    EXPECT_EQ(s.serverPort, 65616);
    EXPECT_EQ(s.storeResults, 0);
    EXPECT_EQ(s.usePost, 0);
    EXPECT_NE(s.serverName, "ignored");
    EXPECT_NE(s.cgiScript, "ignored");
}

} // namespace
} // namespace kv::metadata
