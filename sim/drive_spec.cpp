/*
 * Turns a one-line text into a virtual drive. The head of the spec picks the disc (demo, gen,
 * cue:PATH or empty), and each option after it is looked up in a table whose handler stores the
 * value in a Builder. Only when all options are in does ParseDriveSpec make the disc, settle the
 * address, create the drive and set its timed events. Errors travel as strings, where an empty one
 * means the step succeeded, and the first error ends the parse. InstallVirtualDriveFactory hands
 * the parser to the platform.
 */
#include "sim/drive_spec.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/platform.h"
#include "sim/cue_image.h"
#include "sim/generated_disc.h"

namespace kv::sim {
namespace {

bool SameAddress(const platform::ScsiAddress& a, const platform::ScsiAddress& b) {
    return a.portNumber == b.portNumber && a.targetId == b.targetId && a.lun == b.lun;
}

// The letter of the drive at that address in the table, 0 when none.
char LetterAt(platform::Devices& devices, const platform::ScsiAddress& address) {
    // Letters A and B are not asked, so a drive there would not count as holding its address.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (auto drive = devices.DriveAt(letter); drive && SameAddress(drive->Address(), address)) {
            return letter;
        }
    }
    return 0;
}

// Only the target varies, from 0 to 7; port and LUN keep the defaults of ScsiAddress. The lowest
// free target wins, and with all eight taken there is no answer, even if other ports have room.
std::optional<platform::ScsiAddress> FreeAddress(platform::Devices& devices) {
    platform::ScsiAddress address;
    for (int target = 0; target < 8; ++target) {
        address.targetId = static_cast<std::uint8_t>(target);
        if (LetterAt(devices, address) == 0) {
            return address;
        }
    }
    return std::nullopt;
}

// The scan's reach: the built-in manager counts the ports in use (port 0
// always) and asks that many from 0 up, each for targets and LUNs 0 to 7;
// so a port one past the highest in use is reached, and nothing beyond.
constexpr int kScanTargets = 8;
constexpr int kScanLuns = 8;

// Starts at 0 because the scan covers port 0 in any case, so a table without drives also gives 0.
int HighestPort(platform::Devices& devices) {
    int highest = 0;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (auto drive = devices.DriveAt(letter)) {
            highest = std::max<int>(highest, drive->Address().portNumber);
        }
    }
    return highest;
}

// With port 1 the highest in use, port 2 is still reached and port 3 is not.
bool ScanReaches(const platform::ScsiAddress& address, int highestPort) {
    return address.portNumber <= highestPort + 1 && address.targetId < kScanTargets &&
           address.lun < kScanLuns;
}

std::string AddressText(const platform::ScsiAddress& address) {
    return std::to_string(address.portNumber) + ":" + std::to_string(address.targetId) + ":" +
           std::to_string(address.lun);
}

// Empty parts are kept, so "a::b" gives "a", "" and "b", and an empty text gives one empty part;
// callers rely on this to reject missing pieces. The parts are views into text, which must outlive
// them.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end of the text acts as a last separator, so the final part needs no code of its
        // own.
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            parts.push_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return parts;
}

// The whole text must be one number that fits T: "12x", an empty text and "256" for a byte all
// give nothing. A minus sign is taken for signed types only.
template <class T> std::optional<T> Number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Both ends belong to the range, so "100-199" is 200 sectors, and "7" alone is the range 7 to 7. A
// range that runs backwards is refused.
std::optional<SectorRange> Range(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        const auto one = Number<std::uint32_t>(text);
        if (!one) {
            return std::nullopt;
        }
        return SectorRange{*one, *one};
    }
    const auto first = Number<std::uint32_t>(text.substr(0, dash));
    const auto last = Number<std::uint32_t>(text.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    return SectorRange{*first, *last};
}

// Sectors, or seconds with "s", or minutes with "m".
std::optional<std::uint32_t> Length(std::string_view text) {
    // "4m" is 4 * 60 * 75 = 18000 sectors, and "30s" is 2250. A bare "s" leaves an empty number
    // and fails.
    std::uint32_t unit = 1;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm')) {
        unit = text.back() == 's' ? kSectorsPerSecond : 60 * kSectorsPerSecond;
        text.remove_suffix(1);
    }
    const auto n = Number<std::uint32_t>(text);
    // Dividing the limit instead of multiplying the number keeps the product below from
    // overflowing. The limit is 450000 sectors, so seconds go up to 6000 and minutes up to 100.
    if (!n || *n == 0 || *n > kMaxDiscSectors / unit) {
        return std::nullopt;
    }
    return *n * unit;
}

// "T:REST": a track number (1-99) and what the option says of it.
std::optional<std::pair<int, std::string_view>> TrackItem(std::string_view text) {
    // Only the first colon splits. What follows it may be empty or hold more colons; the caller
    // checks that part.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto track = Number<int>(text.substr(0, colon));
    if (!track || *track < 1 || *track > kMaxTracks) {
        return std::nullopt;
    }
    return std::pair{*track, text.substr(colon + 1)};
}

// Names may be joined by any of the four separators, but not by a comma, which already ends the
// option. One unknown or empty name rejects the whole list.
std::optional<std::uint32_t> ReadCommands(std::string_view text) {
    std::uint32_t bits = 0;
    for (std::string_view name : Split(text, "|+/:")) {
        if (name == "be10") {
            bits |= kReadCd10;
        } else if (name == "bef0") {
            bits |= kReadCdF0;
        } else if (name == "be") {
            // Plain "be" stands for all three forms of the command, so "be|28" sets four bits.
            bits |= kReadCd10 | kReadCdF0 | kReadCdOther;
        } else if (name == "28") {
            bits |= kRead10;
        } else if (name == "d4") {
            bits |= kReadD4;
        } else if (name == "d8") {
            bits |= kReadD8;
        } else {
            return std::nullopt;
        }
    }
    return bits;
}

// One OPTION of a spec: KEY or KEY=VALUE.
struct OptionItem {
    std::string_view key;
    std::string_view value;
    // Tells "key" from "key=", which both leave value empty. Some options have a meaning without a
    // value, others report it as missing.
    bool hasValue = false;
};

// Collects what the options say until ParseDriveSpec uses it. A single value given twice keeps the
// last one, while ranges and per-track lists grow with each use. The source must be set before the
// first option is handled, because GeneratedOnly tests it.
struct Builder {
    std::string spec;
    enum class Source { Generated, Cue, Empty } source = Source::Generated;
    std::string cuePath;
    bool demo = false;
    GeneratedDiscLayout layout;
    // Left unset unless the spec names a count, so that MakeDisc can tell a chosen count from its
    // own default.
    std::optional<int> trackCount;
    std::vector<std::uint32_t> lengths;
    std::vector<std::string> generatedOptions;
    Personality personality;
    Faults faults;
    platform::ScsiAddress address;
    bool addressGiven = false;
    // This time, insertAt and the notReady windows are ticks counted from the moment of parsing;
    // ParseDriveSpec adds the clock's value at the end.
    std::optional<std::uint32_t> removeAt;
    std::optional<std::uint32_t> insertAt;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> notReady;
    std::vector<std::pair<int, std::uint32_t>> mciLengths;
    bool mciFails = false;
    // Which command is to fail, counted from 1; unset means none.
    std::optional<int> mediaChanged;

    std::string Bad(const OptionItem& o) const {
        return "drive spec '" + spec + "': bad value '" + std::string(o.value) + "' for " +
               std::string(o.key);
    }
    std::string NeedValue(const OptionItem& o) const {
        return o.hasValue ? std::string{}
                          : "drive spec '" + spec + "': " + std::string(o.key) + " needs a value";
    }
    // A number within [low, high], into target.
    template <class T, class L, class H>
    std::string SetNumber(const OptionItem& o, T& target, L low, H high) const {
        // The target is written only after every check has passed, so a refused value leaves the
        // earlier one in place.
        if (auto missing = NeedValue(o); !missing.empty()) {
            return missing;
        }
        // Parsing as T already refuses a minus sign for unsigned targets and values too large for
        // the type; the bounds then narrow the rest.
        const auto n = Number<T>(o.value);
        if (!n || *n < static_cast<T>(low) || *n > static_cast<T>(high)) {
            return Bad(o);
        }
        target = *n;
        return {};
    }
    // A text of at most width characters, into target.
    std::string SetText(const OptionItem& o, std::string& target, std::size_t width) const {
        // An empty value after "=" is accepted and clears the text; only a missing "=" or too long
        // a value is an error.
        if (!o.hasValue || o.value.size() > width) {
            return "drive spec '" + spec + "': " + std::string(o.key) + " takes up to " +
                   std::to_string(width) + " characters";
        }
        target = std::string(o.value);
        return {};
    }
    // The closing check of every option of the generated disc layout.
    std::string GeneratedOnly(const OptionItem& o) {
        // Handlers call this last, after the value is checked, so a bad value is reported before a
        // disc of the wrong kind.
        generatedOptions.emplace_back(o.key);
        return source == Source::Generated
                   ? std::string{}
                   : "drive spec '" + spec + "': " + std::string(o.key) + " applies to generated discs only";
    }
    template <class T, class L, class H>
    std::string SetGeneratedNumber(const OptionItem& o, T& target, L low, H high) {
        if (auto why = SetNumber(o, target, low, high); !why.empty()) {
            return why;
        }
        return GeneratedOnly(o);
    }
    // A sector range A-B (or one sector A), added to ranges.
    std::string AddRange(const OptionItem& o, std::vector<SectorRange>& ranges) const {
        const auto range = o.hasValue ? Range(o.value) : std::nullopt;
        if (!range) {
            return Bad(o);
        }
        ranges.push_back(*range);
        return {};
    }

    // The option's error, or "" when it was taken.
    std::string Option(std::string_view item);

    // Must not be called for an empty drive, which has no disc to make; ParseDriveSpec tests the
    // source first.
    Parsed<Disc> MakeDisc() {
        if (source == Source::Cue) {
            return ParseCueSheet(cuePath);
        }
        // A plain demo disc keeps the lengths DemoLayout gave it. Any use of tracks or len
        // replaces them all with the lengths worked out here.
        if (!demo || trackCount || !lengths.empty()) {
            // A count from tracks comes first, then the number of lengths if there are several,
            // then 10 for demo or 3 for gen. So "gen:len=2m:3m" makes two tracks of 9000 and 13500
            // sectors.
            const int count = trackCount.value_or(lengths.size() > 1 ? static_cast<int>(lengths.size())
                                                  : demo             ? 10
                                                                     : 3);
            // Several lengths must match the count exactly. A single length is not compared,
            // because it applies to each track.
            if (lengths.size() > 1 && static_cast<int>(lengths.size()) != count) {
                return Parsed<Disc>::Fail("drive spec '" + spec + "': " + std::to_string(lengths.size()) +
                                          " lengths for " + std::to_string(count) + " tracks");
            }
            // "gen:tracks=5,len=30s" gives five tracks of 2250 sectors. Without a length, demo
            // splits 180000 sectors evenly, so 4 tracks get 45000 each, and gen gives each track
            // 4500, one minute.
            std::uint32_t each = lengths.size() == 1 ? lengths[0]
                                 : demo              ? 180000u / static_cast<std::uint32_t>(count)
                                                     : 4500u;
            layout.lengths = lengths.size() > 1
                                 ? lengths
                                 : std::vector<std::uint32_t>(static_cast<std::size_t>(count), each);
        }
        auto disc = MakeGeneratedDisc(layout);
        if (!disc) {
            // The generator does not receive the spec, so its text is added here; errors from a
            // cue sheet are passed on as they come.
            disc.error = "drive spec '" + spec + "': " + disc.error;
        }
        return disc;
    }
};

using OptionHandler = std::string (*)(Builder&, const OptionItem&);
// The handler gets the Builder to change and returns an error, or an empty string when the option
// was taken.
struct OptionEntry {
    std::string_view key;
    OptionHandler handle;
};

// A flag: the option sets one field to true, whatever value it carries.
template <auto Field, auto Member> std::string SetFlag(Builder& b, const OptionItem&) {
    (b.*Field).*Member = true;
    return {};
}

// Builder::Option searches this table from the top for an exact, case-sensitive key. A new option
// needs only an entry here, and one that shapes the generated disc should end in GeneratedOnly
// like the others. The handlers capture nothing, which is what lets them convert to plain function
// pointers.
const OptionEntry kOptions[] = {
    // Faults.
    {"jitter",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.jitterSamples, 0, 100000); }},
    {"anchored", &SetFlag<&Builder::faults, &Faults::jitterAnchored>},
    {"offset",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.readOffset, -5000, 5000); }},
    {"bad", [](Builder& b, const OptionItem& o) { return b.AddRange(o, b.faults.bad); }},
    {"badretries",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.badRetries, 0, 1000000); }},
    {"wrongdata", [](Builder& b, const OptionItem& o) { return b.AddRange(o, b.faults.wrongData); }},
    {"wrongreads",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.wrongReads, 0, 1000000); }},
    {"seed", [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.seed, 0u, 0xFFFFFFFFu); }},
    {"failtoc", [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.failToc, 0, 1000000); }},
    {"tocbytes", [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.faults.tocBytes, 1, 804); }},
    // The drive's personality.
    {"readcmd",
     [](Builder& b, const OptionItem& o) -> std::string {
         const auto bits = o.hasValue ? ReadCommands(o.value) : std::nullopt;
         if (!bits) {
             return b.Bad(o);
         }
         // The list replaces the commands the personality had; it does not add to them.
         b.personality.readCommands = *bits;
         return {};
     }},
    {"nodata",
     [](Builder& b, const OptionItem& o) -> std::string {
         // Without a value the option covers all six read commands; with one, only those named, in
         // the same form as readcmd.
         if (!o.hasValue) {
             b.personality.noDataCommands =
                 kReadCd10 | kReadCdF0 | kReadCdOther | kRead10 | kReadD4 | kReadD8;
             return {};
         }
         const auto bits = ReadCommands(o.value);
         if (!bits) {
             return b.Bad(o);
         }
         b.personality.noDataCommands = *bits;
         return {};
     }},
    {"vendor", [](Builder& b, const OptionItem& o) { return b.SetText(o, b.personality.vendor, 8); }},
    {"product", [](Builder& b, const OptionItem& o) { return b.SetText(o, b.personality.product, 16); }},
    {"revision", [](Builder& b, const OptionItem& o) { return b.SetText(o, b.personality.revision, 4); }},
    {"cache",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.personality.cacheSectors, 0u, 100000u); }},
    {"overread",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.personality.overReadSectors, 0u, 150u); }},
    {"c2",
     [](Builder& b, const OptionItem& o) -> std::string {
         static const std::pair<std::string_view, C2Pointers> kForms[] = {
             {"none", C2Pointers::None}, {"blind", C2Pointers::Blind}, {"exact", C2Pointers::Exact}};
         for (const auto& [name, form] : kForms) {
             // The value must match a name exactly; a missing value matches none and ends in the
             // error below.
             if (o.hasValue && o.value == name) {
                 b.personality.c2 = form;
                 return {};
             }
         }
         return b.Bad(o);
     }},
    {"speed",
     [](Builder& b, const OptionItem& o) -> std::string {
         std::uint32_t factor = 0;
         if (auto why = b.SetNumber(o, factor, 1u, 255u); !why.empty()) {
             return why;
         }
         // speed=8 gives 8 * 176 + 5 = 1413, and the highest factor, 255, gives 44885.
         b.personality.maxSpeedKBps = factor * 176 + 5;
         return {};
     }},
    {"timing",
     [](Builder& b, const OptionItem& o) -> std::string {
         // Read as a number first because the number parser has no form for bool; 0 and 1 are the
         // only values accepted.
         int on = 0;
         if (auto why = b.SetNumber(o, on, 0, 1); !why.empty()) {
             return why;
         }
         b.personality.timing = on == 1;
         return {};
     }},
    {"spinup",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.personality.spinUpMs, 0u, 600000u); }},
    {"seek",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.personality.seekMs, 0u, 60000u); }},
    {"load",
     [](Builder& b, const OptionItem& o) { return b.SetNumber(o, b.personality.loadMs, 0u, 600000u); }},
    {"readonly", &SetFlag<&Builder::personality, &Personality::readOnlyOpen>},
    {"pausefails", &SetFlag<&Builder::personality, &Personality::pauseFails>},
    {"stricttur", &SetFlag<&Builder::personality, &Personality::standardTurOnly>},
    // Events in time, and the media-control device.
    {"notready",
     [](Builder& b, const OptionItem& o) -> std::string {
         // The sector range parser serves here for ticks. InNotReadyWindow counts the first tick
         // but not the last, so notready=0-3000 covers 3000 ticks.
         const auto range = o.hasValue ? Range(o.value) : std::nullopt;
         if (!range) {
             return b.Bad(o);
         }
         b.notReady.emplace_back(range->first, range->last);
         return {};
     }},
    {"removeat",
     [](Builder& b, const OptionItem& o) -> std::string {
         std::uint32_t at = 0;
         // The limit is just under half the range of the wrapping tick counter. Reached takes a
         // larger distance for a time already past, so a later event would fire at once.
         if (auto why = b.SetNumber(o, at, 0u, 0x7FFFFFFFu); !why.empty()) {
             return why;
         }
         b.removeAt = at;
         return {};
     }},
    {"insertat",
     [](Builder& b, const OptionItem& o) -> std::string {
         std::uint32_t at = 0;
         // The same limit as for removeat, for the same reason.
         if (auto why = b.SetNumber(o, at, 0u, 0x7FFFFFFFu); !why.empty()) {
             return why;
         }
         b.insertAt = at;
         return {};
     }},
    {"mediachanged",
     [](Builder& b, const OptionItem& o) -> std::string {
         // Without a value the first command is the one that fails.
         int n = 1;
         if (o.hasValue) {
             if (auto why = b.SetNumber(o, n, 1, 100000000); !why.empty()) {
                 return why;
             }
         }
         b.mediaChanged = n;
         return {};
     }},
    {"mcilen",
     [](Builder& b, const OptionItem& o) -> std::string {
         // mcilen=3:15000 reports 15000 sectors for track 3. A missing value splits into one empty
         // part and so fails the count of two.
         const auto parts = Split(o.value, ":");
         const auto track = parts.size() == 2 ? Number<int>(parts[0]) : std::nullopt;
         const auto sectors = parts.size() == 2 ? Number<std::uint32_t>(parts[1]) : std::nullopt;
         if (!track || !sectors || *track < 1 || *track > kMaxTracks) {
             return b.Bad(o);
         }
         b.mciLengths.emplace_back(*track, *sectors);
         return {};
     }},
    {"mcifail",
     [](Builder& b, const OptionItem&) -> std::string {
         b.mciFails = true;
         return {};
     }},
    {"addr",
     [](Builder& b, const OptionItem& o) -> std::string {
         // The form is PORT:TARGET:LUN, as in addr=1:3:0. Each part is parsed as a byte, so 256 is
         // refused. Whether a scan can reach the address is tested later, when the drive joins a
         // table.
         const auto parts = Split(o.value, ":");
         if (parts.size() != 3) {
             return b.Bad(o);
         }
         const auto port = Number<std::uint8_t>(parts[0]);
         const auto target = Number<std::uint8_t>(parts[1]);
         const auto lun = Number<std::uint8_t>(parts[2]);
         if (!port || !target || !lun || *lun > 7) {
             return b.Bad(o);
         }
         b.address.portNumber = *port;
         b.address.targetId = *target;
         b.address.lun = *lun;
         b.addressGiven = true;
         return {};
     }},
    // Generated disc layout.
    {"tracks",
     [](Builder& b, const OptionItem& o) -> std::string {
         int n = 0;
         if (auto why = b.SetNumber(o, n, 1, kMaxTracks); !why.empty()) {
             return why;
         }
         b.trackCount = n;
         return b.GeneratedOnly(o);
     }},
    {"len",
     [](Builder& b, const OptionItem& o) -> std::string {
         // A later len replaces the earlier list instead of extending it. Returning halfway
         // through leaves a partial list, which does not matter because the error ends the parse.
         b.lengths.clear();
         for (std::string_view part : Split(o.value, ":")) {
             const auto length = Length(part);
             if (!length) {
                 return b.Bad(o);
             }
             b.lengths.push_back(*length);
         }
         return b.GeneratedOnly(o);
     }},
    {"data",
     [](Builder& b, const OptionItem& o) -> std::string {
         // A missing value is an empty text here, so it falls through to the error like any
         // unknown word.
         if (o.value == "first") {
             b.layout.data = GeneratedDiscLayout::Data::First;
         } else if (o.value == "last") {
             b.layout.data = GeneratedDiscLayout::Data::Last;
         } else if (o.value == "none") {
             b.layout.data = GeneratedDiscLayout::Data::None;
         } else {
             return b.Bad(o);
         }
         return b.GeneratedOnly(o);
     }},
    {"preemph",
     [](Builder& b, const OptionItem& o) -> std::string {
         // preemph=2:5 marks tracks 2 and 5. Only the limits 1 to 99 are checked here, not whether
         // the disc will have such a track.
         for (std::string_view part : Split(o.value, ":")) {
             const auto track = Number<int>(part);
             if (!track || *track < 1 || *track > kMaxTracks) {
                 return b.Bad(o);
             }
             b.layout.preEmphasis.push_back(*track);
         }
         return b.GeneratedOnly(o);
     }},
    {"silence",
     [](Builder& b, const OptionItem& o) -> std::string {
         if (auto why = b.AddRange(o, b.layout.silence); !why.empty()) {
             return why;
         }
         return b.GeneratedOnly(o);
     }},
    {"repeat",
     [](Builder& b, const OptionItem& o) -> std::string {
         // In repeat=1000-1999@5000 the range is 1000 to 1999 and the number after "@" is 5000.
         // Both are plain sector numbers; the s and m units of len do not apply.
         const std::size_t at = o.value.find('@');
         const auto range = at == std::string_view::npos ? std::nullopt : Range(o.value.substr(0, at));
         const auto from =
             at == std::string_view::npos ? std::nullopt : Number<std::uint32_t>(o.value.substr(at + 1));
         if (!range || !from) {
             return b.Bad(o);
         }
         b.layout.repeats.push_back(RepeatPassage{*range, *from});
         return b.GeneratedOnly(o);
     }},
    {"audiodatamode",
     [](Builder& b, const OptionItem& o) { return b.SetGeneratedNumber(o, b.layout.audioDataMode, 0, 15); }},
    {"discseed",
     [](Builder& b, const OptionItem& o) { return b.SetGeneratedNumber(o, b.layout.seed, 0u, 0xFFFFFFFFu); }},
    {"pregap",
     [](Builder& b, const OptionItem& o) -> std::string {
         const auto item = TrackItem(o.value);
         // A bad track item leaves sectors empty as well, so the single test below covers both,
         // and item is known to be set after it. pregap=2:2s stores 150 sectors for track 2.
         const auto sectors = item ? Length(item->second) : std::nullopt;
         if (!sectors) {
             return b.Bad(o);
         }
         b.layout.pregaps.emplace_back(item->first, *sectors);
         return b.GeneratedOnly(o);
     }},
    {"index",
     [](Builder& b, const OptionItem& o) -> std::string {
         // Takes the same form as pregap: index=1:30s stores an offset of 2250 sectors for track
         // 1. Repeating the option adds further entries.
         const auto item = TrackItem(o.value);
         const auto offset = item ? Length(item->second) : std::nullopt;
         if (!offset || *offset == 0) {
             return b.Bad(o);
         }
         b.layout.indexes.emplace_back(item->first, *offset);
         return b.GeneratedOnly(o);
     }},
    {"isrc",
     [](Builder& b, const OptionItem& o) -> std::string {
         const auto item = TrackItem(o.value);
         // The code is checked while the option is read, so a malformed one is reported with its
         // value and never reaches the layout.
         if (!item || !IsIsrc(std::string(item->second))) {
             return b.Bad(o);
         }
         b.layout.isrcs.emplace_back(item->first, std::string(item->second));
         return b.GeneratedOnly(o);
     }},
    {"mcn",
     [](Builder& b, const OptionItem& o) -> std::
                                             string {
                                                 // A missing value is an empty text, which is not 13
                                                 // digits, so it is refused too.
                                                 if (!IsCatalogueNumber(std::string(o.value))) {
                                                     return b.Bad(o);
                                                 }
                                                 b.layout.mcn = std::string(o.value);
                                                 return b.GeneratedOnly(o);
                                             }},
    {"cdtext",
     [](Builder& b, const OptionItem& o) -> std::
                                             string {
                                                 // A flag of the layout: any value is ignored, but
                                                 // the disc must still be a generated one.
                                                 b.layout.cdText = true;
                                                 return b.GeneratedOnly(o);
                                             }},
    {"gap", [](Builder& b,
               const OptionItem& o) { return b.SetGeneratedNumber(o, b.layout.sessionGap, 0u, 100000u); }},
};

std::string Builder::Option(std::string_view item) {
    // Only the first "=" splits, so a value may contain others. Without one, substr takes the
    // whole item as the key.
    const std::size_t eq = item.find('=');
    OptionItem o;
    o.key = item.substr(0, eq);
    o.hasValue = eq != std::string_view::npos;
    o.value = o.hasValue ? item.substr(eq + 1) : std::string_view{};
    for (const OptionEntry& entry : kOptions) {
        if (entry.key == o.key) {
            return entry.handle(*this, o);
        }
    }
    return "drive spec '" + spec + "': unknown option '" + std::string(o.key) + "'";
}

} // namespace

// With joining null the address is taken as given, or left at its default, without any check. With
// a table, the address must be free and within reach of the scan, or one is chosen.
Parsed<std::shared_ptr<VirtualDrive>> ParseDriveSpec(std::string_view spec, platform::Devices* joining) {
    using R = Parsed<std::shared_ptr<VirtualDrive>>;
    Builder b;
    b.spec = std::string(spec);
    std::string_view rest;
    std::string_view head = spec;
    std::string_view firstOption;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (spec.rfind("cue:", 0) == 0) {
        // The path runs to the first comma (paths with commas cannot be named).
        b.source = Builder::Source::Cue;
        const std::size_t comma = spec.find(',');
        // The path starts after the 4 characters of "cue:", so its length is the comma's position
        // less 4.
        b.cuePath =
            std::string(spec.substr(4, comma == std::string_view::npos ? std::string_view::npos : comma - 4));
        rest = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (b.cuePath.empty()) {
            return R::Fail("drive spec '" + b.spec + "': cue: needs the path of a cue sheet");
        }
    } else {
        const std::size_t comma = spec.find(',');
        head = spec.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (head == "demo") {
            b.demo = true;
            // Set before the options run, so that they change the demo layout rather than being
            // overwritten by it.
            b.layout = DemoLayout(1);
        } else if (head == "gen" || head.rfind("gen:", 0) == 0) {
            b.layout.seed = 1;
            // In "gen:tracks=5,len=30s" the head is "gen:tracks=5", and what follows its colon
            // becomes the first option. A bare "gen:" has exactly 4 characters and adds none.
            if (head.size() > 4) {
                firstOption = head.substr(4);
            }
        } else if (head == "empty") {
            b.source = Builder::Source::Empty;
        } else {
            return R::Fail("drive spec '" + b.spec + "': unknown disc '" + std::string(head) +
                           "' (demo, gen, cue:PATH or empty)");
        }
    }
    std::vector<std::string_view> options;
    // The option from the head goes in first to keep the written order, which decides when a key
    // is repeated.
    if (!firstOption.empty()) {
        options.push_back(firstOption);
    }
    if (!rest.empty()) {
        for (std::string_view item : Split(rest, ",")) {
            options.push_back(item);
        }
    }
    for (std::string_view item : options) {
        // Doubled and trailing commas leave empty items, which are skipped rather than reported as
        // unknown options.
        if (item.empty()) {
            continue;
        }
        if (std::string why = b.Option(item); !why.empty()) {
            return R::Fail(why);
        }
    }
    std::optional<Disc> disc;
    if (b.source != Builder::Source::Empty) {
        // The disc is made only after the last option, because tracks and len may come in either
        // order and are weighed together.
        auto made = b.MakeDisc();
        if (!made) {
            return R::Fail(made.error);
        }
        disc = std::move(*made.value);
    } else if (b.insertAt) {
        // insertat puts the spec's own disc back in, and an empty drive has none.
        return R::Fail("drive spec '" + b.spec + "': insertat needs a disc");
    }
    if (joining != nullptr) {
        // Two drives at one address: the managers would only ever see one.
        if (b.addressGiven) {
            if (const char taken = LetterAt(*joining, b.address); taken != 0) {
                return R::Fail("drive spec '" + b.spec + "': address " + AddressText(b.address) +
                               " is taken by drive " + std::string{taken, ':'});
            }
            // A drive no scan reaches would be attached and never listed.
            if (const int highest = HighestPort(*joining); !ScanReaches(b.address, highest)) {
                return R::Fail(
                    "drive spec '" + b.spec + "': address " + AddressText(b.address) +
                    " is beyond the drive scan, which covers ports 0 to " + std::to_string(highest + 1) +
                    " (one past the highest port in use), targets 0 to " + std::to_string(kScanTargets - 1) +
                    " and LUNs 0 to " + std::to_string(kScanLuns - 1));
            }
        } else if (auto free = FreeAddress(*joining)) {
            b.address = *free;
        } else {
            return R::Fail("drive spec '" + b.spec + "': no free address left");
        }
    }
    // Without a clock the events count from tick 0.
    platform::Tick now = 0;
    if (platform::Clock* clock = platform::Current().clock) {
        now = clock->TickCount();
    }
    for (const auto& [from, to] : b.notReady) {
        // The sums may wrap past the end of the counter; Reached compares by distance, so the
        // windows still hold.
        b.faults.notReady.push_back(TimeWindow{now + from, now + to});
    }
    // The copy must be taken before disc is moved into the drive below. With
    // removeat=1000,insertat=5000 the same disc goes out and comes back, and since copies share
    // their content it reads the same bytes.
    const std::optional<Disc> kept = b.insertAt ? disc : std::nullopt;
    auto drive = std::make_shared<VirtualDrive>(std::move(disc), b.personality, b.faults, b.address);
    if (b.removeAt) {
        drive->RemoveDiscAt(now + *b.removeAt);
    }
    if (b.insertAt && kept) {
        drive->InsertDiscAt(now + *b.insertAt, *kept);
    }
    for (const auto& [track, sectors] : b.mciLengths) {
        drive->SetMciLength(track, sectors);
    }
    drive->SetMciFails(b.mciFails);
    if (b.mediaChanged) {
        // The option counts commands from 1 while the call takes the number that pass first:
        // mediachanged=3 lets 2 through and fails the third.
        drive->FailTransportAfter(*b.mediaChanged - 1, platform::syserr::kMediaChanged);
    }
    return R::Ok(std::move(drive));
}

// Call this before a drive is to be made from a spec through the platform. The table being joined
// is passed on, so address checks apply on this path. On failure the factory fills error and
// returns null; on success it leaves error untouched.
void InstallVirtualDriveFactory() {
    platform::SetVirtualDriveFactory([](std::string_view spec, platform::Devices& joining,
                                        std::string& error) -> std::shared_ptr<platform::DriveBackend> {
        auto parsed = ParseDriveSpec(spec, &joining);
        if (!parsed) {
            error = parsed.error;
            return nullptr;
        }
        return *parsed.value;
    });
}

} // namespace kv::sim
