// A hidden file in the output folder: a track's part file that the
// program's writer fills (kind "part"; "read" for a re-read's own; a disc
// image's, "image"), or a disc file's, under a plain-ASCII name. A part
// file gets its final (UTF-8) name only when its rip is
// complete, by a rename that never replaces a file unless told to. On any
// other end the file is removed, or kept under a name that says it is
// partial.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

class TrackFile {
public:
    // Creates the part file for finalName (a name, no folder) in folder;
    // nullptr with the path and the system's reason in error.
    static std::unique_ptr<TrackFile> Create(const std::filesystem::path& folder,
                                             const std::string& finalName, int track,
                                             const std::string& extension, std::string& error,
                                             std::string_view kind = "part");
    // (The hidden name is ".trackNN-PID.KIND" + extension.)
    ~TrackFile(); // removes the part file when it was neither committed nor kept
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    std::filesystem::path partPath() const { return folder_ / partName_; }
    std::filesystem::path finalPath() const { return folder_ / finalName_; }
    // A path that opens this very file (not whatever may lie at its name).
    std::string openPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // The part file's length now; -1 when it cannot be asked.
    std::int64_t Size() const;
    // The part file becomes the final file; false with a message when the
    // final name is taken (and replace is false) or the rename fails. The
    // message offers --overwrite only when offerOverwrite says it would help.
    bool Commit(bool replace, std::string& error, bool offerOverwrite = true);
    // The part file is kept as "NAME.partial.EXT"; returns that path.
    std::optional<std::filesystem::path> KeepPartial(std::string& error);

private:
    TrackFile() = default;
    int folderFd_ = -1;
    int fd_ = -1;
    std::filesystem::path folder_;
    std::string finalName_;
    std::string partName_;
    std::string extension_;
    bool done_ = false;
    int slot_ = -1;
};

// The part files of the rip that runs, for a signal handler that ends the
// program at once: it may unlink them (async-signal-safe). Empty when none.
// A track has at most one part file per format for its copy, a re-read
// and the neighbour read as its copy, besides the image's, at once.
inline constexpr int kRunningPartSlots = 16;
const char* RunningPartFile(int slot);

// A hidden name of ours (".trackNN-PID.KIND.EXT") and the run that made it;
// the kinds "grab" and "test" are those of earlier versions' raw grabs.
struct HiddenFileName {
    pid_t pid;
};
std::optional<HiddenFileName> ParseHiddenFileName(std::string_view name);

// Removes the hidden files of ours in folder that runs which have ended left
// behind (a killed rip); a running program's are left alone. One line for
// each file removed or that could not be.
std::vector<std::string> RemoveHiddenFilesOfEndedRuns(const std::filesystem::path& folder);

// A final name the program can create: at most 255 bytes, no '/'.
bool IsUsableFileName(const std::string& name);

} // namespace kv::tools
