#include "tools/vantaro/host/analyze_command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/drive_devices.h"
#include "tools/vantaro/host/drive_reader.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/json_failure.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/host/toc_reader.h"
#include "tools/vantaro/ripping/drive_analysis.h"
#include "tools/vantaro/ripping/drive_settings.h"
#include "tools/vantaro/ripping/file_names.h"

namespace kv::tools {
using component::IVantaro2;
using device::C2Field;
using rip::Finding;

namespace {

// The cache test reads a block at a slow speed, so that a disc read and a
// cache hit differ by far more than the clock's millisecond.
constexpr std::uint32_t kCacheBlockSectors = 32;
constexpr std::uint16_t kSlowKBps = 4 * 176;
constexpr std::uint16_t kFastest = 0xFFFF;
// PARANOID's flush: its block of 6 sectors read at LBA 0.
constexpr std::int32_t kFlushLba = 0;
constexpr std::uint32_t kFlushSectors = 6;
constexpr int kRereads = 2;          // the least of them counts: a busy host only adds time
constexpr int kUnknownTopSpeed = 64; // the component's own top, when the drive does not say
// The C2 test reads this many sectors from the first audio track's start twice.
constexpr std::uint32_t kC2ProbeSectors = 150;
constexpr std::uint32_t kC2SectorsPerRead = 24; // under 64 KiB with the 294 C2 bytes
constexpr std::uint32_t kC2Bytes = 294;

// The fastest a block can come off the disc: at the drive's top speed.
std::uint32_t MediumMs(std::uint32_t sectors, int topSpeed) {
    const std::uint64_t bytes = std::uint64_t{sectors} * device::kAudioSectorBytes;
    return static_cast<std::uint32_t>(bytes / (std::uint64_t(topSpeed) * 176));
}

// The ms of a read, or nullopt when it failed (said on stderr).
std::optional<std::uint32_t> TimedRead(DriveReader& reader, std::int32_t lba, std::uint32_t sectors) {
    const AudioAnswer answer = reader.ReadAudio(lba, sectors);
    if (!answer.ok) {
        std::fprintf(stderr, "cache test: the read of LBA %d failed (%s)\n", lba, answer.why.c_str());
        return std::nullopt;
    }
    return answer.elapsedMs;
}

// A block in the middle of the audio, far from the first audio sectors
// (read before it, so that it does not come from a cache) and from the
// flush read at LBA 0.
rip::CacheTimings MeasureCache(DriveReader& reader, std::int32_t audioStart, std::int32_t audioEnd,
                               int topSpeed) {
    rip::CacheTimings timings;
    const std::int32_t block = audioStart + (audioEnd - audioStart) / 2;
    if (block - audioStart < static_cast<std::int32_t>(2 * kFlushSectors + kCacheBlockSectors) ||
        block + static_cast<std::int32_t>(kCacheBlockSectors) > audioEnd) {
        std::fprintf(stderr, "cache test: the disc's audio is too short\n");
        return timings;
    }
    reader.SetSpeed(kSlowKBps);
    const auto first = TimedRead(reader, audioStart, kFlushSectors)
                           ? TimedRead(reader, block, kCacheBlockSectors)
                           : std::nullopt;
    std::optional<std::uint32_t> reread;
    for (int i = 0; i < kRereads && first; ++i) {
        const auto again = TimedRead(reader, block, kCacheBlockSectors);
        if (!again) {
            return timings;
        }
        reread = std::min(reread.value_or(*again), *again);
    }
    if (!first || !reread) {
        return timings;
    }
    timings.mediumMs = MediumMs(kCacheBlockSectors, topSpeed);
    timings.firstReadMs = *first;
    timings.rereadMs = *reread;
    if (rip::CacheFrom(timings) == Finding::Yes && TimedRead(reader, block, kCacheBlockSectors)) {
        // PARANOID's flush, its answer ignored as the preset ignores it: on a
        // disc whose LBA 0 is data it may fail, and leave the cache as it was.
        reader.ReadAudio(kFlushLba, kFlushSectors);
        timings.afterFlushMs = TimedRead(reader, block, kCacheBlockSectors);
    }
    return timings;
}

// One sector past the edge: refused (CHECK CONDITION) means no; a request
// that never reached the drive tells nothing.
Finding ReadsAt(DriveReader& reader, std::int32_t lba) {
    const AudioAnswer answer = reader.ReadAudio(lba, 1);
    if (answer.ok) {
        return Finding::Yes;
    }
    return answer.senseKey != 0 ? Finding::No : Finding::Unknown;
}

// One pass over the probe sectors with the C2 field: each sector's audio
// and whether its field flags a byte; refused when the drive rejects the
// field itself (ILLEGAL REQUEST, invalid field in the block).
struct C2Pass {
    bool refused = false;
    std::vector<std::vector<std::uint8_t>> audio; // empty for a sector not read
    std::vector<bool> flagged;
};

C2Pass ReadC2Pass(DriveReader& reader, std::int32_t from, std::uint32_t sectors) {
    C2Pass pass;
    pass.audio.resize(sectors);
    pass.flagged.resize(sectors);
    const std::uint32_t stride = device::SectorBytesWith(C2Field::Pointers);
    for (std::uint32_t at = 0; at < sectors; at += kC2SectorsPerRead) {
        const std::uint32_t n = std::min(kC2SectorsPerRead, sectors - at);
        const AudioAnswer answer =
            reader.ReadAudio(from + static_cast<std::int32_t>(at), n, C2Field::Pointers);
        if (!answer.ok) {
            pass.refused = answer.senseKey == 0x05 && answer.asc == 0x24;
            if (pass.refused) {
                return pass;
            }
            continue; // a sector that cannot be read at all tells nothing of the pointers
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* sector = answer.bytes.data() + std::size_t{i} * stride;
            pass.audio[at + i].assign(sector, sector + device::kAudioSectorBytes);
            pass.flagged[at + i] = rip::AnyC2Flag(sector + device::kAudioSectorBytes, kC2Bytes);
        }
    }
    return pass;
}

// Two passes, a read elsewhere between them so that the second comes from
// the disc, not the cache: a sector whose readings differ holds a wrong
// byte in one of them, which honest pointers flag.
rip::C2Finding MeasureC2(DriveReader& reader, const rip::RipTrack& first, std::int32_t audioEnd) {
    const std::uint32_t sectors =
        std::min<std::uint32_t>(kC2ProbeSectors, static_cast<std::uint32_t>(first.length));
    const C2Pass one = ReadC2Pass(reader, first.start, sectors);
    if (one.refused) {
        return rip::C2From(true, {});
    }
    reader.ReadAudio(std::max(audioEnd - static_cast<std::int32_t>(kFlushSectors), 0), kFlushSectors);
    const C2Pass two = ReadC2Pass(reader, first.start, sectors);
    std::vector<rip::C2Sector> compared;
    for (std::uint32_t i = 0; i < sectors; ++i) {
        if (!one.audio[i].empty() && !two.audio[i].empty()) {
            compared.push_back({one.audio[i] == two.audio[i], one.flagged[i] || two.flagged[i]});
        }
    }
    return rip::C2From(two.refused, compared);
}

void PrintFeatures(const rip::DriveFeatures& f, const rip::CacheTimings& t) {
    std::printf("cache: %s\n", rip::CacheText(f).c_str());
    if (t.mediumMs > 0) {
        std::printf("  %u-sector block: read %u ms, re-read %u ms (the disc needs at least %u ms)%s\n",
                    kCacheBlockSectors, t.firstReadMs, t.rereadMs, t.mediumMs,
                    t.afterFlushMs ? (", after the flush " + std::to_string(*t.afterFlushMs) + " ms").c_str()
                                   : "");
    }
    std::printf("over-read: %s\n", rip::OverreadText(f).c_str());
    std::printf("C2 pointers: %s\n", rip::C2Text(f).c_str());
}

bool StoreFeatures(const rip::DriveKey& key, const rip::DriveFeatures& features,
                   const std::filesystem::path& file) {
    if (key.Empty()) {
        std::fprintf(
            stderr, "vantaro: the drive gives no vendor, product or revision; the findings are not stored\n");
        return false;
    }
    std::string error;
    if (!rip::UpdateDriveSettings(
            file, [&](rip::DriveSettings& settings) { settings.Entry(key).features = features; }, error)) {
        std::fprintf(stderr, "vantaro: the findings are not stored: %s\n", VisibleText(error).c_str());
        return false;
    }
    std::fprintf(stderr, "stored for %s in %s\n", VisibleText(key.Text()).c_str(), file.c_str());
    return true;
}

} // namespace

int Analyze(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    const DiscFacts facts = GatherDiscFacts(v, false);
    const auto audio = facts.toc.AudioTracks();
    if (audio.empty()) {
        std::fprintf(stderr, "vantaro: the disc has no audio track\n");
        return kExitNoDisc;
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const char driveLetter = letter.empty() ? char{0} : letter[0];
    DriveReader reader(driveLetter);
    const std::int32_t audioEnd = facts.toc.AudioSessionEnd();

    rip::DriveFeatures features;
    const rip::CacheTimings timings = MeasureCache(reader, audio.front()->start, audioEnd,
                                                   TopSpeed(driveLetter).value_or(kUnknownTopSpeed));
    features.cache = rip::CacheFrom(timings);
    features.flushDefeatsCache = rip::FlushDefeatsFrom(timings);
    reader.SetSpeed(kFastest);
    features.leadIn = ReadsAt(reader, -1);
    features.leadOut = ReadsAt(reader, facts.toc.leadOut);
    features.c2 = MeasureC2(reader, *audio.front(), audioEnd);
    features.analysedUtc = UtcNowText();
    if (CancelRequested()) {
        return kExitCancelled;
    }

    const DriveIdentity identity = IdentifyDrive(driveLetter);
    const rip::DriveKey key = rip::KeyOf(identity.vendor, identity.product, identity.revision);
    if (!options.json) {
        PrintFeatures(features, timings);
    }
    const std::filesystem::path file = rip::DriveSettingsPath();
    const bool stored = StoreFeatures(key, features, file);
    if (options.json) {
        PrintDocument(
            {{"drive", {{"vendor", key.vendor}, {"product", key.product}, {"revision", key.revision}}},
             {"features", rip::FeaturesJson(features)},
             {"stored", stored},
             {"settingsFile", file.string()}});
    }
    return stored ? kExitOk : kExitLost;
}

} // namespace kv::tools
