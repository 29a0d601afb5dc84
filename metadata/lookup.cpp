/*
 * Carries the component's CDDB members: the disc identifier, the lookup itself, its settings and
 * the texts it found. Each function that answers an Hresult passes through core.EnterMember first
 * and hands back its refusal. GetCDDBInfo runs Attempt against one or two sources, copies the
 * first match and the track titles into discInfo and then raises cddbInfoValid; the info getters
 * show those texts only while that flag is set. Settings live in the component state, and the
 * server, agent, port, e-mail and script puts also hand theirs to SetCddbOption.
 */
#include "metadata/lookup.h"

#include <array>
#include <cstdlib>

#include "automation/types.h"
#include "core/cddb_settings.h"
#include "core/fixed_text.h"
#include "interface/vantaro2_types.h"
#include "metadata/cddb_client.h"
#include "metadata/cddb_http.h"
#include "metadata/disc_id.h"

namespace kv::metadata {
namespace {

using automation::S_OK;
using component::EntryOrder;
using component::MemberEntry;
using component::SetText;
using component::TextOf;

constexpr std::size_t kMatchCount = 5;
constexpr std::size_t kEntryReadSize = 2999; // of a 3000-byte buffer
constexpr std::size_t kTitleLineSize = 254;
// Titles are cut to one character less than their slot, after continuation lines have been joined.
constexpr std::size_t kTitleCapacity = component::kTrackTitleSize - 1;
constexpr int kTitleSlots = static_cast<int>(component::kMaxTracks);

MemberEntry Entry(std::string_view line, EntryOrder order) {
    return {.line = line, .order = order};
}

// One attempt against the source that cddbOnlineAttempt names.
bool Attempt(ComponentCore& core, std::array<CddbMatch, kMatchCount>& matches, std::string& entryText) {
    component::ComponentState& s = core.state();
    // Emptied for every attempt, so fields left by a failed try at cdplayer.ini can't mix with the
    // server's answer.
    matches = {};
    // The result only spans the caller's array, so what the query finds lands directly in the
    // matches that GetCDDBInfo copies from later.
    CddbQueryResult result{static_cast<std::int32_t>(kMatchCount), matches};
    // QUERY is announced for each attempt, so a lookup that falls back to the server announces it
    // twice; PROCESSANSWER follows only when a match was found.
    core.FireCDDBQueryStatus(component::QUERY);
    const CddbSource source = s.cddbOnlineAttempt == 1 ? CddbSource::Server : CddbSource::LocalStore;
    if (CddbQuery(s.cdHandle, result, source, s.cddbTimeOut) != kStatusOk || result.count <= 0) {
        return false;
    }
    core.FireCDDBQueryStatus(component::PROCESSANSWER);
    // Only the first match is read, exact or the first of an inexact list.
    return CddbRead(matches[0], entryText, kEntryReadSize) == kStatusOk;
}

// The part of a text put that the component keeps.
std::string_view Stored(std::string_view text) {
    // Shorter text passes whole, since substr limits its length to what is there; longer text
    // loses its tail without an error.
    return text.substr(0, component::kCddbTextSize - 1);
}

// The texts are taken after the guard: its implicit open may clear them.
template <class Select>
Hresult GetInfoText(ComponentCore& core, std::string_view entryLine, Select select, std::string& text) {
    if (auto refused = core.EnterMember(Entry(entryLine, EntryOrder::LogOpenReset))) {
        return *refused;
    }
    const component::ComponentState& s = core.state();
    // Having no lookup result isn't an error: the caller gets empty text and S_OK, even if older
    // texts still lie in discInfo.
    if (s.discInfo.cddbInfoValid == 0) {
        text.clear();
        return S_OK;
    }
    // select answers a view into the component's buffers, which the next lookup rewrites, so the
    // caller gets a copy.
    text = std::string(select(s));
    core.LogText(text);
    return S_OK;
}

} // namespace

Hresult GetCdId(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(Entry("GetCDID Property", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    component::ComponentState& s = core.state();
    // Set ahead of the checks so that every return below them answers 0 unless an identifier was
    // computed. A refusal by the guard leaves value as the caller had it.
    value = 0;
    if (s.managerLoaded == 0) {
        core.LogText("No SCSI Manager! Exit Property.");
        return core.ReportError(component::ASPIDRIVER);
    }
    if (s.cdHandle == 0) {
        core.LogText("CD Handle is NULL!. Exit Property.");
        return S_OK;
    }
    // Without tracks the drive isn't read at all, and the answer stays 0.
    if (s.trackCount == 0) {
        return S_OK;
    }
    core.LogText("Alloc memory");
    DiscIdRecord record;
    ComputeDiscId(s.cdHandle, record); // a failed read leaves the id 0
    value = record.discId;
    core.LogTextNumber("Disk Identifer is ", value);
    core.LogText("Free memory");
    core.LogText("GetCDID Property end.");
    core.LogBlank();
    return S_OK;
}

// Fills the title table from the entry's TTITLE lines. A long title may be spread over several
// lines of the same number, which join in order: "TTITLE0=Long " and "TTITLE0=name" give "Long
// name" in slot 0.
void StoreTrackTitles(ComponentCore& core, std::string_view entryText) {
    component::DiscInfo& info = core.state().discInfo;
    // Lines are appended to their slot, so without this clearing the new titles would be added to
    // those of the previous disc.
    for (auto& title : info.trackTitles) {
        title.fill('\0');
    }
    int current = 0;
    std::string_view cursor = entryText;
    std::string line;
    // Each pass moves the cursor past a CR LF or to the end, so the loop finishes. Text after the
    // last CR LF is read as an empty line and adds no title.
    while (!cursor.empty()) {
        line.clear();
        ReadReplyLine(cursor, line, kTitleLineSize);
        if (line.starts_with("TTITLE")) {
            // One digit when "=" follows it, else two; read as atoi reads.
            const std::size_t digits = line.size() > 7 && line[7] == '=' ? 1 : 2;
            // "TTITLE3=Song" gives "3" with the title from position 8, "TTITLE12=Song" gives "12"
            // with the title from position 9. The prefix test guarantees six characters, so this
            // substr can't throw.
            const std::string number = line.substr(6, digits);
            const long track = std::strtol(number.c_str(), nullptr, 10);
            const std::size_t titleStart = 6 + digits + 1;
            // A number outside the table is dropped and current keeps the last valid track, which
            // the log lines below use as an index.
            if (track >= 0 && track < kTitleSlots) {
                current = static_cast<int>(track);
                auto& slot = info.trackTitles[static_cast<std::size_t>(current)];
                // A copy, because SetText writes into the same slot that TextOf views.
                std::string joined(TextOf(slot));
                // The line may end before the title starts, and substr would throw for a start
                // past the end.
                if (titleStart < line.size()) {
                    joined += std::string_view(line).substr(titleStart);
                }
                SetText(slot, std::string_view(joined).substr(0, kTitleCapacity));
            }
        }
        // Logged for every line of the entry, not just titles; until the first title line it shows
        // slot 0.
        core.LogTextNumber("Title = ", current);
        core.LogText(TextOf(info.trackTitles[static_cast<std::size_t>(current)]));
    }
}

// Looks the disc up and stores what was found. A disc that no source knows is a normal outcome,
// S_OK with VARIANT_FALSE; the error returns before the lookup leave result unset.
Hresult GetCDDBInfo(ComponentCore& core, std::int32_t source, std::int16_t& result) {
    if (auto refused = core.EnterMember(Entry("Get CDDB Info", EntryOrder::OpenResetLog))) {
        return *refused;
    }
    component::ComponentState& s = core.state();
    if (s.managerLoaded == 0) {
        return core.ReportError(component::ASPIDRIVER);
    }
    // Stricter than GetCdId, which answers 0 and S_OK when there is no handle.
    if (s.cdHandle == 0) {
        return core.ReportError(component::INVALIDOPERATION);
    }
    // cddbOnlineAttempt picks the source that Attempt asks: 1 means the server, any other value
    // cdplayer.ini. ALL and CDPLAYERINI start alike and differ only in the retry below.
    switch (source) {
    case component::ALL:
        s.cddbOnlineAttempt = 0;
        core.LogText("from any availabel");
        break;
    case component::ONLINEDATABASE:
        s.cddbOnlineAttempt = 1;
        core.LogText("from on-line database");
        break;
    case component::CDPLAYERINI:
        s.cddbOnlineAttempt = 0;
        core.LogText("from cdplayer.ini");
        break;
    // An unknown source searches cdplayer.ini only, because the retry is reserved for ALL.
    default:
        s.cddbOnlineAttempt = 0;
        core.LogText("from <default>");
        break;
    }

    std::array<CddbMatch, kMatchCount> matches;
    std::string entryText;
    while (!Attempt(core, matches, entryText)) {
        // After the switch to 1 this test fails, so a miss at the server ends the lookup instead
        // of asking again.
        if (source == component::ALL && s.cddbOnlineAttempt == 0) {
            s.cddbOnlineAttempt = 1; // cdplayer.ini didn't know the disc: ask the server
            continue;
        }
        // The old texts stay in discInfo; lowering the flag is what hides them from the info
        // getters.
        s.discInfo.cddbInfoValid = 0;
        result = automation::VARIANT_FALSE;
        return S_OK;
    }

    component::DiscInfo& info = s.discInfo;
    // Stays 0 until artist, album, genre and titles have all been replaced, so the flag never
    // vouches for a mix of two discs.
    info.cddbInfoValid = 0;
    // Artist and album come from the match (the match line or the file),
    // not from the entry's DTITLE.
    SetText(info.albumArtist, matches[0].artist);
    SetText(info.albumTitle, matches[0].title);
    SetText(info.albumGenre, matches[0].genre);
    StoreTrackTitles(core, entryText);
    info.cddbInfoValid = 1;
    result = automation::VARIANT_TRUE;
    return S_OK;
}

Hresult GetCddbTimeOut(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(Entry("GetCDDBTimeOut Property", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    value = core.state().cddbTimeOut;
    core.LogTextNumber("CDDB TimeOut is:", value);
    core.LogText("GetCDDBTimeOut Property end.");
    core.LogBlank();
    return S_OK;
}

Hresult PutCddbTimeOut(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember({.line = "PutCDDBTimeOut Property. Parameter: ",
                                         .number = value,
                                         .order = EntryOrder::LogOpenReset})) {
        return *refused;
    }
    // 0 is allowed: an exchange with the server then runs under its default deadline.
    if (value < 0) {
        return core.ReportError(component::INVALIDPARAM);
    }
    // Kept in the state only. Attempt passes it along with each query, so a new value counts from
    // the next attempt on.
    core.state().cddbTimeOut = value;
    core.LogTextNumber("New CDDB TimeOut is:", value);
    core.LogText("PutCDDBTimeOut Property end.");
    return S_OK;
}

// Answers the component's own copy, so an address that was too long comes back as the put cut it.
Hresult GetCddbServerAddress(ComponentCore& core, std::string& text) {
    if (auto refused = core.EnterMember(Entry("GetCDDBServerAdress Property...", EntryOrder::LogResetOpen))) {
        return *refused;
    }
    text = std::string(TextOf(core.state().cddbServerAddress));
    return S_OK;
}

Hresult PutCddbServerAddress(ComponentCore& core, std::string_view text) {
    if (auto refused =
            core.EnterMember(Entry("PutCDDBServerAddress Property...", EntryOrder::LogResetOpen))) {
        return *refused;
    }
    component::ComponentState& s = core.state();
    SetText(s.cddbServerAddress, Stored(text));
    // Hands over the text as stored, not as received, so the client's setting and the getter's
    // answer are cut alike.
    SetCddbOption(kOptServerName, TextOf(s.cddbServerAddress), 0);
    core.LogText(TextOf(s.cddbServerAddress));
    return S_OK;
}

Hresult GetCddbAgentName(ComponentCore& core, std::string& text) {
    if (auto refused = core.EnterMember(Entry("GetCDDBAgentName Property...", EntryOrder::OpenResetLog))) {
        return *refused;
    }
    text = std::string(TextOf(core.state().cddbAgentName));
    core.LogText(text);
    return S_OK;
}

Hresult PutCddbAgentName(ComponentCore& core, std::string_view text) {
    // This put leaves lastError as it was.
    if (auto refused = core.EnterMember(Entry("PutCDDBAgentName Property...", EntryOrder::LogOpen))) {
        return *refused;
    }
    component::ComponentState& s = core.state();
    SetText(s.cddbAgentName, Stored(text));
    // Taken from the state after the cut, as with the server address.
    SetCddbOption(kOptClientName, TextOf(s.cddbAgentName), 0);
    core.LogText(TextOf(s.cddbAgentName));
    return S_OK;
}

Hresult GetCddbServerHTTPPort(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(Entry("GetCDDBServerHTTPPort Property", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    value = core.state().cddbHttpPort;
    core.LogTextNumber("CDDB HTTP Port is:", value);
    return S_OK;
}

Hresult PutCddbServerHTTPPort(ComponentCore& core, std::int32_t value) {
    if (auto refused =
            core.EnterMember(Entry("PutCDDBServerHTTPPort Property...", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    // The port travels as the number argument with no text, the reverse of the text settings,
    // which pass their text and 0.
    SetCddbOption(kOptServerPort, std::nullopt, value);
    core.state().cddbHttpPort = value;
    core.LogTextNumber("New CDDB HTTP Port is:", value);
    return S_OK;
}

Hresult GetCddbUserEMail(ComponentCore& core, std::string& text) {
    if (auto refused = core.EnterMember(Entry("GetCDDBUserEMail Property", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    text = std::string(TextOf(core.state().cddbUserEmail));
    core.LogText(text);
    return S_OK;
}

Hresult PutCddbUserEMail(ComponentCore& core, std::string_view text) {
    if (auto refused = core.EnterMember(Entry("PutCDDBUserEMail Property", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    component::ComponentState& s = core.state();
    SetText(s.cddbUserEmail, Stored(text));
    // Reads the address back from the state, so this must follow SetText or the previous one would
    // be handed over.
    SetCddbOption(kOptUserEmail, TextOf(s.cddbUserEmail), 0);
    core.LogText(TextOf(s.cddbUserEmail));
    return S_OK;
}

Hresult GetCddbCGIScript(ComponentCore& core, std::string& text) {
    if (auto refused = core.EnterMember(Entry("GetCDDBCGIScript Property", EntryOrder::OpenResetLog))) {
        return *refused;
    }
    text = std::string(TextOf(core.state().cddbCgiScript));
    core.LogText(text);
    return S_OK;
}

Hresult PutCddbCGIScript(ComponentCore& core, std::string_view text) {
    if (auto refused = core.EnterMember(Entry("PutCDDBCGIScript Property", EntryOrder::LogOpenReset))) {
        return *refused;
    }
    component::ComponentState& s = core.state();
    SetText(s.cddbCgiScript, Stored(text));
    // Depends on the SetText before it in the same way as the other text settings.
    SetCddbOption(kOptCgiScript, TextOf(s.cddbCgiScript), 0);
    core.LogText(TextOf(s.cddbCgiScript));
    return S_OK;
}

// The three album getters differ only in the field their lambda selects; the guard, the validity
// test and the copy happen in GetInfoText.
Hresult GetCddbInfoArtist(ComponentCore& core, std::string& text) {
    return GetInfoText(
        core, "GetCDDBInfoArtist Property",
        [](const component::ComponentState& s) { return TextOf(s.discInfo.albumArtist); }, text);
}

Hresult GetCddbInfoAlbum(ComponentCore& core, std::string& text) {
    return GetInfoText(
        core, "GetCDDBInfoAlbum Property",
        [](const component::ComponentState& s) { return TextOf(s.discInfo.albumTitle); }, text);
}

Hresult GetCddbInfoGenre(ComponentCore& core, std::string& text) {
    return GetInfoText(
        core, "GetCDDBInfoGenre Property",
        [](const component::ComponentState& s) { return TextOf(s.discInfo.albumGenre); }, text);
}

// Answers the title of the track that trackIndex names, counted from 0 like the TTITLE numbers, so
// the text changes with the selected track without a new lookup.
Hresult GetCddbInfoTitle(ComponentCore& core, std::string& text) {
    return GetInfoText(
        core, "GetCDDBInfoTitle Property",
        [](const component::ComponentState& s) {
            // trackIndex comes from trackNum; outside the table no title exists.
            if (s.trackIndex < 0 || s.trackIndex >= kTitleSlots) {
                // The lambda's return type is deduced, so both returns must have the same type; a
                // plain "" here wouldn't compile.
                return std::string_view{};
            }
            return TextOf(s.discInfo.trackTitles[static_cast<std::size_t>(s.trackIndex)]);
        },
        text);
}

} // namespace kv::metadata
