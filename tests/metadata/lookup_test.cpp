/*
 * Runs whole disc lookups through the component: a virtual drive supplies the disc, a loopback
 * server plays the CDDB service, and cdplayer.ini lies in the test directory. Start prepares
 * drive, object and client settings; a test then queues server replies or writes the file, calls
 * Lookup, and checks the result, the status events, the log and the info texts. The replies have
 * to be queued before the lookup, which uses one connection for the query and another for the
 * entry. Later tests cover the disc identifier property and the settings properties that feed the
 * client.
 */
#include "metadata/lookup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/cddb_settings.h"
#include "core/refresh.h"
#include "metadata/ini_store.h"
#include "tests/component/settings_fixture.h"
#include "tests/metadata/ini_file.h"
#include "tests/metadata/loopback_server.h"

namespace kv::metadata {
namespace {

using component::testing::ComponentTest;
using component::testing::kAspiDriverResult;
using component::testing::kBusyResult;
using component::testing::kInvalidOperationResult;
using component::testing::kInvalidParamResult;
using component::testing::MakeDisc;
using component::testing::RecordingSink;

constexpr automation::DISPID kCddbQueryStatusEvent = 3;
// Automation booleans have all bits set for true, hence -1 and not 1.
constexpr std::int16_t kTrue = -1;
constexpr std::int16_t kFalse = 0;

// The worked example: tracks at 00:02:00, 03:10:20, 07:45:70, lead-out
// 12:00:05, as sector counts from LBA 0.
const std::vector<std::uint32_t> kExampleLengths = {14120, 20675, 19060};

// Artist and album differ from those in the query replies, so a test can tell which of the two
// answers supplied the texts. The first title is spread over two lines.
constexpr std::string_view kEntryReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
    "210 rock 1b02ce03 CD database entry follows (until terminating `.')\r\n"
    "# xmcd\r\n"
    "DISCID=1b02ce03\r\n"
    "DTITLE=Entry Artist / Entry Album\r\n"
    "TTITLE0=Intro\r\n"
    "TTITLE0= and Theme\r\n"
    "TTITLE1=Middle\r\n"
    "TTITLE2=Finale\r\n"
    ".\r\n";

// Turns start times in seconds into track lengths in sectors, 75 to the second. The last track
// runs to the lead-out. Starts of 2 and 199 s, for example, give a first length of 197 * 75 =
// 14775; the leading 2 s are in no length.
std::vector<std::uint32_t> LengthsFromSeconds(const std::vector<int>& starts, int leadOut) {
    std::vector<std::uint32_t> lengths;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : leadOut;
        lengths.push_back(static_cast<std::uint32_t>((end - starts[i]) * 75));
    }
    return lengths;
}

// Adds the event sink, the server and the drive to the component fixture, and starts and ends with
// fresh settings and an empty table of recent discs, because both are shared by the whole process.
class LookupTest : public ComponentTest {
protected:
    LookupTest() {
        ResetCddbSettings();
        ResetRecentDiscs();
    }
    // Members of this class are destroyed before those of its base, so the object has to be
    // released here and not left to the base.
    ~LookupTest() override {
        ReleaseObject(); // while the sink it calls is still here
        ResetCddbSettings();
        ResetRecentDiscs();
    }

    // Drive, open, refresh, and the client aimed at the test server.
    void Start(const std::vector<std::uint32_t>& lengths = kExampleLengths,
               sim::GeneratedDiscLayout::Data data = sim::GeneratedDiscLayout::Data::None) {
        drive = Attach(MakeDisc(lengths, data));
        Object().Connect(sink);
        Core().DriverOpen();
        // The refresh supplies the disc handle and the track count that the lookup and the
        // identifier property depend on. A failed ASSERT leaves just this helper, and the calling
        // test goes on.
        ASSERT_EQ(component::RefreshCD(Core()), 0);
        ASSERT_EQ(PutCddbServerAddress(Core(), "127.0.0.1"), 0);
        ASSERT_EQ(PutCddbServerHTTPPort(Core(), server.port()), 0);
        ASSERT_EQ(PutCddbUserEMail(Core(), "user@example.org"), 0);
        ASSERT_EQ(PutCddbAgentName(Core(), "KestVantaro 2.01"), 0);
        // Drops the events of opening and refreshing, so that tests see those of their own calls.
        sink.calls.clear();
    }

    // Picks the status events out of everything the sink recorded, in order, and checks that each
    // carries a single 32-bit integer. An event without a value is listed as -1.
    std::vector<std::int32_t> StatusEvents() {
        std::vector<std::int32_t> out;
        for (const auto& call : sink.calls) {
            if (call.member == kCddbQueryStatusEvent) {
                EXPECT_EQ(call.types, std::vector<automation::VARTYPE>{automation::VT_I4});
                out.push_back(call.values.empty() ? -1 : call.values[0]);
            }
        }
        return out;
    }

    // Forgets earlier events first, so StatusEvents afterwards describes this lookup alone. The
    // result starts at 99, which is neither true nor false: a test that gets 99 back knows the
    // call left it unwritten.
    std::int16_t Lookup(std::int32_t source, std::int32_t expectHr = 0) {
        sink.calls.clear();
        std::int16_t result = 99;
        EXPECT_EQ(GetCDDBInfo(Core(), source, result), expectHr);
        return result;
    }

    // Groups the three texts so that one comparison covers them all and a failure in any of them
    // shows.
    struct Texts {
        std::string artist, album, genre;
        bool operator==(const Texts&) const = default;
    };
    Texts InfoTexts() {
        Texts t;
        EXPECT_EQ(GetCddbInfoArtist(Core(), t.artist), 0);
        EXPECT_EQ(GetCddbInfoAlbum(Core(), t.album), 0);
        EXPECT_EQ(GetCddbInfoGenre(Core(), t.genre), 0);
        return t;
    }
    // The title property answers for the current track number, so that is set first, and it stays
    // set after the call.
    std::string TitleOf(std::int32_t trackNum) {
        EXPECT_EQ(component::PutTrackNum(Core(), trackNum), 0);
        std::string title;
        EXPECT_EQ(GetCddbInfoTitle(Core(), title), 0);
        return title;
    }

    std::filesystem::path IniPath() { return tp.directory() / "cdplayer.ini"; }
    void WriteExampleSection() {
        testing::WriteWhole(IniPath(), "[A395A]\r\nartist=Ini Artist\r\ntitle=Ini Album\r\nnumtracks=3\r\n"
                                       "0=One\r\n1=Two\r\n2=Three\r\norder=0 1 2 \r\n");
    }

    RecordingSink sink;
    testing::LoopbackServer server;
    std::shared_ptr<sim::VirtualDrive> drive;
};

TEST_F(LookupTest, AllFindsADiscInCdplayerIniWithoutTheServer) {
    Start();
    WriteExampleSection();
    // The mark is taken before the lookup so that its first line is included.
    const std::size_t mark = LogMark();
    EXPECT_EQ(Lookup(component::ALL), kTrue);
    // One query, for the file, and then the processing of the answer. A second QUERY would mean
    // that the server was asked too.
    EXPECT_EQ(StatusEvents(), (std::vector<std::int32_t>{component::QUERY, component::PROCESSANSWER}));
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(InfoTexts(), (Texts{"Ini Artist", "Ini Album", "rock"}));
    EXPECT_EQ(TitleOf(1), "One");
    EXPECT_EQ(TitleOf(3), "Three");

    const std::vector<std::string> expected = {
        "Get CDDB Info", "from any availabel", "Title =  0", "",           "Title =  0",
        "One",           "Title =  1",         "Two",        "Title =  2", "Three"};
    const auto lines = LogSince(mark);
    // The getters above also ran after the mark, so the log may be longer, and just its beginning
    // is compared.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
}

TEST_F(LookupTest, AllAsksTheServerWhenTheFileLacksTheDiscAndStoresTheEntry) {
    Start();
    // The first reply answers the query with a single exact match, the second delivers the entry
    // for it.
    server.QueueReply("200 rock 1b02ce03 Server Artist / Server Album\r\n");
    server.QueueReply(std::string(kEntryReply));
    EXPECT_EQ(Lookup(component::ALL), kTrue);
    // The first QUERY belongs to the file, the second to the server.
    EXPECT_EQ(StatusEvents(),
              (std::vector<std::int32_t>{component::QUERY, component::QUERY, component::PROCESSANSWER}));
    EXPECT_EQ(server.Connections(), 2);
    // Artist and album come from the match line, not the entry's DTITLE.
    EXPECT_EQ(InfoTexts(), (Texts{"Server Artist", "Server Album", "rock"}));
    EXPECT_EQ(TitleOf(1), "Intro and Theme"); // continued lines joined
    EXPECT_EQ(TitleOf(3), "Finale");

    // The hello carries the plus-encoded e-mail and agent.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The command is the body of a POST request, after the blank line. It carries the identifier,
    // the track count, the three offsets and the total of 718 seconds.
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\ncmd=cddb+query+1b02ce03+3+150+14270+34945+718&hello=user+"
                                      "example.org+KestVantaro+2.01&proto=3\r\n"))
        << requests[0];
    EXPECT_TRUE(requests[1].ends_with(
        "\r\n\r\ncmd=cddb+read+rock+1b02ce03&hello=user+example.org+KestVantaro+2.01&proto=3\r\n"))
        << requests[1];

    // The lookup itself wrote the section; the test created no file.
    const auto sections = testing::ParseIni(testing::ReadWhole(IniPath()));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, "A395A");

    // Found in the file the second time: no network, genre from the file.
    EXPECT_EQ(Lookup(component::ALL), kTrue);
    EXPECT_EQ(StatusEvents(), (std::vector<std::int32_t>{component::QUERY, component::PROCESSANSWER}));
    // Still the two connections of the first lookup.
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(InfoTexts(), (Texts{"Server Artist", "Server Album", "rock"}));
    EXPECT_EQ(TitleOf(1), "Intro and Theme");
}

TEST_F(LookupTest, SingleSourcesThatDontKnowTheDiscAnswerFalse) {
    Start();
    struct Case {
        std::int32_t source;
        std::string_view line;
    };
    // Source 7 is no CDDBSource: it asks cdplayer.ini like CDPLAYERINI.
    for (const Case& c : {Case{component::CDPLAYERINI, "from cdplayer.ini"}, Case{7, "from <default>"}}) {
        const std::size_t mark = LogMark();
        EXPECT_EQ(Lookup(c.source), kFalse);
        // A miss ends after the QUERY, with no answer to process.
        EXPECT_EQ(StatusEvents(), std::vector<std::int32_t>{component::QUERY});
        const auto lines = LogSince(mark);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Get CDDB Info");
        EXPECT_EQ(lines[1], c.line);
    }
    EXPECT_EQ(server.Connections(), 0);

    // Source 7 with the disc in the file: found there.
    WriteExampleSection();
    EXPECT_EQ(Lookup(7), kTrue);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(InfoTexts().genre, "rock");

    // The server unreachable: one QUERY, FALSE, and no error recorded.
    ASSERT_EQ(PutCddbServerAddress(Core(), "no-such-host.invalid"), 0);
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kFalse);
    EXPECT_EQ(StatusEvents(), std::vector<std::int32_t>{component::QUERY});
    EXPECT_EQ(State().lastError, 0);
}

TEST_F(LookupTest, InexactListReadsItsFirstMatch) {
    Start();
    // Each line of the list has its own genre, identifier and names, so the second request and the
    // texts show which one was chosen.
    server.QueueReply("211 Found inexact matches, list follows (until terminating `.')\r\n"
                      "jazz 1b02ce04 First Artist / First Album\r\n"
                      "rock 1b02ce05 Second Artist / Second Album\r\n"
                      "misc 1b02ce06 Third Artist / Third Album\r\n"
                      ".\r\n");
    server.QueueReply("210 jazz 1b02ce04\r\nTTITLE0=A\r\nTTITLE1=B\r\nTTITLE2=C\r\n.\r\n");
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kTrue);
    EXPECT_EQ(InfoTexts(), (Texts{"First Artist", "First Album", "jazz"}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("cmd=cddb+read+jazz+1b02ce04&"), std::string::npos);
    // Stored under the disc's own section although the id differs.
    EXPECT_EQ(IniHasEntry("A395A"), 3);
}

TEST_F(LookupTest, HostileServerCannotAddSectionsOrKeysToCdplayerIni) {
    Start();
    const std::string other = "[1234]\r\nartist=Other\r\nnumtracks=1\r\n0=Kept\r\n";
    testing::WriteWhole(IniPath(), other);
    // Bare LFs split nothing: lines end only at CR LF, and what reaches the
    // file has its line breaks turned into blanks.
    server.QueueReply("200 rock 1b02ce03 Evil\n[1234]\nartist=Owned / Title\nnumtracks=99\r\n");
    // The entry does the same in a title, and adds a key that is no track number and a bare
    // section header as a line of its own.
    server.QueueReply("210 rock 1b02ce03\r\nTTITLE0=One\n[1234]\n0=Owned\r\nTTITLE1=[x]\r\n"
                      "TTITLEevil=1\r\n[1234]\r\nTTITLE2=a=b\r\n.\r\n");
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kTrue);
    const auto sections = testing::ParseIni(testing::ReadWhole(IniPath()));
    ASSERT_EQ(sections.size(), 2u) << testing::ReadWhole(IniPath());
    EXPECT_EQ(sections[0].name, "1234");
    EXPECT_EQ(sections[0].entries, (std::vector<std::pair<std::string, std::string>>{
                                       {"artist", "Other"}, {"numtracks", "1"}, {"0", "Kept"}}));
    EXPECT_EQ(sections[1].name, "A395A");
    std::vector<std::string> keys;
    for (const auto& entry : sections[1].entries) {
        keys.push_back(entry.first);
    }
    // The exact list also rules out a repeated key, which a search for single keys would miss.
    EXPECT_EQ(keys, (std::vector<std::string>{"artist", "title", "numtracks", "0", "1", "2", "order"}));
    EXPECT_EQ(IniHasEntry("A395A"), 3);
}

TEST_F(LookupTest, TitlesFollowTrackNumAndDataFirstTrackKeepsItsLine) {
    // Data track 1, audio tracks 2 and 3. trackNum counts audio tracks only
    // while titles go by the CDDB track number, so trackNum 1 answers the
    // data track's TTITLE0 line, as the component always has.
    Start({1000, 2000, 3000}, sim::GeneratedDiscLayout::Data::First);
    // Two audio tracks, although the disc has three and the entry carries three titles.
    ASSERT_EQ(State().trackCount, 2);
    server.QueueReply("200 data 12345603 Mixed / Disc\r\n");
    // Track number 99 lies beyond the disc and is dropped. The continuation of title 2 comes after
    // it and must still be joined to the right title.
    server.QueueReply("210 data 12345603\r\nTTITLE0=Data\r\nTTITLE1=Audio One\r\nTTITLE2=Audio Two\r\n"
                      "TTITLE99=ignored\r\nTTITLE2= continued\r\n.\r\n");
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kTrue);
    EXPECT_EQ(TitleOf(1), "Data");
    EXPECT_EQ(TitleOf(2), "Audio One");
    // Read from the state because trackNum counts just the two audio tracks. The array goes by
    // CDDB number from 0, so index 2 is the third track.
    EXPECT_EQ(component::TextOf(State().discInfo.trackTitles[2]), "Audio Two continued");
}

TEST_F(LookupTest, TitleLinesAreCutAndJoinedWithinTheirBuffers) {
    Start();
    const std::string part(240, 'p');
    server.QueueReply("200 rock 1b02ce03 A / T\r\n");
    // Each TTITLE0 line has 8 + 240 = 248 characters and passes the line limit whole. Joined they
    // would make 480, so the title buffer cuts them to 254: all of the first part and 14
    // characters of the second.
    server.QueueReply("210 rock 1b02ce03\r\nTTITLE0=" + part + "\r\nTTITLE0=" + part +
                      "\r\nTTITLE1=" + std::string(300, 'q') + "\r\n.\r\n");
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kTrue);
    EXPECT_EQ(TitleOf(1), std::string(254, 'p'));
    // This line would be 308 characters long and is cut before the title is taken from it, which
    // leaves 244.
    EXPECT_EQ(TitleOf(2), std::string(252 - 8, 'q')); // a line holds 252 characters
}

TEST_F(LookupTest, FailedLookupAfterSuccessBlanksTheInfoTexts) {
    Start();
    WriteExampleSection();
    EXPECT_EQ(Lookup(component::CDPLAYERINI), kTrue);
    EXPECT_EQ(InfoTexts().artist, "Ini Artist");
    // Removing the file turns the same lookup into a miss.
    std::filesystem::remove(IniPath());
    EXPECT_EQ(Lookup(component::CDPLAYERINI), kFalse);
    // The getters depend on the outcome of the latest lookup, not just on what the texts hold.
    EXPECT_EQ(InfoTexts(), (Texts{"", "", ""}));
    EXPECT_EQ(TitleOf(1), "");
    // The texts are still there, only no longer offered.
    EXPECT_EQ(component::TextOf(State().discInfo.albumArtist), "Ini Artist");
}

TEST_F(LookupTest, GuardFailuresLeaveTheTextsAsTheyWere) {
    Start();
    WriteExampleSection();
    EXPECT_EQ(Lookup(component::CDPLAYERINI), kTrue);

    // Each guard is tripped on its own and put back before the next, so that the error code can be
    // traced to one cause.
    State().mediaChangePending = 1;
    // Getting 99 back shows that a refused call does not write its result at all, unlike a miss,
    // which answers false.
    EXPECT_EQ(Lookup(component::ALL, kBusyResult), 99);
    State().mediaChangePending = 0;

    const std::int32_t handle = State().cdHandle;
    State().cdHandle = 0;
    EXPECT_EQ(Lookup(component::ALL, kInvalidOperationResult), 99);
    EXPECT_EQ(State().lastError, component::INVALIDOPERATION);
    State().cdHandle = handle;

    State().managerLoaded = 0;
    EXPECT_EQ(Lookup(component::ALL, kAspiDriverResult), 99);
    State().managerLoaded = 1;
    EXPECT_TRUE(StatusEvents().empty());
    // The earlier successful lookup still counts: a refused call neither clears the texts nor
    // stops them from being offered.
    EXPECT_EQ(InfoTexts().artist, "Ini Artist");
}

TEST_F(LookupTest, SilentServerEndsTheLookupWithinTheSocketTimeOuts) {
    // The one real-time test: the server accepts and never answers. With a
    // time-out of 600 ms each receive waits at most 400 ms.
    Start();
    ASSERT_EQ(PutCddbTimeOut(Core(), 600), 0);
    // Makes the server accept the connection and send nothing, so the wait ends by the client's
    // time-out.
    server.QueueSilence();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kFalse);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The lower bound lies a little under the 400 ms receive wait and proves that the client did
    // wait. The upper one is wide enough for a slow machine but still catches a lookup that hangs.
    EXPECT_GE(spent, 350);
    EXPECT_LT(spent, 4000);
    EXPECT_EQ(StatusEvents(), std::vector<std::int32_t>{component::QUERY});
    // The request arrived, so the time was spent waiting for the answer and not for the
    // connection.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(LookupTest, CdIdOfTheDiscInTheDrive) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> lengths;
        std::int32_t id;
    };
    // The same tables as in the tests of the calculation, here turned into discs and read back
    // through the drive.
    const std::vector<Case> cases = {
        {"worked example", kExampleLengths, 453168643},
        // Checksum 165: the top bit set, answered negative.
        {"negative",
         LengthsFromSeconds({2, 199, 299, 399, 499, 599, 699, 700, 800, 900, 1000, 1001, 1006}, 3119),
         -1525928691},
        // Digit sums adding up to 255 give checksum 0.
        {"checksum 255", LengthsFromSeconds({2, 599, 699, 799, 899, 999, 1899, 1999, 2899, 2999, 3094}, 3200),
         0x000C7E0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round needs a new disc under the same drive letter. The old drive is detached, the
        // object released and the device layer reset before Start attaches the next one and
        // refreshes.
        tp.devices().Detach('D');
        ReleaseObject();
        device::ResetDeviceLayer();
        Start(c.lengths);
        const std::size_t mark = LogMark();
        std::int32_t id = 0;
        ASSERT_EQ(GetCdId(Core(), id), 0);
        EXPECT_EQ(id, c.id);
        const std::vector<std::string> expected = {
            "GetCDID Property", "Alloc memory",          "Disk Identifer is  " + std::to_string(c.id),
            "Free memory",      "GetCDID Property end.", ""};
        EXPECT_EQ(LogSince(mark), expected);
    }
}

TEST_F(LookupTest, CdIdWithoutHandleTracksOrManager) {
    // A disc without audio tracks: both tracks data.
    sim::Disc dataOnly = MakeDisc({1000, 1000}, sim::GeneratedDiscLayout::Data::First);
    // The generated layout makes just the first track data, so the second is changed by hand, in
    // all three fields that describe its type.
    dataOnly.tracks[1].kind = sim::TrackKind::Mode1;
    dataOnly.tracks[1].control = sim::kControlData;
    dataOnly.tracks[1].trackMode = sim::kControlData;
    drive = Attach(dataOnly);
    // Opened without Start, because the first check needs the state before any refresh.
    Core().DriverOpen();
    std::int32_t id = 7;
    std::size_t mark = LogMark();
    // No disc handle yet is not an error: the call succeeds and overwrites the 7 with 0.
    ASSERT_EQ(GetCdId(Core(), id), 0); // before any refresh
    EXPECT_EQ(id, 0);
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetCDID Property", "CD Handle is NULL!. Exit Property."}));

    ASSERT_EQ(component::RefreshCD(Core()), 0);
    // Only audio tracks are counted, so a pure data disc has none.
    ASSERT_EQ(State().trackCount, 0);
    mark = LogMark();
    id = 7;
    ASSERT_EQ(GetCdId(Core(), id), 0);
    EXPECT_EQ(id, 0);
    // With a handle but no tracks the call returns 0 after its opening line and logs no reason.
    EXPECT_EQ(LogSince(mark), std::vector<std::string>{"GetCDID Property"});

    State().managerLoaded = 0;
    mark = LogMark();
    // Without the manager the call fails and records an error, in contrast to the two cases above.
    EXPECT_EQ(GetCdId(Core(), id), kAspiDriverResult);
    EXPECT_EQ(State().lastError, -21);
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetCDID Property", "No SCSI Manager! Exit Property."}));
    State().managerLoaded = 1;
}

TEST_F(LookupTest, SettingsPropertiesKeepCopiesAndFeedTheClient) {
    Start();
    std::string text;

    // The agent name keeps its blanks; the client holds plus signs.
    ASSERT_EQ(PutCddbAgentName(Core(), "My Ripper 1.0"), 0);
    ASSERT_EQ(GetCddbAgentName(Core(), text), 0);
    EXPECT_EQ(text, "My Ripper 1.0");
    EXPECT_EQ(Settings().clientName, "My+Ripper+1.0");
    ASSERT_EQ(PutCddbUserEMail(Core(), "me@host"), 0);
    ASSERT_EQ(GetCddbUserEMail(Core(), text), 0);
    EXPECT_EQ(text, "me@host");
    EXPECT_EQ(Settings().userEmail, "me+host");

    // The property cuts the address to 80 characters before passing it on, so the client receives
    // 80 as well although its own field takes 254.
    ASSERT_EQ(PutCddbServerAddress(Core(), std::string(100, 's')), 0);
    ASSERT_EQ(GetCddbServerAddress(Core(), text), 0);
    EXPECT_EQ(text, std::string(80, 's'));
    EXPECT_EQ(Settings().serverName, std::string(80, 's'));
    // An empty text clears the field, whereas an option set without any text keeps it.
    ASSERT_EQ(PutCddbServerAddress(Core(), ""), 0);
    EXPECT_EQ(Settings().serverName, "");

    ASSERT_EQ(PutCddbCGIScript(Core(), "/cgi-bin/cddb.cgi"), 0);
    ASSERT_EQ(GetCddbCGIScript(Core(), text), 0);
    EXPECT_EQ(text, "/cgi-bin/cddb.cgi");
    EXPECT_EQ(Settings().cgiScript, "/cgi-bin/cddb.cgi");

    std::int32_t value = 0;
    // A negative time-out is refused and the former 4000 stays in force; zero, further down, is
    // accepted.
    EXPECT_EQ(PutCddbTimeOut(Core(), -1), kInvalidParamResult);
    EXPECT_EQ(State().lastError, -20);
    ASSERT_EQ(GetCddbTimeOut(Core(), value), 0);
    EXPECT_EQ(value, 4000);
    EXPECT_EQ(PutCddbTimeOut(Core(), 0), 0);
    ASSERT_EQ(GetCddbTimeOut(Core(), value), 0);
    EXPECT_EQ(value, 0);

    ASSERT_EQ(PutCddbServerHTTPPort(Core(), 8080), 0);
    ASSERT_EQ(GetCddbServerHTTPPort(Core(), value), 0);
    EXPECT_EQ(value, 8080);
    EXPECT_EQ(Settings().serverPort, 8080);
}

TEST_F(LookupTest, PortPutReachesTheServerByItsLow16Bits) {
    Start();
    // Adding 65536 leaves the low 16 bits alone: 70536, for instance, becomes port 5000. Both
    // connections arriving shows that the client used the reduced number.
    ASSERT_EQ(PutCddbServerHTTPPort(Core(), 65536 + server.port()), 0);
    server.QueueReply("200 rock 1b02ce03 A / T\r\n");
    server.QueueReply("210 rock 1b02ce03\r\nTTITLE0=x\r\n.\r\n");
    EXPECT_EQ(Lookup(component::ONLINEDATABASE), kTrue);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(LookupTest, SettingsMembersLogTheirLines) {
    Start();
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    // The calls below write into these two by reference, so they must live as long as the list.
    std::string text;
    std::int32_t value = 0;
    // The order matters, because the cases share one object. The time-out and the port are read
    // before they are changed, and the script is read after its put and shows the path just
    // stored.
    const std::vector<Case> cases = {
        {"timeout get",
         [&] { GetCddbTimeOut(Core(), value); },
         {"GetCDDBTimeOut Property", "CDDB TimeOut is: 4000", "GetCDDBTimeOut Property end.", ""}},
        {"timeout put",
         [&] { PutCddbTimeOut(Core(), 5000); },
         {"PutCDDBTimeOut Property. Parameter:  5000", "New CDDB TimeOut is: 5000",
          "PutCDDBTimeOut Property end."}},
        {"address get", [&] { GetCddbServerAddress(Core(), text); }, {"GetCDDBServerAdress Property..."}},
        {"address put",
         [&] { PutCddbServerAddress(Core(), "127.0.0.1"); },
         {"PutCDDBServerAddress Property...", "127.0.0.1"}},
        {"agent get",
         [&] { GetCddbAgentName(Core(), text); },
         {"GetCDDBAgentName Property...", "KestVantaro 2.01"}},
        {"port get",
         [&] { GetCddbServerHTTPPort(Core(), value); },
         {"GetCDDBServerHTTPPort Property", "CDDB HTTP Port is: " + std::to_string(server.port())}},
        {"port put",
         [&] { PutCddbServerHTTPPort(Core(), 81); },
         {"PutCDDBServerHTTPPort Property...", "New CDDB HTTP Port is: 81"}},
        {"mail get",
         [&] { GetCddbUserEMail(Core(), text); },
         {"GetCDDBUserEMail Property", "user@example.org"}},
        {"script put", [&] { PutCddbCGIScript(Core(), "/x.cgi"); }, {"PutCDDBCGIScript Property", "/x.cgi"}},
        {"script get", [&] { GetCddbCGIScript(Core(), text); }, {"GetCDDBCGIScript Property", "/x.cgi"}},
    };
    for (const Case& c : cases) {
        const std::size_t mark = LogMark();
        c.call();
        EXPECT_EQ(LogSince(mark), c.lines) << c.name;
    }
    // The agent-name put leaves lastError as it was; the others reset it.
    State().lastError = component::INVALIDOPERATION;
    PutCddbAgentName(Core(), "A");
    EXPECT_EQ(State().lastError, component::INVALIDOPERATION);
    PutCddbUserEMail(Core(), "B");
    EXPECT_EQ(State().lastError, 0);
}

} // namespace
} // namespace kv::metadata
