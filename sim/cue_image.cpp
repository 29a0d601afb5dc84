/*
 * Parses a CUE sheet line by line, lays its BIN files out as one disc and serves that disc's
 * sectors on demand. CueParser first gathers files and tracks with positions counted within each
 * file, because disc positions depend on the gaps, sessions and files that come before. Finish
 * then turns them into a run of segments, each silence or a piece of one file, and into tracks
 * measured in disc sectors. ImageSource takes over the files and segments, maps a read back to
 * file offsets and opens a BIN file when it is first read.
 */
#include "sim/cue_image.h"

#include "sim/disc_structure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace kv::sim {
namespace {

// 1 MiB. Run compares the file size with this before it reads a line, so a BIN file passed by
// mistake is refused at once.
constexpr std::uintmax_t kMaxCueBytes = 1u << 20;
// Where a real enhanced CD puts its second session: after the first
// session's lead-out (6750 sectors), the next lead-in (4500) and the first
// track's pregap (150).
constexpr std::uint32_t kSessionGap = 11400;
constexpr std::size_t kMaxCdTextChars = 160;

// A FILE line that passed the checks in File. The name is kept for messages, while path is what
// gets opened; sectors is the file's size at parse time, and later reads rely on the file still
// being that long.
struct BinFile {
    std::filesystem::path path;
    std::string name; // as the sheet spells it
    std::uint32_t sectors = 0;
    int line = 0;
};

// A track as the sheet describes it. All positions are sectors within its own file; Finish alone
// converts them to disc sectors.
struct CueTrack {
    int number = 0;
    TrackKind kind = TrackKind::Audio;
    std::uint8_t control = 0;
    int session = 1;
    // Index into files_, not a pointer, so it stays valid while files_ grows.
    std::size_t file = 0;
    std::uint32_t pregap = 0;  // silence before the track, not in the file
    std::uint32_t postgap = 0; // silence after the track, not in the file
    std::optional<std::uint32_t> index0;
    std::optional<std::uint32_t> index1;
    std::vector<std::uint32_t> laterIndexes; // INDEX 02.. (positions within the file)
    std::string isrc;
    DiscText text;
    // Highest INDEX number seen so far. Starting at -1 lets INDEX 00 pass the strictly rising test
    // in Index.
    int lastIndex = -1;
    int line = 0;
};

// A stretch of the disc: silence, or sectors of one file.
struct Segment {
    // Finish builds segments in disc order without holes: each starts where the one before it
    // ends, and the first starts at 0. The binary search in ReadSectors needs that order.
    std::uint32_t discStart = 0;
    std::uint32_t length = 0;
    int file = -1; // -1: silence
    std::uint32_t fileSector = 0;
};

// Sector content backed by the BIN files. It owns the descriptors it opens and closes them when it
// is destroyed, so the files stay open for as long as the disc's content is in use.
class ImageSource : public SectorSource {
public:
    // fds_ is sized from the member files_, not from the parameter, which has been moved from by
    // then. This works because files_ is declared before fds_ and so is initialised first.
    ImageSource(std::vector<BinFile> files, std::vector<Segment> segments)
        : files_(std::move(files)), segments_(std::move(segments)), fds_(files_.size(), -1) {}
    ~ImageSource() override {
        for (const int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // A copy would hold the same descriptors, and both destructors would close them.
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kSectorBytes> out) override {
        return ReadSectors(lba, 1, out);
    }

    // Each stretch of one file in a single read: a rip's reads cost one
    // system call each, not one per sector.
    bool ReadSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out) override {
        // Held for the whole read, because ReadFile fills in fds_ as it goes and two readers could
        // otherwise open the same file twice and lose a descriptor.
        std::lock_guard lock(mutex_);
        std::size_t written = 0;
        while (count > 0) {
            // Finds the first segment that starts after lba; the one before it is the only one
            // that can hold lba. With segments starting at 0, 150 and 1000, lba 150 finds the
            // third and steps back to the second.
            const auto it =
                std::upper_bound(segments_.begin(), segments_.end(), lba,
                                 [](std::uint32_t v, const Segment& s) { return v < s.discStart; });
            // As the first segment starts at disc sector 0, this happens only when there are no
            // segments.
            if (it == segments_.begin()) {
                return false;
            }
            const Segment& segment = *(it - 1);
            const std::uint32_t segmentEnd = segment.discStart + segment.length;
            std::uint32_t run = 0;
            if (lba >= segmentEnd || segment.file < 0) {
                // Silence, or past the last file: zeros up to the next segment.
                const std::uint64_t until =
                    lba >= segmentEnd ? (it == segments_.end() ? std::uint64_t{lba} + count : it->discStart)
                                      : segmentEnd;
                // The end is computed in 64 bits so that lba + count cannot wrap. Past the last
                // segment the run is simply all that is left of count.
                run = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, until - lba));
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written),
                            std::size_t{run} * kSectorBytes, std::uint8_t{0});
            } else {
                run = std::min(count, segmentEnd - lba);
                // For a segment at disc sector 150 that begins at file sector 0, lba 160 is file
                // sector 10, which is byte 23520.
                const std::uint64_t offset =
                    std::uint64_t{segment.fileSector + (lba - segment.discStart)} * kSectorBytes;
                if (!ReadFile(static_cast<std::size_t>(segment.file), offset,
                              out.subspan(written, std::size_t{run} * kSectorBytes))) {
                    // Sectors before the failing stretch have already been written to out, so on
                    // false the caller must not take the buffer as filled or as untouched.
                    return false;
                }
            }
            written += std::size_t{run} * kSectorBytes;
            lba += run;
            count -= run;
        }
        return true;
    }

private:
    // Fills out completely or returns false. The caller must hold mutex_. A failed open leaves the
    // entry negative, so the next read of that file tries again.
    bool ReadFile(std::size_t index, std::uint64_t offset, std::span<std::uint8_t> out) {
        int& fd = fds_[index];
        if (fd < 0) {
            fd = open(files_[index].path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
        }
        std::size_t done = 0;
        while (done < out.size()) {
            // pread takes its offset as an argument and may return fewer bytes than asked, hence
            // the loop. A signal that interrupts it before any data arrives is retried rather than
            // reported.
            const ssize_t got =
                pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false; // a file that shrank after it was read in
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    std::vector<BinFile> files_;
    std::vector<Segment> segments_;
    std::mutex mutex_;
    // One descriptor per entry of files_, at the same index; -1 means not opened yet.
    std::vector<int> fds_;
};

// Splits a line into words; a double-quoted word may hold blanks.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::string word;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            word = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
                word += line[i++];
            }
        }
        words.push_back(word);
    }
    return true;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Accepts one to three decimal digits and nothing else, so signs and blanks are refused and the
// sum can't overflow. Leading zeros are fine: "07" gives 7.
std::optional<int> Number(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// mm:ss:ff as sectors.
std::optional<std::uint32_t> Time(const std::string& text) {
    const std::size_t a = text.find(':');
    // The test on a matters: npos + 1 wraps to 0, and the search would start again from the front
    // of the text.
    const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto m = Number(text.substr(0, a), 0, 999);
    const auto s = Number(text.substr(a + 1, b - a - 1), 0, 59);
    const auto f = Number(text.substr(b + 1), 0, 74);
    if (!m || !s || !f) {
        return std::nullopt;
    }
    // 04:10:25 is 250 seconds, and at 75 sectors a second that makes 18750 + 25 = 18775.
    return static_cast<std::uint32_t>((*m * 60 + *s) * platform::kSectorsPerSecond + *f);
}

// If the path can't be made absolute, it is used as given instead of failing here.
std::filesystem::path Absolute(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

// Parser for a single sheet. The members gather state from line to line and are not reset, so Run
// is meant to be called once per object, as ParseCueSheet does.
class CueParser {
public:
    // The sheet's path is made absolute now: the BIN files it names are
    // opened later, when the host may have changed its directory.
    explicit CueParser(const std::filesystem::path& cuePath)
        : cuePath_(Absolute(cuePath)), sheetName_(cuePath.filename().string()) {}

    Parsed<Disc> Run() {
        std::error_code ec;
        const auto size = std::filesystem::file_size(cuePath_, ec);
        if (ec) {
            return Parsed<Disc>::Fail(cuePath_.string() + ": cannot read the cue sheet");
        }
        if (size > kMaxCueBytes) {
            return Parsed<Disc>::Fail(cuePath_.string() + ": too large for a cue sheet");
        }
        std::ifstream in(cuePath_, std::ios::binary);
        if (!in) {
            return Parsed<Disc>::Fail(cuePath_.string() + ": cannot read the cue sheet");
        }
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            // A UTF-8 byte order mark would otherwise become part of the first command and make it
            // unknown.
            if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
                line.erase(0, 3);
            }
            // The file is read in binary mode, so sheets with CR LF line ends still carry the CR
            // here.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (std::string why = Line(line, number); !why.empty()) {
                return Parsed<Disc>::Fail(sheetName_ + ":" + std::to_string(number) + ": " + why);
            }
        }
        return Finish();
    }

private:
    // Handles one line and returns an empty string if it was accepted, or else the reason, to
    // which Run adds the sheet name and line number. The first error ends the parse, so a handler
    // may leave a track half updated when it fails.
    std::string Line(const std::string& line, int number) {
        if (line.find('\0') != std::string::npos) {
            return "not a text line";
        }
        std::vector<std::string> words;
        if (!SplitWords(line, words)) {
            return "unterminated quote";
        }
        if (words.empty()) {
            return {};
        }
        const std::string command = Upper(words[0]);
        if (command == "REM") {
            if (words.size() >= 3 && Upper(words[1]) == "SESSION") {
                const auto session = Number(words[2], 1, 99);
                // Session numbers may repeat or rise but not fall. The new value applies to the
                // TRACK lines that follow; a track already begun keeps its session.
                if (!session || *session < session_) {
                    return "bad session number '" + words[2] + "'";
                }
                session_ = *session;
            }
            return {};
        }
        if (command == "FILE") {
            return File(words, number);
        }
        if (command == "TRACK") {
            return TrackLine(words, number);
        }
        if (command == "INDEX") {
            return Index(words);
        }
        if (command == "PREGAP" || command == "POSTGAP") {
            // After a FILE line the last track still belongs to the file before it, so a new TRACK
            // is needed first. The subtraction can't wrap, since a track exists only once a file
            // does.
            if (tracks_.empty() || tracks_.back().file != files_.size() - 1) {
                return command + " outside a TRACK";
            }
            const auto t = words.size() == 2 ? Time(words[1]) : std::nullopt;
            if (!t) {
                return command + " needs one mm:ss:ff time";
            }
            CueTrack& track = tracks_.back();
            if (command == "PREGAP") {
                // PREGAP describes what comes before INDEX 01, so it is accepted only while that
                // index is still open. POSTGAP has no such limit.
                if (track.index1) {
                    return "PREGAP after INDEX 01";
                }
                track.pregap = *t;
            } else {
                track.postgap = *t;
            }
            return {};
        }
        if (command == "CATALOG") {
            if (words.size() != 2 || !IsCatalogueNumber(words[1])) {
                return "CATALOG needs 13 digits";
            }
            catalogue_ = words[1];
            return {};
        }
        if (command == "ISRC") {
            if (tracks_.empty()) {
                return "ISRC outside a TRACK";
            }
            if (words.size() != 2 || !IsIsrc(words[1])) {
                return "ISRC needs 12 capitals and digits (CCOOOYYSSSSS)";
            }
            tracks_.back().isrc = words[1];
            return {};
        }
        if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
            return Text(command, words);
        }
        if (command == "FLAGS") {
            if (tracks_.empty()) {
                return "FLAGS outside a TRACK";
            }
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string flag = Upper(words[i]);
                if (flag == "PRE") {
                    tracks_.back().control |= kControlPreEmphasis;
                } else if (flag == "DCP") {
                    tracks_.back().control |= kControlCopyPermitted;
                } else if (flag == "4CH") {
                    // Flags are added to the bits TrackLine set from the mode. SCMS and DATA are
                    // accepted without effect here; the data bit comes from the track mode alone.
                    tracks_.back().control |= 0x08;
                } else if (flag != "SCMS" && flag != "DATA") {
                    return "unknown flag '" + words[i] + "'";
                }
            }
            return {};
        }
        static const char* const kIgnored[] = {"CDTEXTFILE", "ARRANGER", "COMPOSER", "MESSAGE",
                                               "DISC_ID",    "GENRE",    "UPC_EAN",  "TOC_INFO1",
                                               "TOC_INFO2",  "SIZE_INFO"};
        for (const char* ignored : kIgnored) {
            if (command == ignored) {
                return {};
            }
        }
        return "unknown command '" + words[0] + "'";
    }

    // CD-Text of the disc (before the first TRACK) or of the current track.
    std::string Text(const std::string& command, const std::vector<std::string>& words) {
        if (words.size() != 2) {
            return command + " needs one (quoted) text";
        }
        if (words[1].size() > kMaxCdTextChars) {
            return command + " longer than " + std::to_string(kMaxCdTextChars) + " characters";
        }
        // Whether a TRACK has been seen decides the target, so the same commands serve the disc
        // and its tracks. A repeated command replaces the earlier text.
        DiscText& text = tracks_.empty() ? discText_ : tracks_.back().text;
        (command == "TITLE"       ? text.title
         : command == "PERFORMER" ? text.performer
                                  : text.songwriter) = words[1];
        return {};
    }

    std::string File(const std::vector<std::string>& words, int number) {
        if (words.size() != 3) {
            return "FILE needs a name and a type";
        }
        if (Upper(words[2]) != "BINARY") {
            return "file type '" + words[2] + "' is not supported (only BINARY)";
        }
        // INDEX lines reach only a track in the newest file, so a track left without INDEX 01 here
        // could never get one. Finish reads index1 of every track without testing it and depends
        // on this check, the one in TrackLine and its own for the last track.
        if (!tracks_.empty() && tracks_.back().file == files_.size() - 1 && !tracks_.back().index1) {
            return "track " + std::to_string(tracks_.back().number) + " has no INDEX 01";
        }
        BinFile file;
        file.name = words[1];
        file.path = std::filesystem::path(words[1]);
        if (file.path.is_relative()) {
            // Relative names count from the sheet's folder, not from the process's current
            // directory.
            file.path = cuePath_.parent_path() / file.path;
        }
        file.line = number;
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file.path, ec);
        // The size alone doesn't show that the file can be read, so it is opened briefly as well.
        // That turns a permission problem into a message for this line instead of a failed sector
        // read later.
        if (ec || !std::ifstream(file.path, std::ios::binary)) {
            return "file '" + file.name + "' cannot be opened";
        }
        if (bytes == 0 || bytes % kSectorBytes != 0) {
            return "file '" + file.name + "' is " + std::to_string(bytes) +
                   " bytes, not a whole number of 2352-byte sectors";
        }
        if (bytes / kSectorBytes > kMaxDiscSectors) {
            return "file '" + file.name + "' is longer than a CD";
        }
        file.sectors = static_cast<std::uint32_t>(bytes / kSectorBytes);
        files_.push_back(file);
        return {};
    }

    std::string TrackLine(const std::vector<std::string>& words, int number) {
        if (files_.empty()) {
            return "TRACK before any FILE";
        }
        if (words.size() != 3) {
            return "TRACK needs a number and a mode";
        }
        const auto n = Number(words[1], 1, 99);
        if (!n) {
            return "bad track number '" + words[1] + "'";
        }
        if (!tracks_.empty()) {
            // The first track may carry any number from 1 to 99; from then on each number must be
            // one higher than the last.
            if (*n != tracks_.back().number + 1) {
                return "track " + std::to_string(*n) + " does not follow track " +
                       std::to_string(tracks_.back().number);
            }
            if (!tracks_.back().index1) {
                return "track " + std::to_string(tracks_.back().number) + " has no INDEX 01";
            }
        }
        CueTrack track;
        track.number = *n;
        track.line = number;
        track.file = files_.size() - 1;
        // The file and session in force now are copied into the track, so later FILE and REM
        // SESSION lines don't move it.
        track.session = session_;
        const std::string mode = Upper(words[2]);
        if (mode == "AUDIO") {
            track.kind = TrackKind::Audio;
        } else if (mode == "MODE1/2352") {
            track.kind = TrackKind::Mode1;
            track.control = kControlData;
        } else if (mode == "MODE2/2352") {
            track.kind = TrackKind::Mode2;
            track.control = kControlData;
        } else {
            return "track mode '" + words[2] + "' is not supported";
        }
        tracks_.push_back(track);
        return {};
    }

    std::string Index(const std::vector<std::string>& words) {
        if (tracks_.empty() || tracks_.back().file != files_.size() - 1) {
            return "INDEX outside a TRACK";
        }
        if (words.size() != 3) {
            return "INDEX needs a number and a time";
        }
        const auto n = Number(words[1], 0, 99);
        const auto t = Time(words[2]);
        if (!n) {
            return "bad index number '" + words[1] + "'";
        }
        if (!t) {
            return "bad time '" + words[2] + "' (mm:ss:ff)";
        }
        CueTrack& track = tracks_.back();
        // Equal numbers are refused too, so no index can be given twice.
        if (*n <= track.lastIndex) {
            return "INDEX " + words[1] + " out of order";
        }
        // Later indexes are compared with INDEX 01 below, which reads index1 without testing it.
        if (*n >= 2 && !track.index1) {
            return "INDEX " + words[1] + " before INDEX 01";
        }
        track.lastIndex = *n;
        const BinFile& file = files_[track.file];
        if (*t >= file.sectors) {
            return "INDEX " + words[1] + " " + words[2] + " lies beyond the end of '" + file.name + "'";
        }
        // Within one file, each track begins after the one before it.
        std::optional<std::uint32_t> previous;
        if (tracks_.size() >= 2 && tracks_[tracks_.size() - 2].file == track.file) {
            previous = tracks_[tracks_.size() - 2].index1;
        }
        // Together with the test against the file's end, this keeps the unsigned subtractions in
        // Finish from wrapping. Tracks in different files aren't compared, as their times count
        // from different starts.
        if (previous && *t <= *previous) {
            return "INDEX " + words[1] + " " + words[2] + " does not come after the previous track";
        }
        if (*n == 0) {
            track.index0 = *t;
        } else if (*n == 1) {
            // Equal times are allowed and simply give a pregap of no length.
            if (track.index0 && *t < *track.index0) {
                return "INDEX 01 before INDEX 00";
            }
            track.index1 = *t;
        } else {
            const std::uint32_t after =
                track.laterIndexes.empty() ? *track.index1 : track.laterIndexes.back();
            if (*t <= after) {
                return "INDEX " + words[1] + " " + words[2] + " does not come after the index before it";
            }
            track.laterIndexes.push_back(*t);
        }
        return {};
    }

    // Lays out the disc in one pass over files and tracks, then checks the result. It relies on
    // the order that Line has enforced: files in sheet order, and rising positions within each
    // file.
    Parsed<Disc> Finish() {
        const std::string where = sheetName_ + ": ";
        if (tracks_.empty()) {
            return Parsed<Disc>::Fail(where + "no TRACK in the cue sheet");
        }
        if (!tracks_.back().index1) {
            return Parsed<Disc>::Fail(sheetName_ + ":" + std::to_string(tracks_.back().line) + ": track " +
                                      std::to_string(tracks_.back().number) + " has no INDEX 01");
        }
        for (std::size_t f = 0; f < files_.size(); ++f) {
            // The sectors of a file without a track would still be laid out below and would
            // silently lengthen the track before it, or the first track's pregap.
            const bool used =
                std::any_of(tracks_.begin(), tracks_.end(), [&](const CueTrack& t) { return t.file == f; });
            if (!used) {
                return Parsed<Disc>::Fail(sheetName_ + ":" + std::to_string(files_[f].line) + ": file '" +
                                          files_[f].name + "' has no TRACK");
            }
        }
        std::vector<Segment> segments;
        std::uint32_t disc = 0;
        // Appends a stretch and moves disc past it, which keeps the segments free of holes. Empty
        // stretches are dropped, so callers needn't test for them.
        const auto emit = [&](std::uint32_t length, int file, std::uint32_t fileSector) {
            if (length > 0) {
                segments.push_back(Segment{disc, length, file, fileSector});
                disc += length;
            }
        };
        std::vector<Track> tracks;
        std::vector<std::uint32_t>
            sessionEnds; // per track: where its session's audio ends, if it is the last
        // Held back until the file's sectors up to the next track have been emitted, because the
        // silence must follow the track's own audio. It carries over from one file to the next.
        std::uint32_t pendingPostgap = 0;
        for (std::size_t f = 0; f < files_.size(); ++f) {
            // First file sector not yet laid out. Take a file of 1000 sectors with track 1 at
            // INDEX 01 = 0 and track 2 at INDEX 00 = 400, INDEX 01 = 550. Track 2 emits 0-399,
            // then its pregap 400-549, and starts at 550; the rest of the file adds 450 sectors.
            // The tracks are then 550 and 450 sectors long.
            std::uint32_t filePos = 0;
            for (const CueTrack& cue : tracks_) {
                if (cue.file != f) {
                    continue;
                }
                const std::uint32_t begin = cue.index0.value_or(*cue.index1);
                emit(begin - filePos, static_cast<int>(f), filePos);
                emit(pendingPostgap, -1, 0);
                pendingPostgap = cue.postgap;
                // A track may have both PREGAP silence and an INDEX 00 stretch from the file; the
                // two add up.
                const std::uint32_t pregap = cue.pregap + (*cue.index1 - begin);
                if (!tracks.empty() && cue.session != tracks.back().session) {
                    if (pregap > kSessionGap) {
                        return Parsed<Disc>::Fail(sheetName_ + ":" + std::to_string(cue.line) + ": track " +
                                                  std::to_string(cue.number) +
                                                  " has a pregap longer than the gap between sessions");
                    }
                    // The gap counts up to the new track's start, so its pregap is taken out of
                    // the silence. If the old session ends at 20000 and the pregap is 150, 11250
                    // sectors of silence and then the pregap follow, and the track starts at
                    // 31400.
                    sessionEnds.back() = disc;
                    emit(kSessionGap - pregap, -1, 0);
                }
                emit(cue.pregap, -1, 0);
                emit(*cue.index1 - begin, static_cast<int>(f), begin);
                filePos = *cue.index1;
                Track track;
                track.number = cue.number;
                track.session = cue.session;
                track.kind = cue.kind;
                track.control = cue.control;
                track.trackMode = cue.control & 0x0F;
                track.dataMode = cue.kind == TrackKind::Mode2 ? 2 : 1;
                track.start = disc;
                // For the first track, whatever has been laid out so far counts as pregap,
                // including file sectors before its INDEX 00.
                track.pregap = tracks.empty() ? disc : pregap;
                for (const std::uint32_t index : cue.laterIndexes) {
                    // Later indexes keep their distance from INDEX 01: with INDEX 01 at 550, INDEX
                    // 02 at 700 and the track starting at 2000, the index lands at 2150.
                    track.indexes.push_back(disc + (index - *cue.index1));
                }
                track.isrc = cue.isrc;
                track.text = cue.text;
                tracks.push_back(track);
                sessionEnds.push_back(0);
            }
            emit(files_[f].sectors - filePos, static_cast<int>(f), filePos);
        }
        emit(pendingPostgap, -1, 0);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            // A track normally runs to the start of the next and so includes that track's pregap.
            // The last track of a session stops before the gap instead. Zero can mark "not the
            // last", since some sectors have been laid out by the time a session ends.
            const std::uint32_t end = sessionEnds[i] != 0     ? sessionEnds[i]
                                      : i + 1 < tracks.size() ? tracks[i + 1].start
                                                              : disc;
            tracks[i].length = end - tracks[i].start;
        }
        if (disc > kMaxDiscSectors) {
            return Parsed<Disc>::Fail(where + "the image is longer than a CD");
        }
        Disc result;
        result.tracks = std::move(tracks);
        result.leadOut = disc;
        result.mcn = catalogue_;
        result.text = discText_;
        result.sourceFiles.push_back(cuePath_);
        for (const BinFile& file : files_) {
            result.sourceFiles.push_back(file.path);
        }
        // Must come before Check, which refuses a disc without content.
        result.content = std::make_shared<ImageSource>(files_, std::move(segments));
        if (std::string why = result.Check(); !why.empty()) {
            return Parsed<Disc>::Fail(where + why);
        }
        // The packs are built here only to learn whether they fit, so that too much text is
        // refused while loading.
        if (!CdTextPacks(result)) {
            return Parsed<Disc>::Fail(where + "more CD-Text than a disc's lead-in holds");
        }
        return Parsed<Disc>::Ok(std::move(result));
    }

    std::filesystem::path cuePath_;
    std::string sheetName_;
    std::vector<BinFile> files_;
    std::vector<CueTrack> tracks_;
    int session_ = 1;
    std::string catalogue_;
    DiscText discText_;
};

} // namespace

Parsed<Disc> ParseCueSheet(const std::filesystem::path& cuePath) {
    return CueParser(cuePath).Run();
}

} // namespace kv::sim
