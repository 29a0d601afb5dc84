#include "tools/vantaro/ripping/output_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/hidden_track.h"
#include "tools/vantaro/ripping/name_template.h"
#include "tools/vantaro/ripping/progress.h"
#include "tools/vantaro/ripping/track_file.h"

namespace kv::tools::rip {
namespace fs = std::filesystem;

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

bool OutputPlan::MayReplace(const std::string& name, bool overwrite) const {
    const auto found = replaceable.find(name);
    return overwrite && found != replaceable.end() && IdentityOf(folder / name) == found->second;
}

std::string FileExtension(OutputFormat format) {
    return "." + std::string(Extension(format));
}

namespace {

// "DISC.cue", or "DISC.flac.cue" for each format when there are several:
// each sheet names the files of its format.
std::vector<std::string> CueNamesOf(const std::string& base, const std::vector<OutputFormat>& formats) {
    std::vector<std::string> names;
    for (const OutputFormat format : formats) {
        names.push_back(base + (formats.size() > 1 ? FileExtension(format) : std::string()) + ".cue");
    }
    return names;
}

bool HasFormat(const std::vector<OutputFormat>& formats, const std::string& extension) {
    return std::any_of(formats.begin(), formats.end(),
                       [&](OutputFormat f) { return FileExtension(f) == extension; });
}

// How --output is taken: a folder when it ends in '/' or names one; a file
// when it ends in an extension of the formats (one track, or the image), the
// other formats' files taking its stem; any other name is a folder, made
// when missing. A file's CUE sheets and log take its name.
bool ResolveOutput(const PlanRequest& request, OutputPlan& plan, std::string& error) {
    const fs::path output = request.output; // already absolute
    std::error_code ec;
    const std::string given = output.extension().string();
    const auto formats = rip::OutputFormats();
    const bool audioName = std::any_of(formats.begin(), formats.end(), [&](const rip::OutputFormatInfo& f) {
        return given == "." + std::string(f.name);
    });
    if (request.output.ends_with('/') || fs::is_directory(output, ec) || !audioName) {
        plan.folder = output;
        return true;
    }
    if (!HasFormat(request.formats, given)) {
        error = "--output " + request.output + " names a " + given.substr(1) + " file, but --format is " +
                FormatListText(request.formats);
        return false;
    }
    if (!request.image && request.titles.size() != 1) {
        error = request.output + " is a file name, but " + std::to_string(request.titles.size()) +
                " tracks are to be ripped; give a folder";
        return false;
    }
    plan.folder = output.parent_path();
    const std::string stem = output.stem().string();
    std::vector<std::string> files;
    for (const OutputFormat format : request.formats) {
        files.push_back(stem + FileExtension(format));
    }
    if (request.image) {
        plan.imageNames = files;
    } else {
        plan.names.push_back(files);
    }
    plan.cueNames = CueNamesOf(stem, request.formats);
    plan.logName = stem + ".log";
    return true;
}

// The disc's files are named from its texts like the tracks.
std::string DiscBase(const DiscTexts& texts) {
    const std::string base = SafeFileComponent(
        texts.artist.empty() || texts.album.empty() ? texts.album : texts.artist + " - " + texts.album);
    return base.empty() ? "disc" : base;
}

// One spelling of each name, so the plan's checks and the commit agree.
std::string Normal(const std::string& name) {
    return fs::path(name).lexically_normal().string();
}

// A track's name in one format: the template's, else "NN - Title.EXT" (or
// "trackNN.EXT"); track 00, the hidden track, is "track00.EXT" unless a
// template names it.
std::optional<std::string> TrackName(const PlanRequest& request, int track, const std::string& title,
                                     OutputFormat format, std::string& error) {
    if (request.nameTemplate.empty()) {
        return Normal(TrackFileBase(track, track == 0 ? std::string() : title) + FileExtension(format));
    }
    const NameFields fields = TrackNameFields(request.texts, title, track, std::string(Extension(format)));
    std::string why;
    const auto expanded = ExpandNameTemplate(request.nameTemplate, fields, &why);
    if (!expanded) {
        error = "--name-template: " + why;
        return std::nullopt;
    }
    return Normal(*expanded);
}

// The image's name in one format: the template with the disc's fields
// only (an image is no one track: a template that names a track is
// refused), or "DISC.EXT".
std::optional<std::string> ImageName(const PlanRequest& request, OutputFormat format, std::string& error) {
    if (request.nameTemplate.empty()) {
        return DiscBase(request.texts) + FileExtension(format);
    }
    const std::string extension(Extension(format));
    std::string why;
    const auto one =
        ExpandNameTemplate(request.nameTemplate, TrackNameFields(request.texts, "a", 1, extension), &why);
    const auto two =
        ExpandNameTemplate(request.nameTemplate, TrackNameFields(request.texts, "b", 2, extension), &why);
    if (!one || !two) {
        error = "--name-template: " + why;
        return std::nullopt;
    }
    if (*one != *two) {
        error = "--name-template: an image is the whole disc; {title}, {nn} and {n} name a track";
        return std::nullopt;
    }
    return Normal(*one);
}

// Every track's (or the image's) names, one per format.
bool PlanAudioNames(const PlanRequest& request, OutputPlan& plan, std::string& error) {
    if (request.image) {
        for (const OutputFormat format : request.formats) {
            const auto name = ImageName(request, format, error);
            if (!name) {
                return false;
            }
            plan.imageNames.push_back(*name);
        }
        return true;
    }
    for (std::size_t i = 0; i < request.titles.size(); ++i) {
        const int track = i < request.tracks.size() ? request.tracks[i] : static_cast<int>(i) + 1;
        std::vector<std::string> files;
        for (const OutputFormat format : request.formats) {
            const auto name = TrackName(request, track, request.titles[i], format, error);
            if (!name) {
                return false;
            }
            files.push_back(*name);
        }
        plan.names.push_back(files);
    }
    // A single file's --output names one track; track 00 has no name there.
    if (request.hiddenTrack) {
        for (const OutputFormat format : request.formats) {
            const auto name = TrackName(request, 0, std::string(kHiddenTrackTitle), format, error);
            if (!name) {
                return false;
            }
            plan.hiddenNames.push_back(*name);
        }
    }
    return true;
}

// Works out every file name before the drive reads a sector; an error names
// the path and says why.
bool PlanOutput(const PlanRequest& request, OutputPlan& plan, std::string& error) {
    plan.formats = request.formats;
    if (!ResolveOutput(request, plan, error)) {
        return false;
    }
    const bool singleFile = !plan.names.empty() || !plan.imageNames.empty();
    if (!singleFile && !PlanAudioNames(request, plan, error)) {
        return false;
    }
    std::vector<std::string> audio = plan.imageNames;
    for (const auto& files : plan.names) {
        audio.insert(audio.end(), files.begin(), files.end());
    }
    audio.insert(audio.end(), plan.hiddenNames.begin(), plan.hiddenNames.end());
    for (const std::string& name : audio) {
        for (const auto& component : fs::path(name)) {
            if (!IsUsableFileName(component.string())) {
                error = (plan.folder / name).string() + ": not a usable file name (at most 255 bytes a part)";
                return false;
            }
        }
    }
    if (!singleFile) {
        const std::string base = DiscBase(request.texts);
        plan.cueNames = CueNamesOf(base, request.formats);
        plan.logName = base + ".log";
    }
    if (!request.coverExtension.empty()) {
        plan.coverName = "cover." + request.coverExtension;
    }
    return true;
}

// Every name the rip will write, with what it is for.
std::vector<std::pair<fs::path, std::string>> PlannedUses(const OutputPlan& plan,
                                                          const std::vector<int>& tracks) {
    const bool several = plan.formats.size() > 1;
    const auto ofFormat = [&](std::size_t f) {
        return f < plan.formats.size() ? std::string(Extension(plan.formats[f])) + " " : std::string();
    };
    std::vector<std::pair<fs::path, std::string>> uses;
    for (std::size_t i = 0; i < plan.names.size(); ++i) {
        const int track = i < tracks.size() ? tracks[i] : static_cast<int>(i) + 1;
        for (std::size_t f = 0; f < plan.names[i].size(); ++f) {
            uses.emplace_back(fs::path(plan.names[i][f]),
                              several ? "the " + ofFormat(f) + "file of " + TrackLabel(track)
                                      : TrackLabel(track));
        }
    }
    for (std::size_t f = 0; f < plan.hiddenNames.size(); ++f) {
        uses.emplace_back(fs::path(plan.hiddenNames[f]),
                          several ? "the " + ofFormat(f) + "file of track 00 (hidden track one audio)"
                                  : "track 00 (hidden track one audio)");
    }
    for (std::size_t f = 0; f < plan.imageNames.size(); ++f) {
        uses.emplace_back(fs::path(plan.imageNames[f]), "the " + ofFormat(f) + "image");
    }
    for (std::size_t f = 0; f < plan.cueNames.size(); ++f) {
        uses.emplace_back(fs::path(plan.cueNames[f]), "the " + (several ? ofFormat(f) : "") + "CUE sheet");
    }
    uses.emplace_back(fs::path(plan.logName), "the rip log");
    if (!plan.coverName.empty()) {
        uses.emplace_back(fs::path(plan.coverName), "the cover image");
    }
    return uses;
}

// Two uses of one name would leave only the last: refused, naming both.
// A name that another needs as its folder clashes too.
bool CheckPlanClashes(const OutputPlan& plan, const std::vector<int>& tracks, std::string& error) {
    std::map<fs::path, std::string> files;
    for (const auto& [path, use] : PlannedUses(plan, tracks)) {
        const auto [at, fresh] = files.emplace(path, use);
        if (!fresh) {
            const bool hidden = std::find(plan.hiddenNames.begin(), plan.hiddenNames.end(), path.string()) !=
                                plan.hiddenNames.end();
            error = (plan.folder / path).string() + " is planned twice: for " + at->second + " and for " +
                    use + "; give names that differ (--name-template, --output" +
                    (hidden ? ", or --htoa skip)" : ")");
            return false;
        }
    }
    for (const auto& [path, use] : files) {
        for (fs::path parent = path.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (const auto found = files.find(parent); found != files.end()) {
                error = (plan.folder / parent).string() + " is planned as the file of " + found->second +
                        " and as the folder of " + use + "; give names that differ";
                return false;
            }
        }
    }
    return true;
}

// Refuses, before any grab, final names already taken: an input of the rip
// always (a usage error), any other file unless --overwrite (a loss), which
// then may replace it.
PlanVerdict CheckFreeNames(OutputPlan& plan, const std::vector<int>& tracks, bool overwrite,
                           const std::map<FileIdentity, fs::path>& inputs, std::string& error) {
    for (const auto& [name, use] : PlannedUses(plan, tracks)) {
        const fs::path path = plan.folder / name;
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            error = path.string() + " is a symbolic link; it is never written through or replaced, with "
                                    "--overwrite neither (remove it, or choose another --output)";
            return PlanVerdict::Taken;
        }
        if (fs::is_directory(status)) {
            error = path.string() + " is a folder";
            return PlanVerdict::Taken;
        }
        const auto identity = IdentityOf(path);
        if (identity && inputs.contains(*identity)) {
            const fs::path& input = inputs.at(*identity);
            error = path.string() + " is an input of this rip" +
                    (input == path ? std::string() : " (" + input.string() + ")") +
                    "; it is never replaced (choose another --output)";
            return PlanVerdict::Refused;
        }
        if (!overwrite) {
            error = path.string() + " exists; not replaced (use --overwrite)";
            return PlanVerdict::Taken;
        }
        if (identity) {
            plan.replaceable.emplace(name.string(), *identity);
        }
    }
    return PlanVerdict::Ready;
}

} // namespace

// The planning step of a rip, before the drive reads: names, clashes, names
// taken, folders made, and what killed runs left in them.
PlanVerdict PlanRip(const PlanRequest& request, const std::map<FileIdentity, fs::path>& inputs,
                    OutputPlan& plan) {
    std::string error;
    PlanVerdict status = PlanVerdict::Ready;
    if (!PlanOutput(request, plan, error) || !CheckPlanClashes(plan, request.tracks, error)) {
        status = PlanVerdict::Refused;
    } else {
        status = CheckFreeNames(plan, request.tracks, request.overwrite, inputs, error);
    }
    if (status != PlanVerdict::Ready) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
        return status;
    }
    std::set<fs::path> folders{plan.folder};
    for (const auto& [name, use] : PlannedUses(plan, request.tracks)) {
        folders.insert(plan.folder / name.parent_path());
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            std::fprintf(stderr, "vantaro: %s: %s\n", VisibleText(folder.string()).c_str(),
                         ec ? ec.message().c_str() : "not a folder");
            return PlanVerdict::Refused;
        }
        for (const std::string& line : RemoveHiddenFilesOfEndedRuns(folder)) {
            std::fprintf(stderr, "vantaro: %s\n", VisibleText(line).c_str());
        }
    }
    return PlanVerdict::Ready;
}

} // namespace kv::tools::rip
