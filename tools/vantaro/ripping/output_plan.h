// The rip's file plan: every name it will write (the tracks, the CUE sheet,
// the log, the cover image), worked out from the request and the disc's texts before the
// drive reads a sector, checked for clashes and for names already taken,
// and the folders made.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>; // device, inode

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// ".wav": the extension of the format's files.
std::string FileExtension(OutputFormat format);

// What the plan is made from.
struct PlanRequest {
    std::string output; // absolute: a folder, or one track's file (the image's, with image)
    std::vector<OutputFormat> formats{OutputFormat::Wav}; // --format's list, in its order
    bool image = false;                                   // the whole disc as one file of each format
    std::string nameTemplate;                             // empty: "NN - Title.EXT" (an image: "DISC.EXT")
    bool overwrite = false;
    DiscTexts texts;                 // the disc's, empty when no source knew it
    std::string coverExtension;      // "jpg": a cover file beside the tracks; empty: none
    std::vector<int> tracks;         // the component's numbers of the tracks ripped, in order
    std::vector<std::string> titles; // one per track ripped, in order
    bool hiddenTrack = false;        // plan track 00's file (the audio before track 1), when it has a folder
};

// Where the files go: a folder and each track's names in it, one per
// format (a relative path, UTF-8; a name template may put tracks in
// sub-folders), or the disc image's; and the disc's CUE sheets (one per
// format, naming that format's files: "DISC.cue", or "DISC.EXT.cue" when
// there are several), log and cover image beside the tracks.
struct OutputPlan {
    std::filesystem::path folder;
    std::vector<OutputFormat> formats;
    std::vector<std::vector<std::string>> names; // per requested track, one per format; none for an image
    std::vector<std::string> imageNames;         // an image: one per format
    std::vector<std::string> cueNames;           // one per format
    std::string logName;
    std::string coverName;                // empty without a cover file
    std::vector<std::string> hiddenNames; // track 00's files, one per format; none when not planned
    // The final names that held a file before the run, and which file: the
    // only ones --overwrite may replace (never a file this run or another
    // program wrote since).
    std::map<std::string, FileIdentity> replaceable;
    bool MayReplace(const std::string& name, bool overwrite) const;
};

enum class PlanVerdict {
    Ready,
    Refused, // a usage error: names that clash or are unusable, an input of the rip
    Taken,   // a name holds a file not to be replaced (a loss of the run)
};

// The planning step; a refusal is told on stderr with the path and why.
// inputs: the files the rip reads, which no output may replace.
PlanVerdict PlanRip(const PlanRequest& request, const std::map<FileIdentity, std::filesystem::path>& inputs,
                    OutputPlan& plan);

} // namespace kv::tools::rip
