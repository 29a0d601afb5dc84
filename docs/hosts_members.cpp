// Writes the member tables of docs/hosts.md from the component's type
// library description, so the host documentation follows the interface.
//   hosts_members FILE           exit 1 when FILE's generated part is stale
//   hosts_members --write FILE   rewrites that part
// Every member and event needs a line in kPurposes below, and every line
// there a member: the tool refuses to run otherwise.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/type_library.h"

namespace {

using namespace kv::automation;

struct Purpose {
    const char* group;
    const char* text;
};

// What each member is for, grouped; the groups print in this order.
const char* const kGroups[] = {"Driver",           "Drives",        "Disc", "Tracks", "Streaming",
                               "Grabbing to file", "Grab settings", "CDDB", "Status"};
const std::map<std::string, Purpose> kPurposes = {
    {"DriverOpen",
     {"Driver", "opens the driver: loads the SCSI manager, finds the drives, starts the media monitor"}},
    {"DriverClose", {"Driver", "closes the driver and stops the media monitor"}},
    {"driveCount", {"Drives", "number of drives found"}},
    {"driveNum", {"Drives", "current drive, 1-based; a number outside 1..driveCount is clamped (below 1: drive 1, above: the last drive)"}},
    {"driveName", {"Drives", "vendor, product and revision of the current drive, with its address"}},
    {"driveLetter", {"Drives", "drive letter of the current drive (\"D:\\\"...)"}},
    {"driveReadType", {"Drives", "read command used for audio (CDRT_ANY: detected)"}},
    {"driveSpeed", {"Drives", "read speed as a factor of 176 kB/s"}},
    {"driveSpinUpTime", {"Drives", "spin-up time before a grab (ms)"}},
    {"driveLockCDTrayDuringGrab", {"Drives", "lock the tray while a grab runs"}},
    {"Eject", {"Drives", "ejects the disc of the current drive"}},
    {"RefreshCD",
     {"Disc",
      "re-reads the disc in the current drive and rebuilds the track table; clears a pending media change"}},
    {"cdType", {"Disc", "kind of disc (REDBOOK for audio, ...)"}},
    {"cdID", {"Disc", "CDDB disc identifier"}},
    {"trackNum", {"Tracks", "current track, 1-based"}},
    {"trackCount", {"Tracks", "number of tracks on the disc (data tracks too)"}},
    {"trackDuration", {"Tracks", "duration of the current track (ms)"}},
    {"trackSamples", {"Tracks", "stereo samples in the current track (588 a sector)"}},
    {"OpenTrack",
     {"Streaming",
      "opens a track for ReadTrack/SeekTrack; INVALIDPARAM for a track that is not on the disc"}},
    {"ReadTrack",
     {"Streaming", "the next samples of the open track, interleaved left/right; fires EndReadTrack"}},
    {"SeekTrack",
     {"Streaming", "moves the read position (whole sectors); returns the new position in samples"}},
    {"CloseTrack", {"Streaming", "closes the open track"}},
    {"GrabTrackToWav",
     {"Grabbing to file", "grabs the current track into fileName.wav; fires GrabBlock and GrabRetry"}},
    {"GrabTrackToRaw",
     {"Grabbing to file", "grabs the current track into a raw PCM file; fires GrabBlock and GrabRetry"}},
    {"CancelGrab",
     {"Grabbing to file", "stops a running grab (from an event handler); the file stays valid"}},
    {"GrabModePreset", {"Grab settings", "grab-mode preset, from PLAY (fastest) to PARANOID (most careful)"}},
    {"grabOnErrorAction", {"Grab settings", "what a grab does with an unreadable block"}},
    {"grabOnErrorRetries", {"Grab settings", "retries per unreadable block"}},
    {"grabUseExternalASPI", {"Grab settings", "use the external ASPI library module (WNASPI32)"}},
    {"grabSafeMode", {"Grab settings", "rest the drive between stretches of grabbing"}},
    {"SetSafeModeParams", {"Grab settings", "safe-mode grab and cool-down times (ms)"}},
    {"sfmdGrabTime", {"Grab settings", "safe-mode grab time (ms)"}},
    {"sfmdCoolDownTime", {"Grab settings", "safe-mode cool-down time (ms)"}},
    {"GetCDDBInfo",
     {"CDDB",
      "looks up the disc texts (online, cdplayer.ini or both); true when found; fires CDDBQueryStatus"}},
    {"cddbTimeOut", {"CDDB", "time-out of a CDDB query"}},
    {"cddbServerAddress", {"CDDB", "CDDB server host"}},
    {"cddbServerHTTPPort", {"CDDB", "CDDB server port"}},
    {"cddbCGIScript", {"CDDB", "path of the server's CGI script"}},
    {"cddbAgentName", {"CDDB", "client name sent to the server"}},
    {"cddbUserEMail", {"CDDB", "e-mail address sent to the server"}},
    {"cddbInfoArtist", {"CDDB", "album artist of the last lookup"}},
    {"cddbInfoAlbum", {"CDDB", "album title of the last lookup"}},
    {"cddbInfoGenre", {"CDDB", "genre of the last lookup"}},
    {"cddbInfoTitle", {"CDDB", "title of the current track from the last lookup"}},
    {"Status", {"Status", "1 while a track is open or a grab runs, else 0"}},
    {"LastErrorNum", {"Status", "ErrorConstants code of the last member (NOERRORS after a success)"}},
    // Events.
    {"GrabBlock", {"Events", "a grab to file progresses; Percent runs from 1 to 100"}},
    {"EndReadTrack", {"Events", "a ReadTrack ends; Result 1 when it met frames it could not read, else 0"}},
    {"CDDBQueryStatus",
     {"Events", "GetCDDBInfo sends its query (QUERY) and reads the answer (PROCESSANSWER)"}},
    {"GrabRetry", {"Events", "a block is read again"}},
    {"MediaChange",
     {"Events", "the media monitor saw a disc leave or arrive; members answer BUSY until RefreshCD"}},
};

const char* kBegin = "<!-- generated by docs/hosts_members from the type library: do not edit by hand -->";
const char* kEnd = "<!-- end of the generated part -->";

std::string TypeName(const ParamDesc& p) {
    if (!p.typeName.empty())
        return std::string(p.typeName);
    switch (p.type) {
    case VT_I2:
        return "short";
    case VT_I4:
        return "long";
    case VT_R8:
        return "double";
    case VT_BSTR:
        return "BSTR";
    case VT_BOOL:
        return "VARIANT_BOOL";
    case VT_VARIANT:
        return "VARIANT";
    case VT_DISPATCH:
        return "IDispatch";
    default:
        if (p.type == (VT_ARRAY | VT_I2))
            return "array of short";
        return "type " + std::to_string(p.type);
    }
}

std::string DefaultText(const ParamDesc& p, const LibraryDesc& library) {
    const auto& d = p.defaultValue;
    if (d.vt == VT_I4) {
        for (const auto& e : library.enums)
            if (e.name == p.typeName)
                for (const auto& item : e.items)
                    if (item.value == d.integer)
                        return std::string(item.name);
        return std::to_string(d.integer);
    }
    if (d.vt == VT_BSTR) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
        // literal + temporary string.
        std::string quoted = "\"";
        quoted.append(d.text.begin(), d.text.end());
        quoted += '"';
        return quoted;
    }
    return std::to_string(d.real);
}

// "trackNum long" / "[Origin FileSeekConstants = BEGIN_POS]" ... "→ long"
std::string Signature(const MemberDesc& m, const LibraryDesc& library) {
    std::string in;
    std::string result;
    for (const auto& p : m.params) {
        if (p.flags & PARAMFLAG_FRETVAL) {
            result = TypeName(p);
            continue;
        }
        std::string one = p.flags & PARAMFLAG_FOPT ? "[`" : "`";
        one += p.name;
        one += "` ";
        one += TypeName(p);
        if (p.flags & PARAMFLAG_FOPT) {
            if (p.flags & PARAMFLAG_FHASDEFAULT)
                one += " = " + DefaultText(p, library);
            one += "]";
        }
        in += (in.empty() ? "" : ", ") + one;
    }
    if (in.empty())
        in = "none";
    return result.empty() ? in : in + " → " + result;
}

std::string Generate(std::string& problem) {
    const LibraryDesc& library = kv::component::Vantaro2Library();
    const InterfaceDesc& dual = kv::component::Vantaro2InterfaceDesc();
    const InterfaceDesc& events = kv::component::Vantaro2EventsDesc();
    std::set<std::string> seen;
    std::ostringstream out;
    out << kBegin << "\n\n";
    out << "Type library `" << library.name << "` " << library.majorVersion << "." << library.minorVersion
        << "; class `Vantaro2`, ProgIDs `KestVantaro2.Vantaro2` and `KestVantaro2.Vantaro2.2`; default "
           "interface `"
        << dual.name << "`, event interface `" << events.name << "`.\n";
    for (const char* group : kGroups) {
        out << "\n#### " << group << "\n\n| DISPID | member | kind | parameters → result | what it does |\n"
            << "|---|---|---|---|---|\n";
        for (std::size_t i = 0; i < dual.members.size(); ++i) {
            const MemberDesc& m = dual.members[i];
            const std::string name(m.name);
            auto purpose = kPurposes.find(name);
            if (purpose == kPurposes.end()) {
                problem = "no purpose for member " + name;
                return {};
            }
            if (std::strcmp(purpose->second.group, group) != 0 || !seen.insert(name).second)
                continue;
            std::string kind = "method";
            std::string signature = Signature(m, library);
            if (m.kind != MemberKind::Method) {
                bool get = false;
                bool put = false;
                for (const auto& other : dual.members) {
                    if (other.id == m.id) {
                        get = get || other.kind == MemberKind::PropertyGet;
                        put = put || other.kind == MemberKind::PropertyPut;
                        if (other.kind == MemberKind::PropertyGet)
                            signature = TypeName(other.params.back());
                    }
                }
                kind = get && put ? "get, put" : get ? "get" : "put";
            }
            out << "| " << m.id << " | `" << name << "` | " << kind << " | " << signature << " | "
                << purpose->second.text << " |\n";
        }
    }
    out << "\n#### Events (`" << events.name
        << "`)\n\n| DISPID | event | arguments | fires when |\n|---|---|---|---|\n";
    for (const auto& m : events.members) {
        const std::string name(m.name);
        auto purpose = kPurposes.find(name);
        if (purpose == kPurposes.end()) {
            problem = "no purpose for event " + name;
            return {};
        }
        seen.insert(name);
        out << "| " << m.id << " | `" << name << "` | " << Signature(m, library) << " | "
            << purpose->second.text << " |\n";
    }
    out << "\n#### Enumerations\n\n";
    for (const auto& e : library.enums) {
        out << "- `" << e.name << "`:";
        const char* separator = " ";
        for (const auto& item : e.items) {
            out << separator << "`" << item.name << "` = " << item.value;
            separator = ", ";
        }
        out << "\n";
    }
    for (const auto& [name, purpose] : kPurposes) {
        if (!seen.count(name)) {
            problem = "purpose for " + name + ", which the type library does not have";
            return {};
        }
    }
    out << "\n" << kEnd << "\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 2 && !write) {
        std::fprintf(stderr, "usage: hosts_members [--write] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    std::string problem;
    const std::string generated = Generate(problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "hosts_members: %s\n", problem.c_str());
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto begin = text.find(kBegin);
    const auto end = text.find(kEnd);
    if (!in || begin == std::string::npos || end == std::string::npos || end < begin) {
        std::fprintf(stderr, "hosts_members: %s lacks the markers of the generated part\n", path);
        return 2;
    }
    const auto endLine = text.find('\n', end);
    const std::string current =
        text.substr(begin, endLine == std::string::npos ? std::string::npos : endLine + 1 - begin);
    if (current == generated)
        return 0;
    if (!write) {
        std::fprintf(stderr, "hosts_members: the member tables of %s are stale; run `ninja docs_hosts`\n",
                     path);
        return 1;
    }
    text.replace(begin, current.size(), generated);
    std::ofstream(path, std::ios::binary) << text;
    return 0;
}
