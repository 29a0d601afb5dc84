/*
 * Runs one parsed command and turns its outcome into the program's exit status. RunCommand goes
 * through Dispatch to a handler. A handler here that needs a drive opens its own HostSession
 * first, by StartSession, or by StartOnDisc when it reads a disc, and returns at once on a
 * non-zero status. It then works through the IVantaro2 component, which answers for the drive and
 * track selected last, so each put_driveNum or put_trackNum has to precede the reads that depend
 * on it. Results go to stdout, as text or as one JSON document, and problems to stderr. A cancel
 * signal overrides the status the handler returned.
 */
#include "tools/vantaro/host/commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "automation/bstr.h"
#include "platform/cd_sector.h"
#include "platform/platform.h"
#include "tools/vantaro/host/analyze_command.h"
#include "tools/vantaro/host/device_errors.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/disc_structure.h"
#include "tools/vantaro/host/drive_devices.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/json_failure.h"
#include "tools/vantaro/host/offset_find_command.h"
#include "tools/vantaro/host/rip_command.h"
#include "tools/vantaro/host/run_log.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/host/toc_reader.h"
#include "tools/vantaro/host/verify_log_command.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/progress.h"

namespace kv::tools {
using namespace kv::automation;
using component::IVantaro2;

namespace {

// One row of the drives table: the fields as the drive and the system give
// them, each in a column of its own (a product name may hold blanks).
std::vector<std::string> DriveRow(IVantaro2& v, LONG number) {
    // Selects the drive that the letter below is read from, so it has to come first. The selection
    // outlives the call: after the table is built, the component stands on the last drive listed.
    v.put_driveNum(number);
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const DriveIdentity identity = IdentifyDrive(letter.empty() ? char{0} : letter[0]);
    std::string address = "-";
    // Without a letter, or without a device behind it, the address stays "-". Otherwise it is
    // port:target:lun, so port 2, target 0, lun 0 gives "2:0:0".
    if (const auto drive = letter.empty() ? nullptr : platform::Current().devices->DriveAt(letter[0])) {
        const platform::ScsiAddress scsi = drive->Address();
        address = std::to_string(scsi.portNumber) + ":" + std::to_string(scsi.targetId) + ":" +
                  std::to_string(scsi.lun);
    }
    // The order here is a contract: the heading row in Drives and the row[1] to row[6] of
    // DrivesJson follow it by position, so a new column has to change all three.
    return {std::to_string(number),
            VisibleText(letter),
            VisibleText(identity.device),
            VisibleText(identity.vendor),
            VisibleText(identity.product),
            VisibleText(identity.revision),
            address};
}

// {"drives": [{"number", "letter", "device", "vendor", "product", "revision",
// "address"}]} from the table's rows, its heading left out; the texts as
// the table shows them (a control of a drive's answer as \x1B).
nlohmann::json DrivesJson(const std::vector<std::vector<std::string>>& rows) {
    nlohmann::json drives = nlohmann::json::array();
    // Row 0 is the heading. Drives appends its rows from number 1 upwards without gaps, so the
    // index of a row is also its drive number, given here as a number and not as the text in
    // row[0].
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        drives.push_back({{"number", static_cast<int>(i)},
                          {"letter", row[1]},
                          {"device", row[2]},
                          {"vendor", row[3]},
                          {"product", row[4]},
                          {"revision", row[5]},
                          {"address", row[6]}});
    }
    return {{"drives", drives}};
}

// Works in two passes, since a column's width is known only after its longest cell was seen. It
// needs at least one row, and no row may have more cells than the first, whose size sets the
// number of widths.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Two blanks part the columns: in one whose longest cell is "product" (7), a cell
                // of 4 characters gets 7 - 4 + 2 = 5 blanks. The last column gets none, so lines
                // do not end in padding.
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        std::printf("%s\n", line.c_str());
    }
}

int Drives(const Options& options) {
    HostSession session;
    if (const int status = StartSession(session, options); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    LONG count = 0;
    v.get_driveCount(&count);
    // With --json an empty machine takes the normal path instead: only the heading row exists, and
    // the document comes out with an empty "drives" array.
    if (count == 0 && !options.json) {
        std::printf("no CD drive found\n");
        for (const auto& problem : UnopenableDevices()) {
            std::fprintf(stderr, "vantaro: %s\n", problem.c_str());
        }
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {
        {"#", "letter", "device", "vendor", "product", "revision", "address"}};
    for (LONG number = 1; number <= count; ++number) {
        rows.push_back(DriveRow(v, number));
    }
    if (options.json) {
        PrintDocument(DrivesJson(rows));
    } else {
        PrintTable(rows);
    }
    // Devices that cannot be opened are named even when other drives were found, and do not change
    // the exit status.
    for (const auto& problem : UnopenableDevices()) {
        std::fprintf(stderr, "vantaro: %s\n", problem.c_str());
    }
    return 0;
}

const char* DiscTypeName(component::CDDiskType type) {
    switch (type) {
    case component::REDBOOK:
        return "audio CD (Red Book)";
    case component::YELLOWBOOK:
        return "data CD (Yellow Book)";
    case component::ORANGEBOOK:
        return "recordable (Orange Book)";
    case component::GREENBOOK:
        return "CD-i (Green Book)";
    case component::BLUEBOOK:
        return "enhanced CD (Blue Book)";
    default:
        return "unrecognised";
    }
}

// One line for each INDEX 00, INDEX 02 and later, and ISRC, under the table.
void PrintIndexes(const rip::RipToc& toc) {
    // INDEX 01 is the track's start and already in the table, so the list in track.indexes begins
    // at INDEX 02, hence i + 2. A track starting at LBA 15000 with INDEX 00 at 14850 has a pregap
    // of 150 sectors.
    for (const rip::RipTrack& track : toc.tracks) {
        if (track.pregapStart) {
            std::printf("track %02d: INDEX 00 at LBA %d (pregap %d sectors)\n", track.number,
                        *track.pregapStart, track.start - *track.pregapStart);
        }
        for (std::size_t i = 0; i < track.indexes.size(); ++i) {
            std::printf("track %02d: INDEX %02zu at LBA %d\n", track.number, i + 2, track.indexes[i]);
        }
        if (!track.isrc.empty()) {
            std::printf("track %02d: ISRC %s\n", track.number, track.isrc.c_str());
        }
    }
    if (!toc.mcn.empty()) {
        std::printf("catalogue number (MCN): %s\n", toc.mcn.c_str());
    }
}

// The JSON form returns early with the gathered facts. The text form reads the table of contents
// with its indexes itself and then asks the component for the length of each audio track.
int Toc(const Options& options) {
    HostSession session;
    // A disc without audio has no CDDB disc id (it would show 00000000).
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    if (options.json) {
        const DiscFacts facts = GatherDiscFacts(v, false);
        nlohmann::json document = rip::TocJson(facts.toc);
        document["ids"] = rip::IdsJson(facts.ids);
        PrintDocument(document);
        return 0;
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    std::vector<std::string> structureErrors;
    const auto toc = ReadDiscTocWithIndexes(letter.empty() ? 0 : letter[0], structureErrors);
    // Structure errors are reported but do not end the command; the table follows with whatever
    // was read.
    PrintStructureErrors(structureErrors);
    LONG audioCount = 0;
    v.get_trackCount(&audioCount);
    std::printf("  #  track     start     length     samples  type\n");
    // Counts audio tracks alone, because that is how the component numbers them. On a disc with a
    // data track 1 and audio tracks 2 and 3, the first column shows "-", 1 and 2, and track 3 is
    // selected as 2.
    LONG ordinal = 0;
    for (const auto& track : toc.tracks) {
        std::string ordinalText = "  -";
        // The length from the table of contents stands for data tracks, and for an audio track
        // whenever the component does not know it or one of its calls fails.
        std::int64_t sectors = track.length;
        if (track.audio) {
            char text[16];
            std::snprintf(text, sizeof text, "%3d", static_cast<int>(++ordinal));
            ordinalText = text;
            // The component's length of an audio track is the one it rips:
            // it leaves out the gap before a second session's data track.
            LONG samples = 0;
            if (ordinal <= audioCount && Succeeded(v.put_trackNum(ordinal)) &&
                Succeeded(v.get_trackSamples(&samples))) {
                // The component counts samples, the table sectors: at the CD's 588 samples a
                // sector, 2646000 samples are 4500 sectors, one minute of audio.
                sectors = samples / platform::kSamplesPerSector;
            }
        }
        std::printf("%s  %5d  %8d  %s  %10lld  %s\n", ordinalText.c_str(), track.number, track.start,
                    FormatSectors(sectors).c_str(),
                    static_cast<long long>(sectors) * platform::kSamplesPerSector,
                    track.audio ? "audio" : "data");
    }
    if (toc.tracks.empty()) {
        // No table of our own: list what the component knows.
        for (LONG t = 1; t <= audioCount; ++t) {
            LONG samples = 0;
            // Here t is the component's own track number, and neither the disc's track number nor
            // the start is known, so both columns show "-".
            v.put_trackNum(t);
            v.get_trackSamples(&samples);
            std::printf("%3d      -         -  %s  %10d  audio\n", t,
                        FormatSectors(samples / platform::kSamplesPerSector).c_str(), samples);
        }
    }
    PrintIndexes(toc);
    // Preset so that a failing get_cdType still prints "unrecognised".
    component::CDDiskType type = component::UNRECOGNIZED;
    v.get_cdType(&type);
    LONG id = 0;
    v.get_cdID(&id);
    std::printf("disc type: %s\n", DiscTypeName(type));
    // A CDDB id fills 32 bits and may be negative as a LONG; the cast prints it as plain hex.
    // Leading zeros are kept, so b0c910d shows as 0b0c910d.
    std::printf("CDDB disc id: %08x\n", static_cast<unsigned>(id));
    return 0;
}

int Id(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    LONG id = 0;
    // Checked ahead of both forms of output, so that --json too ends with kExitLost when the id
    // cannot be computed. The document's ids are then gathered anew; this value is used by the
    // text form alone.
    if (!Check(session.vantaro().get_cdID(&id), "computing the disc id")) {
        return kExitLost;
    }
    if (options.json) {
        PrintDocument(rip::IdsJson(GatherDiscFacts(session.vantaro(), false).ids));
        return 0;
    }
    std::printf("%08x\n", static_cast<unsigned>(id));
    return 0;
}

int Eject(const Options& options) {
    HostSession session;
    if (const int status = StartSession(session, options); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    // An empty drive opens its tray all the same.
    v.put_driveNum(session.driveNumber());
    // The results of selecting and refreshing are not looked at; the exit status rests on Eject
    // alone.
    v.RefreshCD();
    return Check(v.Eject(), "ejecting") ? 0 : kExitLost;
}

int Cddb(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    // Has to run before anything reads texts: the facts, the artist, album and genre, and the
    // track titles below are all taken from the component after the lookup.
    const bool found = LookUpDisc(v, options);
    if (CancelRequested()) {
        return kExitCancelled; // the lookup said why; no document of a lookup cut short
    }
    if (options.json) {
        // Without texts the document still comes, with empty texts; the
        // exit status tells.
        const DiscFacts facts = GatherDiscFacts(v, found);
        PrintDocument(rip::CddbJson(facts.texts, facts.ids.cddb));
        return found ? 0 : kExitLost;
    }
    if (!found) {
        std::printf("no disc texts found\n");
        return kExitLost;
    }
    std::printf("artist: %s\n", VisibleText(GetText(v, &IVantaro2::get_cddbInfoArtist)).c_str());
    std::printf("album:  %s\n", VisibleText(GetText(v, &IVantaro2::get_cddbInfoAlbum)).c_str());
    std::printf("genre:  %s\n", VisibleText(GetText(v, &IVantaro2::get_cddbInfoGenre)).c_str());
    LONG count = 0;
    v.get_trackCount(&count);
    for (LONG t = 1; t <= count; ++t) {
        std::printf("%2d  %s\n", t, VisibleText(TrackTitle(v, true, t)).c_str());
    }
    return 0;
}

// Opens no session, so it works without a drive or a disc.
int Log(const Options& options) {
    if (!WriteLogLevel(options.logLevel)) {
        std::fprintf(stderr, "vantaro: cannot write the log level\n");
        return kExitLost;
    }
    // The pattern goes to %s through data(), so it has to stay a NUL-terminated text.
    std::printf("log level: %s (each run logs to its own file, %s/%s; the last %zu are kept)\n",
                options.logLevel.c_str(), StateDirectory().c_str(), kRunLogPattern.data(), kKeptRunLogs);
    return 0;
}

} // namespace

namespace {

// The commands that print a --json document: their name, else empty.
std::string_view JsonCommandName(const Options& options) {
    if (!options.json) {
        return {};
    }
    switch (options.command) {
    case Command::Drives:
        return "drives";
    case Command::Toc:
        return "toc";
    case Command::Id:
        return "id";
    case Command::Cddb:
        return "cddb";
    case Command::Rip:
        return "rip";
    case Command::OffsetFind:
        return "offset find";
    case Command::Analyze:
        return "analyze";
    // Eject, log and verify-log end here, and --json then changes nothing in RunCommand for them.
    // A new command with a document needs a case above, or its failures give no failure document.
    default:
        return {};
    }
}

int Dispatch(const Options& options) {
    // There is no default label, so a compiler that checks enum switches can point out a Command
    // without a case. A value outside the enum falls through to kExitUsage.
    switch (options.command) {
    case Command::Drives:
        return Drives(options);
    case Command::Toc:
        return Toc(options);
    case Command::Rip:
        return Rip(options);
    case Command::Cddb:
        return Cddb(options);
    case Command::Id:
        return Id(options);
    case Command::Eject:
        return Eject(options);
    case Command::Log:
        return Log(options);
    case Command::VerifyLog:
        return VerifyLogFile(options.logFile);
    case Command::OffsetFind:
        return OffsetFind(options);
    case Command::Analyze:
        return Analyze(options);
    }
    return kExitUsage;
}

} // namespace

// The watch on error lines has to start before Dispatch, or lines written while the session starts
// would be missed. The failure document comes last and gets the final status, so a cancelled run
// is passed on as cancelled and not as the handler's own result.
int RunCommand(const Options& options) {
    const std::string_view documentCommand = JsonCommandName(options);
    if (!documentCommand.empty()) {
        WatchErrorLines();
    }
    const int dispatched = Dispatch(options);
    // A command a signal cut short (a lookup cancelled looks like "not
    // found" to it) ends as cancelled, whatever it made of the cut.
    const int status = CancelRequested() ? CancelledStatus() : dispatched;
    if (!documentCommand.empty()) {
        PrintFailureDocument(documentCommand, status);
    }
    return status;
}

} // namespace kv::tools
