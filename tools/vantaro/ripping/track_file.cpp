/*
 * Writes a track under a hidden part name in its target folder and gives it the final name only
 * once it is complete. Create opens the folder and the file and publishes the path in a slot for
 * the signal handler; Commit or KeepPartial then settles the file's fate, and without either the
 * destructor removes it. Creating, renaming and removing go through the open folder descriptor,
 * not the path. The part name carries the process id, by which a later run recognises and removes
 * what an ended one left behind.
 */
#include "tools/vantaro/ripping/track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/linux/files.h"

namespace kv::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Written by the rip, read by a signal handler: fixed buffers, never freed.
char runningParts[kRunningPartSlots][4096];
bool slotTaken[kRunningPartSlots];

int SetRunningPart(const fs::path& path) {
    int slot = 0;
    while (slot < kRunningPartSlots - 1 && slotTaken[slot]) {
        ++slot;
    }
    slotTaken[slot] = true;
    char* runningPart = runningParts[slot];
    const std::string text = path.string();
    const std::size_t length = std::min(text.size(), sizeof runningParts[slot] - 1);
    runningPart[0] = '\0'; // never a half-written path for the handler
    std::memcpy(runningPart + 1, text.data() + 1, length > 1 ? length - 1 : 0);
    runningPart[length] = '\0';
    // The first character goes in last; until then the slot reads as an empty string.
    runningPart[0] = text.empty() ? '\0' : text[0];
    return slot;
}

std::string Reason(const std::error_code& ec) {
    return ec.message();
}

} // namespace

// The buffer is static, so the pointer stays good for the whole program; an empty string means
// that no part file is announced. The slot number is not checked.
const char* RunningPartFile(int slot) {
    return runningParts[slot];
}

// The limit counts bytes, not characters, so an accented letter in UTF-8 takes two or more. A
// slash would lead into another folder, and the two dot names are folders themselves.
bool IsUsableFileName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes && name.find('/') == std::string::npos &&
           name != "." && name != "..";
}

std::unique_ptr<TrackFile> TrackFile::Create(const fs::path& folder, const std::string& finalName, int track,
                                             const std::string& extension, std::string& error,
                                             std::string_view kind) {
    std::unique_ptr<TrackFile> file(new TrackFile());
    file->folder_ = folder;
    file->finalName_ = finalName;
    file->extension_ = extension;
    file->folderFd_ = platform::OpenFolder(folder);
    if (file->folderFd_ < 0) {
        error = folder.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    char base[64];
    // Track 3 of process 4211 with kind "part" and extension ".wav" becomes
    // ".track03-4211.part.wav". ParseHiddenFileName reads this same pattern, so the two must
    // change together. The precision is needed because a string_view need not end in a null
    // character.
    std::snprintf(base, sizeof base, ".track%02d-%ld.%.*s", track, static_cast<long>(::getpid()),
                  static_cast<int>(kind.size()), kind.data());
    file->partName_ = std::string(base) + extension;
    std::error_code ec;
    file->fd_ = platform::CreateNewFileAt(file->folderFd_, file->partName_.c_str(), ec);
    if (file->fd_ < 0) {
        error = file->partPath().string() + ": " + Reason(ec);
        return nullptr;
    }
    // Announced only after the create succeeded, so the handler is never pointed at a file that
    // someone else owns.
    file->slot_ = SetRunningPart(file->partPath());
    return file;
}

TrackFile::~TrackFile() {
    // Only a file this object created is removed: when the exclusive create
    // failed, what sits at the name belongs to someone else.
    if (!done_ && fd_ >= 0 && folderFd_ >= 0) {
        ::unlinkat(folderFd_, partName_.c_str(), 0);
    }
    // Cleared after the unlink, so that a signal arriving before it still finds the path.
    if (slot_ >= 0) {
        runningParts[slot_][0] = '\0';
        slotTaken[slot_] = false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (folderFd_ >= 0) {
        ::close(folderFd_);
    }
}

// Asks the open descriptor, so the answer holds under whatever name the file has; -1 when fstat
// fails.
std::int64_t TrackFile::Size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

bool TrackFile::Commit(bool replace, std::string& error, bool offerOverwrite) {
    std::error_code ec;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd_) != 0) {
        error = partPath().string() + ": " + std::strerror(errno);
        return false;
    }
    // A failed rename leaves done_ unset: the caller can still call KeepPartial, and otherwise the
    // destructor deletes the part file.
    if (!platform::RenameAt(folderFd_, partName_.c_str(), finalName_.c_str(), replace, ec)) {
        // offerOverwrite changes only the wording of the message, not what happens to the file.
        error = ec != std::errc::file_exists ? finalPath().string() + ": " + Reason(ec)
                : offerOverwrite
                    ? finalPath().string() + " exists; not replaced (use --overwrite)"
                    : finalPath().string() + " exists; not replaced (it appeared during this rip)";
        return false;
    }
    done_ = true;
    return true;
}

std::optional<fs::path> TrackFile::KeepPartial(std::string& error) {
    std::string name = finalName_;
    // "01 Song.flac" becomes "01 Song.partial.flac". A name that is nothing but the extension is
    // kept whole, so the stem is never empty.
    if (name.size() > extension_.size() && name.ends_with(extension_)) {
        name.resize(name.size() - extension_.size());
    }
    name += ".partial" + extension_;
    std::error_code ec;
    // An earlier partial file is not replaced. The length is tested first, so ec stays clear for a
    // name that is too long, and the message below tells the two cases apart.
    if (name.size() > kMaxNameBytes ||
        !platform::RenameAt(folderFd_, partName_.c_str(), name.c_str(), false, ec)) {
        // Left under its hidden part name, which says as much.
        error = ec ? (folder_ / name).string() + ": " + Reason(ec) : name + ": name too long";
        // Set on failure too, or the destructor would delete the audio. A path comes back either
        // way; only error shows that the name is still the hidden one.
        done_ = true;
        return partPath();
    }
    done_ = true;
    return folder_ / name;
}

std::optional<HiddenFileName> ParseHiddenFileName(std::string_view name) {
    // ".trackNN-PID.KIND.EXT", KIND one of ours.
    if (!name.starts_with(".track") || name.size() < 12) {
        return std::nullopt;
    }
    // Ten digits at most, which a 64-bit long holds, so stol below cannot overflow there.
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t dash = name.find('-');
    // In ".track03-4211.part.wav" the dash is at 8 and the dot at 13, which leaves "03", "4211"
    // and "part.wav". Without a dash the search starts at the end and finds nothing.
    const std::size_t dot = name.find('.', dash == std::string_view::npos ? name.size() : dash);
    if (dash == std::string_view::npos || dot == std::string_view::npos ||
        !digits(name.substr(6, dash - 6)) || !digits(name.substr(dash + 1, dot - dash - 1))) {
        return std::nullopt;
    }
    const std::string_view rest = name.substr(dot + 1);
    const std::size_t kindEnd = rest.find('.');
    const std::string_view kind = rest.substr(0, kindEnd);
    if (kindEnd == std::string_view::npos ||
        (kind != "part" && kind != "read" && kind != "grab" && kind != "test" && kind != "image")) {
        return std::nullopt;
    }
    const long pid = std::stol(std::string(name.substr(dash + 1, dot - dash - 1)));
    // Zero must not get through: kill would take it as the caller's whole process group.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return HiddenFileName{static_cast<pid_t>(pid)};
}

std::vector<std::string> RemoveHiddenFilesOfEndedRuns(const fs::path& folder) {
    std::vector<std::string> lines;
    const int folderFd = platform::OpenFolder(folder);
    if (folderFd < 0) {
        return lines; // a folder not made yet holds nothing of ours
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const auto hidden = ParseHiddenFileName(name);
        // Only a run that has ended: kill(pid, 0) fails with ESRCH for no
        // process at all (EPERM is a process of another user, still there).
        if (!hidden || hidden->pid == ::getpid() || ::kill(hidden->pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat info {};
        // The entry itself is examined, not what a link points to, so links and folders with a
        // matching name are left alone.
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const std::string path = (folder / name).string();
        // A file that cannot be removed is reported, and the loop goes on to the next.
        if (::unlinkat(folderFd, name.c_str(), 0) == 0) {
            lines.push_back("removed " + path + ", left by a rip that ended (pid " +
                            std::to_string(hidden->pid) + ", no longer running)");
        } else {
            lines.push_back(path + " was left by a rip that ended (pid " + std::to_string(hidden->pid) +
                            "), but cannot be removed: " + std::strerror(errno));
        }
    }
    ::close(folderFd);
    return lines;
}

} // namespace kv::tools
