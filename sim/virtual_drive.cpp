#include "sim/virtual_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "sim/sector_bytes.h"

namespace kv::sim {
namespace {

using platform::DataDirection;
using platform::PassThroughRequest;
using platform::PassThroughResult;
using platform::Tick;

constexpr std::uint32_t kMinSpeedKBps = 176;
constexpr std::size_t kSenseBytes = 18;
// The log keeps the most recent commands; a long host session drops the oldest half at a time.
constexpr std::size_t kMaxLogEntries = 200000;

bool Reached(Tick now, Tick when) {
    return static_cast<Tick>(now - when) < 0x80000000u;
}

std::uint32_t Be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}
std::uint32_t Be24(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | Be24(p + 1);
}

Tick Now() {
    platform::Clock* clock = platform::Current().clock;
    return clock != nullptr ? clock->TickCount() : 0;
}

// How one sector of a read command is laid out in the transfer.
struct SectorLayout {
    std::uint32_t bytes = 0;
    bool raw = false; // all 2352 bytes as they are on the disc (audio, or raw data)
    std::uint32_t syncBytes = 0, headerBytes = 0, userBytes = 0, edcBytes = 0, c2Bytes = 0;
};

struct Reply {
    bool check = false;
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::optional<std::uint32_t> info;
    std::uint32_t transferred = 0; // bytes moved
    std::uint32_t claimed = 0;     // bytes the drive says it moved (residual)
    std::uint64_t costUs = 0;
    std::string note;
};

Reply Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::string note = {}) {
    Reply reply;
    reply.check = true;
    reply.key = key;
    reply.asc = asc;
    reply.ascq = ascq;
    reply.note = std::move(note);
    return reply;
}

Reply IllegalRequest(std::uint8_t asc, std::uint8_t ascq = 0, std::string note = {}) {
    return Check(0x05, asc, ascq, std::move(note));
}

} // namespace

struct VirtualDrive::Impl {
    struct Scheduled {
        Tick when = 0;
        bool insert = false;
        std::optional<Disc> disc;
    };
    struct Cache {
        bool valid = false;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        int displacement = 0;
        std::uint64_t nonce = 0;
    };

    Personality* personality = nullptr;
    Faults faults;
    platform::ScsiAddress address;
    std::optional<Disc> disc;
    bool trayOpen = false;
    bool locked = false;
    bool spinning = false;
    bool paused = false;
    bool unitAttention = false;
    bool readyPending = false;
    Tick readyAt = 0;
    std::uint32_t speed = 0;
    std::uint32_t requestedSpeed = 0;
    std::uint32_t blockLength = 2048;
    std::uint8_t density = 0;
    std::array<std::uint8_t, 8> page01{0x01, 0x06, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 8> page23{0x23, 0x06, 0, 0, 0, 0, 0, 0};
    std::uint32_t head = 0;
    Cache cache;
    std::uint64_t rng = 0;
    std::uint64_t nonce = 0;
    std::map<std::uint32_t, int> badAttempts;
    int tocReads = 0;
    int failNext = 0;
    std::uint32_t failNextError = 0;
    std::vector<std::pair<int, std::uint32_t>> failAfter;
    std::map<int, std::uint32_t> mciLengths;
    bool mciFails = false;
    std::vector<CommandRecord> log;
    std::vector<Scheduled> scheduled;
    std::uint64_t remainderUs = 0;
    std::uint64_t totalBusyMs = 0;
    std::array<std::uint8_t, kSenseBytes> lastSense{};
    bool lastSenseValid = false;

    void Record(CommandRecord record) {
        if (log.size() >= kMaxLogEntries) {
            log.erase(log.begin(), log.begin() + static_cast<long>(kMaxLogEntries / 2));
        }
        log.push_back(std::move(record));
    }

    std::uint64_t Random() {
        rng += 0x9E3779B97F4A7C15ull;
        return Mix(rng, faults.seed, 0x6a6974);
    }

    void ApplyDue(Tick now) {
        std::stable_sort(scheduled.begin(), scheduled.end(), [now](const Scheduled& a, const Scheduled& b) {
            return static_cast<Tick>(a.when - now) + 0x80000000u <
                   static_cast<Tick>(b.when - now) + 0x80000000u;
        });
        while (!scheduled.empty() && Reached(now, scheduled.front().when)) {
            Scheduled& event = scheduled.front();
            if (event.insert && event.disc.has_value()) {
                Insert(*event.disc, now);
            } else {
                Remove();
            }
            scheduled.erase(scheduled.begin());
        }
    }

    void Remove() {
        disc.reset();
        trayOpen = false;
        spinning = false;
        paused = false;
        cache.valid = false;
        readyPending = false;
    }

    void Insert(Disc d, Tick now) {
        disc = std::move(d);
        trayOpen = false;
        Arrived(now);
    }

    void Arrived(Tick now) {
        spinning = false;
        cache.valid = false;
        badAttempts.clear();
        unitAttention = true;
        readyPending = personality->loadMs > 0;
        readyAt = now + personality->loadMs;
    }

    bool InNotReadyWindow(Tick now) const {
        for (const TimeWindow& window : faults.notReady) {
            if (Reached(now, window.from) && !Reached(now, window.to)) {
                return true;
            }
        }
        return readyPending && !Reached(now, readyAt);
    }

    // Sense for a command that needs the medium, or none when ready.
    std::optional<Reply> NotReady(Tick now) {
        if (trayOpen) {
            return Check(0x02, 0x3A, 0x02);
        }
        if (!disc) {
            return Check(0x02, 0x3A, 0x01);
        }
        if (InNotReadyWindow(now)) {
            return Check(0x02, 0x04, 0x01);
        }
        readyPending = false;
        return std::nullopt;
    }

    std::uint64_t MoveHead(std::uint32_t lba) {
        std::uint64_t us = 0;
        if (!spinning) {
            us += std::uint64_t{personality->spinUpMs} * 1000;
            spinning = true;
        }
        const std::uint32_t distance = lba > head ? lba - head : head - lba;
        if (distance > 0 && disc) {
            const std::uint64_t span = std::max<std::uint32_t>(disc->leadOut, 1);
            us += std::min<std::uint64_t>(std::uint64_t{personality->seekMs} * 1000,
                                          std::uint64_t{personality->seekMs} * 1000 * distance / span);
        }
        head = lba;
        return us;
    }

    std::uint64_t TransferUs(std::uint64_t bytes) const {
        return bytes * 1000 / std::max<std::uint32_t>(speed, 1);
    }

    Reply Interpret(const PassThroughRequest& request, Tick now);
    Reply Inquiry(const PassThroughRequest& request);
    Reply RequestSense(const PassThroughRequest& request);
    Reply StartStop(const std::uint8_t* cdb, Tick now);
    Reply ReadToc(const PassThroughRequest& request, Tick now);
    Reply ReadTrackInformation(const PassThroughRequest& request, Tick now);
    Reply ModeSelect(const PassThroughRequest& request);
    Reply ModeSense(const PassThroughRequest& request);
    Reply Read(const PassThroughRequest& request, Tick now);
    std::optional<Reply> Layout(const std::uint8_t* cdb, std::uint8_t opcode, const Track& track,
                                SectorLayout& layout) const;
    const Track* ReadableTrack(std::uint32_t lba) const;
    bool FillSectors(std::uint32_t lba, std::uint32_t count, const std::vector<SectorLayout>& layouts,
                     int displacement, std::uint64_t readNonce, std::vector<std::uint8_t>& out) const;
};

namespace {

std::uint32_t Copy(const PassThroughRequest& request, const std::uint8_t* bytes, std::size_t size,
                   std::uint32_t allocation) {
    const std::size_t room = request.data != nullptr ? request.dataLength : 0;
    const std::size_t n = std::min<std::size_t>({size, allocation, room});
    if (n > 0) {
        std::memcpy(request.data, bytes, n);
    }
    return static_cast<std::uint32_t>(n);
}

std::uint32_t CommandBit(const std::uint8_t* cdb) {
    switch (cdb[0]) {
    case 0xBE:
        if (cdb[9] == 0x10) {
            return kReadCd10;
        }
        if ((cdb[9] & 0xE0) != 0 && (cdb[9] & 0x10) != 0) {
            return kReadCdF0;
        }
        return kReadCdOther;
    case 0x28:
        return kRead10;
    case 0xD4:
        return kReadD4;
    case 0xD8:
        return kReadD8;
    default:
        return 0;
    }
}

std::uint8_t MinimumCdbLength(std::uint8_t opcode) {
    switch (opcode) {
    case 0x00:
    case 0x03:
    case 0x12:
    case 0x15:
    case 0x1A:
    case 0x1B:
    case 0x1E:
        return 6;
    case 0x28:
    case 0x43:
    case 0x4B:
    case 0x52:
    case 0xD4:
        return 10;
    default:
        return 12;
    }
}

} // namespace

Reply VirtualDrive::Impl::Interpret(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    const std::uint8_t opcode = cdb[0];
    static const std::uint8_t kKnown[] = {0x00, 0x03, 0x12, 0x15, 0x1A, 0x1B, 0x1E, 0x28,
                                          0x43, 0x4B, 0x52, 0xBB, 0xBE, 0xD4, 0xD8};
    if (std::find(std::begin(kKnown), std::end(kKnown), opcode) == std::end(kKnown)) {
        return IllegalRequest(0x20);
    }
    if (request.cdbLength < MinimumCdbLength(opcode) || request.cdbLength > 16) {
        return IllegalRequest(0x24, 0, "command block too short");
    }
    if (opcode == 0x12) {
        return Inquiry(request);
    }
    if (opcode == 0x03) {
        return RequestSense(request);
    }
    if (unitAttention) {
        unitAttention = false;
        return Check(0x06, 0x28, 0x00);
    }
    switch (opcode) {
    case 0x00: {
        if (auto busy = NotReady(now)) {
            return *busy;
        }
        return {};
    }
    case 0x1B:
        return StartStop(cdb, now);
    case 0x1E:
        locked = (cdb[4] & 0x01) != 0;
        return {};
    case 0x4B: {
        if (auto busy = NotReady(now)) {
            return *busy;
        }
        if (personality->pauseFails) {
            return Check(0x05, 0x2C, 0x00);
        }
        paused = (cdb[8] & 0x01) == 0;
        return {};
    }
    case 0xBB: {
        requestedSpeed = Be16(cdb + 2);
        speed = std::clamp(requestedSpeed, kMinSpeedKBps, std::max(personality->maxSpeedKBps, kMinSpeedKBps));
        return {};
    }
    case 0x43:
        return ReadToc(request, now);
    case 0x52:
        return ReadTrackInformation(request, now);
    case 0x15:
        return ModeSelect(request);
    case 0x1A:
        return ModeSense(request);
    default:
        return Read(request, now);
    }
}

Reply VirtualDrive::Impl::Inquiry(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    if ((cdb[1] & 0x01) != 0) {
        return IllegalRequest(0x24); // no vital product data pages
    }
    std::array<std::uint8_t, 36> data{};
    data[0] = 0x05; // CD-ROM device
    data[1] = 0x80; // removable medium
    data[2] = 0x00;
    data[3] = 0x02; // response data format
    data[4] = static_cast<std::uint8_t>(data.size() - 5);
    const auto put = [&](std::size_t offset, std::size_t width, const std::string& text) {
        for (std::size_t i = 0; i < width; ++i) {
            data[offset + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
        }
    };
    put(8, 8, personality->vendor);
    put(16, 16, personality->product);
    put(32, 4, personality->revision);
    Reply reply;
    reply.transferred = Copy(request, data.data(), data.size(), Be16(cdb + 3));
    reply.claimed = reply.transferred;
    return reply;
}

Reply VirtualDrive::Impl::RequestSense(const PassThroughRequest& request) {
    std::array<std::uint8_t, kSenseBytes> data{};
    if (lastSenseValid) {
        data = lastSense;
        lastSenseValid = false;
    } else {
        data[0] = 0x70;
        data[7] = kSenseBytes - 8;
    }
    Reply reply;
    reply.transferred = Copy(request, data.data(), data.size(), request.cdb[4]);
    reply.claimed = reply.transferred;
    return reply;
}

Reply VirtualDrive::Impl::StartStop(const std::uint8_t* cdb, Tick now) {
    const bool start = (cdb[4] & 0x01) != 0;
    const bool loadEject = (cdb[4] & 0x02) != 0;
    const bool immediate = (cdb[1] & 0x01) != 0;
    Reply reply;
    if (loadEject && !start) {
        if (locked) {
            return IllegalRequest(0x53, 0x02);
        }
        trayOpen = true;
        spinning = false;
        paused = false;
        cache.valid = false;
        reply.note = "tray opened";
        return reply;
    }
    if (loadEject && start) {
        if (trayOpen) {
            trayOpen = false;
            if (disc) {
                Arrived(now);
            }
            reply.note = "tray closed";
        }
        return reply;
    }
    if (start) {
        if (auto busy = NotReady(now)) {
            return *busy;
        }
        if (!spinning && !immediate) {
            reply.costUs = std::uint64_t{personality->spinUpMs} * 1000;
        }
        spinning = true;
        return reply;
    }
    spinning = false;
    cache.valid = false;
    return reply;
}

Reply VirtualDrive::Impl::ReadToc(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    const bool msf = (cdb[1] & 0x02) != 0;
    const std::uint8_t format = cdb[2] & 0x0F;
    const std::uint32_t allocation = Be16(cdb + 7);
    if (format > 1) {
        return IllegalRequest(0x24);
    }
    ++tocReads;
    if (tocReads <= faults.failToc) {
        return Check(0x03, 0x57, 0x00);
    }
    const auto putAddress = [msf](std::uint8_t* p, std::uint32_t lba) {
        if (msf) {
            const MsfAddress m = LbaToMsf(lba);
            p[0] = 0;
            p[1] = m.minute;
            p[2] = m.second;
            p[3] = m.frame;
        } else {
            PutBe32(p, lba);
        }
    };
    std::vector<std::uint8_t> data(4);
    const auto descriptor = [&](std::uint8_t control, std::uint8_t number, std::uint32_t lba) {
        std::uint8_t d[8] = {0, static_cast<std::uint8_t>(0x10 | (control & 0x0F)), number, 0, 0, 0, 0, 0};
        putAddress(d + 4, lba);
        data.insert(data.end(), d, d + 8);
    };
    if (format == 1) {
        // Session information: the first track of the last session.
        const int last = disc->SessionCount();
        const auto first = std::find_if(disc->tracks.begin(), disc->tracks.end(),
                                        [last](const Track& t) { return t.session == last; });
        data[2] = 1;
        data[3] = static_cast<std::uint8_t>(last);
        descriptor(first->control, static_cast<std::uint8_t>(first->number), first->start);
    } else {
        const std::uint8_t startTrack = cdb[6];
        data[2] = static_cast<std::uint8_t>(disc->FirstTrack());
        data[3] = static_cast<std::uint8_t>(disc->LastTrack());
        if (startTrack != 0xAA && startTrack > disc->LastTrack()) {
            return IllegalRequest(0x24);
        }
        for (const Track& track : disc->tracks) {
            if (startTrack != 0xAA && track.number >= startTrack) {
                descriptor(track.control, static_cast<std::uint8_t>(track.number), track.start);
            }
        }
        descriptor(disc->tracks.back().control, 0xAA, disc->leadOut);
    }
    PutBe16(data.data(), static_cast<std::uint32_t>(data.size() - 2));
    Reply reply;
    reply.transferred = Copy(request, data.data(), data.size(), allocation);
    reply.claimed = reply.transferred;
    return reply;
}

Reply VirtualDrive::Impl::ReadTrackInformation(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    const std::uint32_t value = Be32(cdb + 2);
    const Track* track = nullptr;
    switch (cdb[1] & 0x03) {
    case 0: // by address
        track = disc->TrackAt(value);
        break;
    case 1: // by track number
        track = disc->TrackNumbered(static_cast<int>(value));
        break;
    case 2: // by session: its first track
        for (const Track& t : disc->tracks) {
            if (track == nullptr && t.session == static_cast<int>(value)) {
                track = &t;
            }
        }
        break;
    default:
        break;
    }
    if (track == nullptr) {
        return IllegalRequest(0x24);
    }
    std::array<std::uint8_t, 36> data{};
    PutBe16(data.data(), static_cast<std::uint32_t>(data.size() - 2));
    data[2] = static_cast<std::uint8_t>(track->number);
    data[3] = static_cast<std::uint8_t>(track->session);
    data[5] = static_cast<std::uint8_t>((track->trackMode & 0x0F) |
                                        ((track->control & kControlCopyPermitted) << 3));
    data[6] = static_cast<std::uint8_t>(track->dataMode & 0x0F);
    PutBe32(data.data() + 8, track->start);
    PutBe32(data.data() + 24, track->length);
    PutBe32(data.data() + 28, track->End() - 1);
    Reply reply;
    reply.transferred = Copy(request, data.data(), data.size(), Be16(cdb + 7));
    reply.claimed = reply.transferred;
    return reply;
}

Reply VirtualDrive::Impl::ModeSelect(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    const std::uint32_t listLength = cdb[4];
    // The parameter list is taken whatever direction the request names, as
    // the ATAPI drives this stands in for do with an unspecified direction.
    const std::uint32_t available = request.data != nullptr ? request.dataLength : 0;
    if (listLength == 0) {
        return {};
    }
    if (available < listLength || listLength < 4) {
        return IllegalRequest(0x1A, 0, "parameter list shorter than its length");
    }
    const auto* list = static_cast<const std::uint8_t*>(request.data);
    const std::uint32_t descriptorLength = list[3];
    if (descriptorLength != 0 && descriptorLength != 8) {
        return IllegalRequest(0x26);
    }
    if (4 + descriptorLength > listLength) {
        return IllegalRequest(0x1A);
    }
    std::uint32_t newBlock = blockLength;
    std::uint8_t newDensity = density;
    if (descriptorLength == 8) {
        newDensity = list[4];
        newBlock = Be24(list + 9);
        const bool rawAudio = newBlock == 2352 && (personality->readCommands & kRead10) != 0;
        if (newBlock != 2048 && newBlock != 2336 && !rawAudio) {
            return IllegalRequest(0x26, 0, "block length refused");
        }
    }
    auto newPage01 = page01;
    auto newPage23 = page23;
    std::uint32_t offset = 4 + descriptorLength;
    while (offset + 2 <= listLength) {
        const std::uint8_t code = list[offset] & 0x3F;
        const std::uint32_t length = list[offset + 1];
        if (offset + 2 + length > listLength) {
            return IllegalRequest(0x26, 0, "mode page runs past the list");
        }
        if (code == 0x01 || code == 0x23) {
            auto& page = code == 0x01 ? newPage01 : newPage23;
            page.fill(0);
            std::memcpy(page.data(), list + offset, std::min<std::size_t>(page.size(), 2 + length));
        } else if (code != 0x00) {
            return IllegalRequest(0x26, 0, "mode page not supported");
        }
        offset += 2 + length;
    }
    Reply reply;
    if (newBlock != blockLength) {
        reply.note = "block length " + std::to_string(newBlock);
    }
    blockLength = newBlock;
    density = newDensity;
    page01 = newPage01;
    page23 = newPage23;
    reply.claimed = listLength;
    reply.transferred = listLength;
    return reply;
}

Reply VirtualDrive::Impl::ModeSense(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    const bool noDescriptor = (cdb[1] & 0x08) != 0;
    const std::uint8_t code = cdb[2] & 0x3F;
    std::vector<std::uint8_t> data(4);
    if (!noDescriptor) {
        data[3] = 8;
        std::uint8_t d[8] = {density, 0, 0, 0, 0, 0, 0, 0};
        d[5] = static_cast<std::uint8_t>(blockLength >> 16);
        d[6] = static_cast<std::uint8_t>(blockLength >> 8);
        d[7] = static_cast<std::uint8_t>(blockLength);
        data.insert(data.end(), d, d + 8);
    }
    if (code == 0x01 || code == 0x3F) {
        data.insert(data.end(), page01.begin(), page01.end());
    }
    if (code == 0x23 || code == 0x3F) {
        data.insert(data.end(), page23.begin(), page23.end());
    }
    if (code != 0x01 && code != 0x23 && code != 0x3F && code != 0x00) {
        return IllegalRequest(0x24);
    }
    data[0] = static_cast<std::uint8_t>(data.size() - 1);
    Reply reply;
    reply.transferred = Copy(request, data.data(), data.size(), cdb[4]);
    reply.claimed = reply.transferred;
    return reply;
}

const Track* VirtualDrive::Impl::ReadableTrack(std::uint32_t lba) const {
    if (const Track* track = disc->TrackAt(lba)) {
        return track;
    }
    // The pregap before the first track reads as that track.
    if (!disc->tracks.empty() && lba < disc->tracks.front().start) {
        return &disc->tracks.front();
    }
    return nullptr;
}

std::optional<Reply> VirtualDrive::Impl::Layout(const std::uint8_t* cdb, std::uint8_t opcode,
                                                const Track& track, SectorLayout& layout) const {
    const bool audio = track.kind == TrackKind::Audio;
    const std::uint32_t user = track.kind == TrackKind::Mode2 ? 2336 : 2048;
    layout = {};
    if (opcode == 0xD4 || opcode == 0xD8) {
        layout.raw = true;
        layout.bytes = kSectorBytes;
        return std::nullopt;
    }
    if (opcode == 0x28) {
        if (audio) {
            if (blockLength != 2352) {
                return IllegalRequest(0x64, 0, "audio needs 2352-byte blocks");
            }
            layout.raw = true;
            layout.bytes = kSectorBytes;
        } else if (blockLength == 2352) {
            layout.raw = true;
            layout.bytes = kSectorBytes;
        } else if (blockLength == user) {
            layout.headerBytes = 0;
            layout.userBytes = user;
            layout.bytes = user;
        } else {
            return IllegalRequest(0x64);
        }
        return std::nullopt;
    }
    // READ CD
    const std::uint8_t expected = (cdb[1] >> 2) & 0x07;
    const bool typeMatches = expected == 0 || (expected == 1 && audio) ||
                             (expected == 2 && track.kind == TrackKind::Mode1) ||
                             (expected == 3 && track.kind == TrackKind::Mode2);
    if (!typeMatches) {
        return IllegalRequest(0x64, 0, "sector type differs");
    }
    const std::uint8_t flags = cdb[9];
    const std::uint8_t c2 = (flags >> 1) & 0x03;
    if (c2 == 3) {
        return IllegalRequest(0x24);
    }
    layout.c2Bytes = c2 == 1 ? 294 : c2 == 2 ? 296 : 0;
    if (audio) {
        if ((flags & 0x10) != 0) {
            layout.raw = true;
            layout.userBytes = kSectorBytes;
        }
    } else {
        layout.syncBytes = (flags & 0x80) != 0 ? 12 : 0;
        layout.headerBytes = (flags & 0x20) != 0 ? 4 : 0;
        layout.userBytes = (flags & 0x10) != 0 ? user : 0;
        layout.edcBytes = (flags & 0x08) != 0 && track.kind == TrackKind::Mode1 ? 288 : 0;
        layout.raw =
            layout.syncBytes + layout.headerBytes + layout.userBytes + layout.edcBytes == kSectorBytes;
    }
    layout.bytes = (audio ? layout.userBytes
                          : layout.syncBytes + layout.headerBytes + layout.userBytes + layout.edcBytes) +
                   layout.c2Bytes;
    return std::nullopt;
}

bool VirtualDrive::Impl::FillSectors(std::uint32_t lba, std::uint32_t count,
                                     const std::vector<SectorLayout>& layouts, int displacement,
                                     std::uint64_t readNonce, std::vector<std::uint8_t>& out) const {
    std::array<std::uint8_t, kSectorBytes> sector{};
    const auto raw = [&](std::uint32_t at, std::uint8_t* dst) {
        auto span = std::span<std::uint8_t, kSectorBytes>(sector);
        if (!disc->content->ReadSector(at, span)) {
            return false;
        }
        std::memcpy(dst, sector.data(), kSectorBytes);
        for (const SectorRange& wrong : faults.wrongData) {
            if (wrong.Contains(at)) {
                // Wrong bytes, different on every medium read, as a marginal disc gives them.
                for (std::uint32_t i = 0; i < kSectorBytes; i += 8) {
                    const std::uint64_t noise = Mix(readNonce, std::uint64_t{at} << 12 | i, 0x77726f6e);
                    for (int b = 0; b < 8; ++b) {
                        dst[i + static_cast<std::uint32_t>(b)] ^=
                            static_cast<std::uint8_t>((noise >> (b * 8)) | 1);
                    }
                }
            }
        }
        return true;
    };
    const bool plainAudio = std::all_of(layouts.begin(), layouts.end(), [](const SectorLayout& l) {
        return l.raw && l.c2Bytes == 0 && l.bytes == kSectorBytes;
    });
    if (plainAudio && displacement != 0) {
        // The stream of raw bytes shifted by whole stereo samples.
        const std::int64_t begin = std::int64_t{lba} * kSectorBytes + std::int64_t{displacement} * 4;
        const std::int64_t end = begin + std::int64_t{count} * kSectorBytes;
        const std::int64_t limit = std::int64_t{disc->leadOut} * kSectorBytes;
        std::array<std::uint8_t, kSectorBytes> tmp{};
        std::size_t written = 0;
        for (std::int64_t pos = begin; pos < end;) {
            const std::int64_t sectorIndex = pos >= 0 ? pos / kSectorBytes : -1;
            const std::int64_t within = pos - sectorIndex * kSectorBytes;
            const std::int64_t take = std::min<std::int64_t>(kSectorBytes - within, end - pos);
            if (pos < 0 || pos >= limit) {
                std::memset(out.data() + written, 0, static_cast<std::size_t>(take));
            } else {
                if (!raw(static_cast<std::uint32_t>(sectorIndex), tmp.data())) {
                    return false;
                }
                std::memcpy(out.data() + written, tmp.data() + within, static_cast<std::size_t>(take));
            }
            written += static_cast<std::size_t>(take);
            pos += take;
        }
        return true;
    }
    std::array<std::uint8_t, kSectorBytes> bytes{};
    std::size_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const SectorLayout& layout = layouts[i];
        if (layout.bytes == 0) {
            continue;
        }
        if (!raw(lba + i, bytes.data())) {
            return false;
        }
        std::uint8_t* dst = out.data() + written;
        if (layout.raw) {
            std::memcpy(dst, bytes.data(), kSectorBytes);
            dst += kSectorBytes;
        } else {
            const auto piece = [&](std::uint32_t from, std::uint32_t length) {
                std::memcpy(dst, bytes.data() + from, length);
                dst += length;
            };
            piece(0, layout.syncBytes);
            piece(12, layout.headerBytes);
            piece(16, layout.userBytes);
            piece(16 + 2048, layout.edcBytes);
        }
        std::memset(dst, 0, layout.c2Bytes); // no C2 errors
        written += layout.bytes;
    }
    return true;
}

Reply VirtualDrive::Impl::Read(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    const std::uint8_t opcode = cdb[0];
    const std::uint32_t bit = CommandBit(cdb);
    if ((personality->readCommands & bit) == 0) {
        if (opcode == 0xBE && (personality->readCommands & (kReadCd10 | kReadCdF0 | kReadCdOther)) != 0) {
            return IllegalRequest(0x24, 0, "READ CD form not supported");
        }
        if (opcode != 0x28) {
            return IllegalRequest(0x20);
        }
    }
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    std::uint32_t lba = 0;
    std::uint32_t count = 0;
    switch (opcode) {
    case 0xBE:
        lba = Be32(cdb + 2);
        count = Be24(cdb + 6);
        if (cdb[10] != 0) {
            return IllegalRequest(0x24, 0, "no sub-channel data");
        }
        break;
    case 0x28:
    case 0xD4:
        lba = Be32(cdb + 2);
        count = Be16(cdb + 7);
        break;
    default: // 0xD8
        lba = Be32(cdb + 2);
        count = Be32(cdb + 6);
        if (cdb[10] != 0) {
            return IllegalRequest(0x24, 0, "no sub-channel data");
        }
        break;
    }
    if (count == 0) {
        return {};
    }
    if (lba >= disc->leadOut || count > disc->leadOut - lba) {
        Reply reply = IllegalRequest(0x21);
        reply.info = lba;
        return reply;
    }
    std::vector<SectorLayout> layouts(count);
    std::uint64_t total = 0;
    bool allAudio = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Track* track = ReadableTrack(lba + i);
        if (track == nullptr) {
            Reply reply = IllegalRequest(0x21, 0, "outside the recorded area");
            reply.info = lba + i;
            return reply;
        }
        if (opcode == 0x28 && track->kind == TrackKind::Audio && (personality->readCommands & kRead10) == 0) {
            return IllegalRequest(0x64, 0, "no audio through READ(10)");
        }
        if (auto refused = Layout(cdb, opcode, *track, layouts[i])) {
            return *refused;
        }
        allAudio = allAudio && track->kind == TrackKind::Audio;
        total += layouts[i].bytes;
    }
    Reply reply;
    const bool cached = personality->cacheSectors > 0 && cache.valid && lba >= cache.first &&
                        std::uint64_t{lba} + count <= std::uint64_t{cache.first} + cache.count;
    int displacement = 0;
    std::uint64_t readNonce = 0;
    if (cached) {
        displacement = cache.displacement;
        readNonce = cache.nonce;
        reply.note = "cache hit";
        head = lba + count;
    } else {
        reply.costUs += MoveHead(lba);
        // Unreadable sectors: every read that touches them counts one attempt for each.
        std::optional<std::uint32_t> failing;
        for (const SectorRange& bad : faults.bad) {
            for (std::uint32_t s = std::max(bad.first, lba); s <= bad.last && s < lba + count; ++s) {
                const int attempts = ++badAttempts[s];
                if ((faults.badRetries < 0 || attempts <= faults.badRetries) && (!failing || s < *failing)) {
                    failing = s;
                }
            }
        }
        if (failing) {
            reply.costUs += TransferUs(std::uint64_t{*failing - lba} * kSectorBytes);
            head = *failing;
            cache.valid = false;
            Reply error = Check(0x03, 0x11, 0x00, "unreadable sector " + std::to_string(*failing));
            error.info = *failing;
            error.costUs = reply.costUs;
            return error;
        }
        const bool anchored =
            faults.jitterAnchored && std::any_of(disc->tracks.begin(), disc->tracks.end(),
                                                 [lba](const Track& t) { return t.start == lba; });
        if (allAudio && faults.jitterSamples > 0 && !anchored) {
            const auto span = static_cast<std::uint64_t>(faults.jitterSamples) * 2 + 1;
            displacement = static_cast<int>(Random() % span) - faults.jitterSamples;
        }
        readNonce = Mix(faults.seed, ++nonce, 0x72656164);
        reply.costUs += TransferUs(total);
        head = lba + count;
        if (personality->cacheSectors > 0) {
            const std::uint32_t kept = std::min(count, personality->cacheSectors);
            cache = Cache{true, lba + count - kept, kept, displacement, readNonce};
        }
        if (displacement != 0) {
            reply.note = "jitter " + std::to_string(displacement);
        }
    }
    const std::uint32_t room = request.data != nullptr ? request.dataLength : 0;
    const auto claimed = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, room));
    if (total > room) {
        reply.note += reply.note.empty() ? "cut to buffer" : ", cut to buffer";
    }
    reply.claimed = claimed;
    if ((personality->noDataCommands & bit) != 0) {
        reply.note += reply.note.empty() ? "no data delivered" : ", no data delivered";
        return reply;
    }
    // Only the sectors that reach the buffer are made, whatever the command asked for.
    std::uint32_t fillCount = 0;
    std::uint64_t fillBytes = 0;
    while (fillCount < count && fillBytes < claimed) {
        fillBytes += layouts[fillCount++].bytes;
    }
    layouts.resize(fillCount);
    std::vector<std::uint8_t> out(fillBytes);
    if (!FillSectors(lba, fillCount, layouts, displacement, readNonce, out)) {
        Reply error = Check(0x03, 0x11, 0x00, "image read failed");
        error.costUs = reply.costUs;
        return error;
    }
    if (claimed > 0) {
        std::memcpy(request.data, out.data(), claimed);
    }
    reply.transferred = claimed;
    return reply;
}

VirtualDrive::VirtualDrive(std::optional<Disc> disc, Personality personality, Faults faults,
                           platform::ScsiAddress address)
    : personality_(std::move(personality)), impl_(std::make_unique<Impl>()) {
    impl_->personality = &personality_;
    impl_->faults = std::move(faults);
    impl_->address = address;
    impl_->disc = std::move(disc);
    impl_->speed = std::max(personality_.maxSpeedKBps, kMinSpeedKBps);
    impl_->rng = impl_->faults.seed;
}

VirtualDrive::~VirtualDrive() = default;

platform::ScsiAddress VirtualDrive::Address() const {
    std::lock_guard lock(mutex_);
    return impl_->address;
}

std::uint32_t VirtualDrive::Open(platform::DeviceAccess access) {
    std::lock_guard lock(mutex_);
    if (access == platform::DeviceAccess::ReadWrite && personality_.readOnlyOpen) {
        return platform::syserr::kAccessDenied;
    }
    return platform::syserr::kSuccess;
}

PassThroughResult VirtualDrive::Execute(const PassThroughRequest& request) {
    std::unique_lock lock(mutex_);
    Impl& d = *impl_;
    const Tick now = Now();
    d.ApplyDue(now);
    CommandRecord record;
    record.cdb.assign(request.cdb.begin(),
                      request.cdb.begin() + std::min<std::size_t>(request.cdbLength, 16));
    record.direction = request.direction;
    record.dataLength = request.dataLength;
    record.startTick = now;
    PassThroughResult result;

    std::uint32_t transportError = 0;
    if (d.failNext > 0) {
        --d.failNext;
        transportError = d.failNextError;
    }
    for (auto& [remaining, error] : d.failAfter) {
        if (remaining-- == 0 && transportError == 0) {
            transportError = error;
        }
    }
    std::erase_if(d.failAfter, [](const auto& entry) { return entry.first < 0; });
    if (transportError != 0) {
        record.outcome = Outcome::TransportError;
        record.systemError = transportError;
        result.osSuccess = false;
        result.systemError = transportError;
        result.residual = request.dataLength;
        d.Record(std::move(record));
        return result;
    }

    Reply reply = request.cdbLength == 0 ? IllegalRequest(0x20) : d.Interpret(request, now);
    result.osSuccess = true;
    result.residual = request.dataLength - std::min(request.dataLength, reply.claimed);
    record.transferred = reply.transferred;
    record.note = reply.note;
    if (reply.check) {
        result.scsiStatus = platform::kScsiStatusCheckCondition;
        std::array<std::uint8_t, kSenseBytes> sense{};
        sense[0] = 0x70;
        sense[2] = reply.key;
        sense[7] = kSenseBytes - 8;
        sense[12] = reply.asc;
        sense[13] = reply.ascq;
        if (reply.info) {
            sense[0] |= 0x80;
            PutBe32(sense.data() + 3, *reply.info);
        }
        std::copy(sense.begin(), sense.end(), result.sense.begin());
        result.senseLength = kSenseBytes;
        d.lastSense = sense;
        d.lastSenseValid = true;
        record.outcome = Outcome::CheckCondition;
        record.senseKey = reply.key;
        record.asc = reply.asc;
        record.ascq = reply.ascq;
    } else {
        result.scsiStatus = platform::kScsiStatusGood;
    }
    // A command that would outlast the request's time-out is given up on by
    // the transport at the time-out (the drive has done its part regardless).
    const std::uint64_t timeoutUs = std::uint64_t{request.timeoutSeconds} * 1000000u;
    if (personality_.timing && timeoutUs > 0 && reply.costUs > timeoutUs) {
        reply.costUs = timeoutUs;
        result = PassThroughResult{};
        result.osSuccess = false;
        result.systemError = platform::syserr::kSemTimeout;
        result.residual = request.dataLength;
        record.outcome = Outcome::TransportError;
        record.systemError = platform::syserr::kSemTimeout;
        record.note += record.note.empty() ? "timed out" : ", timed out";
    }
    std::uint32_t sleepMs = 0;
    if (personality_.timing && reply.costUs > 0) {
        d.remainderUs += reply.costUs;
        sleepMs = static_cast<std::uint32_t>(d.remainderUs / 1000);
        d.remainderUs %= 1000;
        d.totalBusyMs += sleepMs;
    }
    record.durationMs = sleepMs;
    d.Record(std::move(record));
    lock.unlock();
    if (sleepMs > 0) {
        if (platform::Clock* clock = platform::Current().clock) {
            clock->Sleep(sleepMs);
        }
    }
    return result;
}

std::optional<platform::Msf> VirtualDrive::TrackLength(int track) {
    std::lock_guard lock(mutex_);
    Impl& d = *impl_;
    d.ApplyDue(Now());
    if (d.mciFails || !d.disc || d.trayOpen) {
        return std::nullopt;
    }
    const Track* t = d.disc->TrackNumbered(track);
    if (t == nullptr) {
        return std::nullopt;
    }
    const auto it = d.mciLengths.find(track);
    const std::uint32_t sectors = it != d.mciLengths.end() ? it->second : t->length;
    platform::Msf msf;
    msf.minutes = sectors / (60 * kSectorsPerSecond);
    msf.seconds = sectors / kSectorsPerSecond % 60;
    msf.frames = sectors % kSectorsPerSecond;
    return msf;
}

DriveState VirtualDrive::State() {
    std::lock_guard lock(mutex_);
    Impl& d = *impl_;
    const Tick now = Now();
    d.ApplyDue(now);
    DriveState state;
    state.speedKBps = d.speed;
    state.requestedSpeedKBps = d.requestedSpeed;
    state.trayLocked = d.locked;
    state.trayOpen = d.trayOpen;
    state.discLoaded = d.disc.has_value();
    state.mediaPresent = d.disc.has_value() && !d.trayOpen && !d.InNotReadyWindow(now);
    state.spinning = d.spinning;
    state.audioPaused = d.paused;
    state.blockLength = d.blockLength;
    state.density = d.density;
    state.errorRecoveryPage = d.page01;
    state.page23 = d.page23;
    state.headLba = d.head;
    state.totalBusyMs = d.totalBusyMs;
    return state;
}

std::vector<CommandRecord> VirtualDrive::CommandLog() const {
    std::lock_guard lock(mutex_);
    return impl_->log;
}

void VirtualDrive::ClearCommandLog() {
    std::lock_guard lock(mutex_);
    impl_->log.clear();
}

std::optional<Disc> VirtualDrive::disc() const {
    std::lock_guard lock(mutex_);
    return impl_->disc;
}

void VirtualDrive::RemoveDisc() {
    std::lock_guard lock(mutex_);
    impl_->Remove();
}

void VirtualDrive::InsertDisc(Disc disc) {
    std::lock_guard lock(mutex_);
    impl_->Insert(std::move(disc), Now());
}

void VirtualDrive::RemoveDiscAt(platform::Tick when) {
    std::lock_guard lock(mutex_);
    impl_->scheduled.push_back(Impl::Scheduled{when, false, std::nullopt});
}

void VirtualDrive::InsertDiscAt(platform::Tick when, Disc disc) {
    std::lock_guard lock(mutex_);
    impl_->scheduled.push_back(Impl::Scheduled{when, true, std::move(disc)});
}

bool VirtualDrive::OpenTray() {
    std::lock_guard lock(mutex_);
    if (impl_->locked) {
        return false;
    }
    impl_->trayOpen = true;
    impl_->spinning = false;
    impl_->cache.valid = false;
    return true;
}

void VirtualDrive::CloseTray() {
    std::lock_guard lock(mutex_);
    if (impl_->trayOpen) {
        impl_->trayOpen = false;
        if (impl_->disc) {
            impl_->Arrived(Now());
        }
    }
}

void VirtualDrive::SetMciLength(int track, std::uint32_t sectors) {
    std::lock_guard lock(mutex_);
    impl_->mciLengths[track] = sectors;
}

void VirtualDrive::SetMciFails(bool fails) {
    std::lock_guard lock(mutex_);
    impl_->mciFails = fails;
}

void VirtualDrive::FailTransport(std::uint32_t systemError, int count) {
    std::lock_guard lock(mutex_);
    impl_->failNext = count;
    impl_->failNextError = systemError;
}

void VirtualDrive::FailTransportAfter(int requests, std::uint32_t systemError) {
    std::lock_guard lock(mutex_);
    impl_->failAfter.emplace_back(requests, systemError);
}

void VirtualDrive::SetAddress(platform::ScsiAddress address) {
    std::lock_guard lock(mutex_);
    impl_->address = address;
}

void VirtualDrive::SetFaults(Faults faults) {
    std::lock_guard lock(mutex_);
    impl_->faults = std::move(faults);
    impl_->badAttempts.clear();
    impl_->tocReads = 0;
}

void VirtualDrive::SetPersonality(Personality personality) {
    std::lock_guard lock(mutex_);
    personality_ = std::move(personality);
    impl_->speed =
        std::clamp(impl_->speed, kMinSpeedKBps, std::max(personality_.maxSpeedKBps, kMinSpeedKBps));
}

std::string FormatRecord(const CommandRecord& record) {
    std::string text;
    char byte[4];
    for (std::uint8_t b : record.cdb) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    text += record.direction == DataDirection::In    ? "in "
            : record.direction == DataDirection::Out ? "out "
                                                     : "none ";
    text += std::to_string(record.dataLength);
    switch (record.outcome) {
    case Outcome::Good:
        text += " -> GOOD";
        break;
    case Outcome::CheckCondition: {
        char sense[32];
        std::snprintf(sense, sizeof sense, " -> CHECK %X/%02X/%02X", record.senseKey, record.asc,
                      record.ascq);
        text += sense;
        break;
    }
    case Outcome::TransportError:
        text += " -> TRANSPORT " + std::to_string(record.systemError);
        break;
    }
    if (!record.note.empty()) {
        text += " (" + record.note + ")";
    }
    return text;
}

} // namespace kv::sim
