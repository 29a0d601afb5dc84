// The read commands: READ CD 0xBE, READ(10) 0x28 and the vendor READ CD-DA
// 0xD4 and 0xD8. A read is planned (addresses, sector layouts), takes the
// medium or the cache (seek, faults, jitter), then delivers what fits the buffer.
#include <algorithm>
#include <cstring>

#include "platform/scsi_opcodes.h"
#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

using platform::PassThroughRequest;
using platform::Tick;
namespace op = platform::opcode;

constexpr std::uint8_t kSubChannelFormattedQ = 0x02;

std::uint32_t CommandBit(const std::uint8_t* cdb) {
    switch (cdb[0]) {
    case op::kReadCd:
        if (cdb[9] == 0x10) {
            return kReadCd10;
        }
        if ((cdb[9] & 0xE0) != 0 && (cdb[9] & 0x10) != 0) {
            return kReadCdF0;
        }
        return kReadCdOther;
    case op::kRead10:
        return kRead10;
    case op::kReadCdD4:
        return kReadD4;
    case op::kReadCdD8:
        return kReadD8;
    default:
        return 0;
    }
}

// MMC's LBA is signed: negative addresses lie in the lead-in.
std::int64_t SignedLba(std::uint32_t lba) {
    return static_cast<std::int32_t>(lba);
}

// The read lies on the disc, or within the drive's over-read reach of it.
bool WithinReach(std::uint32_t lba, std::uint32_t count, std::uint32_t leadOut, std::uint32_t reach) {
    const std::int64_t first = SignedLba(lba);
    return first >= -std::int64_t{reach} && first + count <= std::int64_t{leadOut} + reach;
}

// The track whose audio an over-read sector continues: the first before the
// disc, the last after it; none when that track holds data.
const Track* EdgeTrack(const Disc& disc, std::int64_t lba) {
    if (disc.tracks.empty()) {
        return nullptr;
    }
    const Track& track = lba < 0 ? disc.tracks.front() : disc.tracks.back();
    return track.kind == TrackKind::Audio ? &track : nullptr;
}

bool PlainAudio(const SectorLayout& layout) {
    return layout.raw && layout.c2Bytes == 0 && layout.bytes == kSectorBytes;
}

// The C2 error field of one sector: one bit per byte of the 2352, then in
// the 296-byte form the block error byte (the OR of them all) and a pad.
void PutC2(std::uint8_t* field, std::uint32_t c2Bytes, bool wrongSector) {
    std::memset(field, 0, c2Bytes);
    if (wrongSector && c2Bytes >= 294) { // a read without the C2 field has no room for it
        std::memset(field, 0xFF, 294);   // every byte of a wrong-data sector is spoiled
        if (c2Bytes == 296) {
            field[294] = 0xFF;
        }
    }
}

} // namespace

Reply VirtualDrive::Impl::Read(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    const std::uint8_t opcode = cdb[0];
    const std::uint32_t bit = CommandBit(cdb);
    if ((personality->readCommands & bit) == 0) {
        if (opcode == op::kReadCd &&
            (personality->readCommands & (kReadCd10 | kReadCdF0 | kReadCdOther)) != 0) {
            return IllegalRequest(0x24, 0, "READ CD form not supported");
        }
        if (opcode != op::kRead10) {
            return IllegalRequest(0x20);
        }
    }
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    ReadPlan plan;
    if (auto answer = Plan(cdb, plan)) {
        return *answer;
    }
    Reply reply;
    if (auto failed = AccessMedium(plan, reply)) {
        return *failed;
    }
    return Deliver(request, bit, plan, std::move(reply));
}

// The sectors a read names and their layouts, or the reply that ends it first.
std::optional<Reply> VirtualDrive::Impl::Plan(const std::uint8_t* cdb, ReadPlan& plan) const {
    const std::uint8_t opcode = cdb[0];
    plan.lba = Be32(cdb + 2);
    switch (opcode) {
    case op::kReadCd:
        plan.count = Be24(cdb + 6);
        break;
    case op::kRead10:
    case op::kReadCdD4:
        plan.count = Be16(cdb + 7);
        break;
    default: // op::kReadCdD8
        plan.count = Be32(cdb + 6);
        break;
    }
    const bool formattedQ = opcode == op::kReadCd && cdb[10] == kSubChannelFormattedQ;
    if ((opcode == op::kReadCd || opcode == op::kReadCdD8) && cdb[10] != 0 && !formattedQ) {
        return IllegalRequest(0x24, 0, "no sub-channel data");
    }
    const std::uint32_t lba = plan.lba;
    const std::uint32_t count = plan.count;
    if (count == 0) {
        return Reply{};
    }
    if (!WithinReach(lba, count, disc->leadOut, personality->overReadSectors)) {
        Reply reply = IllegalRequest(0x21);
        reply.info = lba;
        return reply;
    }
    plan.layouts.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t at = SignedLba(lba) + i;
        const bool offDisc = at < 0 || at >= disc->leadOut;
        plan.offDisc = plan.offDisc || offDisc;
        const Track* track = offDisc ? EdgeTrack(*disc, at) : ReadableTrack(lba + i);
        if (track == nullptr) {
            Reply reply = IllegalRequest(0x21, 0, "outside the recorded area");
            reply.info = lba + i;
            return reply;
        }
        if (opcode == op::kRead10 && track->kind == TrackKind::Audio &&
            (personality->readCommands & kRead10) == 0) {
            return IllegalRequest(0x64, 0, "no audio through READ(10)");
        }
        if (auto refused = Layout(cdb, opcode, *track, plan.layouts[i])) {
            return *refused;
        }
        plan.allAudio = plan.allAudio && track->kind == TrackKind::Audio;
        plan.totalBytes += plan.layouts[i].bytes;
    }
    if (plan.offDisc && !std::all_of(plan.layouts.begin(), plan.layouts.end(), PlainAudio)) {
        // Past the edges there is no sector to take C2 bits or headers from.
        Reply reply = IllegalRequest(0x21, 0, "over-read gives plain audio only");
        reply.info = lba;
        return reply;
    }
    return std::nullopt;
}

// Null for addresses in a gap between tracks, which Plan turns into an out-of-range error.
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
    if (opcode == op::kReadCdD4 || opcode == op::kReadCdD8) {
        layout.raw = true;
        layout.bytes = kSectorBytes;
        return std::nullopt;
    }
    if (opcode == op::kRead10) {
        if (audio) {
            if (blockLength != kSectorBytes) {
                return IllegalRequest(0x64, 0, "audio needs 2352-byte blocks");
            }
            layout.raw = true;
            layout.bytes = kSectorBytes;
        } else if (blockLength == kSectorBytes) {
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
    if (c2 != 0 && personality->c2 == C2Pointers::None) {
        return IllegalRequest(0x24, 0, "no C2 error pointers");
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
    layout.subBytes = cdb[10] == kSubChannelFormattedQ ? 16 : 0;
    layout.bytes = (audio ? layout.userBytes
                          : layout.syncBytes + layout.headerBytes + layout.userBytes + layout.edcBytes) +
                   layout.c2Bytes + layout.subBytes;
    return std::nullopt;
}

// From the cache (free, the bytes of the read that filled it) or from the
// medium (seek, unreadable sectors, jitter, transfer time). Answers the
// reply that ends the read when a sector cannot be read.
std::optional<Reply> VirtualDrive::Impl::AccessMedium(ReadPlan& plan, Reply& reply) {
    const std::uint32_t lba = plan.lba;
    const std::uint32_t count = plan.count;
    const bool cached = personality->cacheSectors > 0 && cache.valid && lba >= cache.first &&
                        std::uint64_t{lba} + count <= std::uint64_t{cache.first} + cache.count;
    if (cached) {
        plan.displacement = cache.displacement;
        plan.readNonce = cache.nonce;
        reply.note = "cache hit";
        head = lba + count;
        return std::nullopt;
    }
    // An over-read moves the head to the disc's edge and meets only the
    // disc's own sectors' faults.
    const std::int64_t onDiscFirst = std::max<std::int64_t>(SignedLba(lba), 0);
    const std::int64_t onDiscEnd = std::min<std::int64_t>(SignedLba(lba) + count, disc->leadOut);
    reply.costUs += MoveHead(static_cast<std::uint32_t>(std::min<std::int64_t>(onDiscFirst, disc->leadOut)));
    const std::optional<std::uint32_t> failing =
        onDiscFirst < onDiscEnd ? FailingSector(static_cast<std::uint32_t>(onDiscFirst),
                                                static_cast<std::uint32_t>(onDiscEnd - onDiscFirst))
                                : std::nullopt;
    if (failing) {
        reply.costUs +=
            TransferUs(static_cast<std::uint64_t>(std::int64_t{*failing} - SignedLba(lba)) * kSectorBytes);
        head = *failing;
        cache.valid = false;
        Reply error = Check(0x03, 0x11, 0x00, "unreadable sector " + std::to_string(*failing));
        error.info = *failing;
        error.costUs = reply.costUs;
        return error;
    }
    CountWrongReads(static_cast<std::uint32_t>(onDiscFirst),
                    static_cast<std::uint32_t>(onDiscEnd - onDiscFirst));
    const RequestDraws draws = DrawsFor(lba, count);
    const int jitter = JitterDisplacement(lba, plan.allAudio, draws.jitter);
    plan.displacement = jitter - (plan.allAudio ? faults.readOffset : 0);
    plan.readNonce = draws.readNonce;
    reply.costUs += TransferUs(plan.totalBytes);
    head = lba + count;
    if (personality->cacheSectors > 0) {
        const std::uint32_t kept = std::min(count, personality->cacheSectors);
        cache = Cache{true, lba + count - kept, kept, plan.displacement, plan.readNonce};
    }
    if (jitter != 0) {
        reply.note = "jitter " + std::to_string(jitter);
    }
    return std::nullopt;
}

// What reaches the buffer: the transfer cut to it, or nothing for a
// personality that completes this command without data.
Reply VirtualDrive::Impl::Deliver(const PassThroughRequest& request, std::uint32_t commandBit, ReadPlan& plan,
                                  Reply reply) const {
    const std::uint32_t room = request.data != nullptr ? request.dataLength : 0;
    // The claimed count is what the drive reports and transferred is what reaches the buffer; they
    // part ways for the no-data personalities below.
    const auto claimed = static_cast<std::uint32_t>(std::min<std::uint64_t>(plan.totalBytes, room));
    if (plan.totalBytes > room) {
        AddNote(reply.note, "cut to buffer");
    }
    reply.claimed = claimed;
    // Claims the bytes but leaves transferred at its default and the buffer untouched. The reply
    // keeps the medium's cost.
    if ((personality->noDataCommands & commandBit) != 0) {
        AddNote(reply.note, "no data delivered");
        return reply;
    }
    // Only the sectors that reach the buffer are made, whatever the command asked for.
    std::uint32_t fillCount = 0;
    std::uint64_t fillBytes = 0;
    // Rounds up to whole sectors: a claim of 3000 bytes with 2352-byte layouts takes two sectors,
    // 4704 bytes.
    while (fillCount < plan.count && fillBytes < claimed) {
        fillBytes += plan.layouts[fillCount++].bytes;
    }
    // FillSectors takes its sector count from this vector, so cutting it here limits the work
    // there.
    plan.layouts.resize(fillCount);
    // Straight into the buffer when the sectors fill it exactly (a whole
    // read), else made aside and cut.
    std::vector<std::uint8_t> aside;
    std::span<std::uint8_t> out;
    // A claim above zero also proves that the buffer is not null.
    if (fillBytes == claimed && claimed > 0) {
        out = {static_cast<std::uint8_t*>(request.data), claimed};
    } else {
        aside.resize(fillBytes);
        out = aside;
    }
    if (!FillSectors(plan, out)) {
        Reply error = Check(0x03, 0x11, 0x00, "image read failed");
        error.costUs = reply.costUs;
        return error;
    }
    if (!aside.empty() && claimed > 0) {
        // Copies the claimed bytes alone, since the sectors set aside may be longer than the
        // buffer.
        std::memcpy(request.data, aside.data(), claimed);
    }
    reply.transferred = claimed;
    return reply;
}

// The count sectors from lba as this medium read gives them, in one request
// to the disc's content.
bool VirtualDrive::Impl::MediumSectors(std::uint32_t lba, std::uint32_t count, std::uint64_t readNonce,
                                       std::span<std::uint8_t> out) const {
    if (!disc->content->ReadSectors(lba, count, out)) {
        return false;
    }
    // Applied to the bytes just read, not to the disc. The nonce ties the damage to one medium
    // read, which a cache hit shares.
    if (!faults.wrongData.empty()) {
        for (std::uint32_t i = 0; i < count; ++i) {
            SpoilWrongData(lba + i, readNonce,
                           out.subspan(std::size_t{i} * kSectorBytes).first<kSectorBytes>());
        }
    }
    return true;
}

bool VirtualDrive::Impl::FillSectors(const ReadPlan& plan, std::span<std::uint8_t> out) const {
    const std::vector<SectorLayout>& layouts = plan.layouts;
    const auto count = static_cast<std::uint32_t>(layouts.size());
    const std::uint32_t lba = plan.lba;
    const bool plainAudio = std::all_of(layouts.begin(), layouts.end(), PlainAudio);
    if (plainAudio && plan.displacement == 0 && !plan.offDisc) {
        return MediumSectors(lba, count, plan.readNonce, out.first(std::size_t{count} * kSectorBytes));
    }
    if (plainAudio) {
        // The stream of raw bytes shifted by whole stereo samples: the medium
        // sectors it touches, read at once, then the window on them; outside
        // the disc, zeros.
        const std::int64_t begin = SignedLba(lba) * kSectorBytes + std::int64_t{plan.displacement} * 4;
        const std::int64_t end = begin + std::int64_t{count} * kSectorBytes;
        const std::int64_t limit = std::int64_t{disc->leadOut} * kSectorBytes;
        const std::int64_t from = std::max<std::int64_t>(begin, 0);
        const std::int64_t to = std::min(end, limit);
        std::memset(out.data(), 0, static_cast<std::size_t>(end - begin));
        if (from < to) {
            const auto first = static_cast<std::uint32_t>(from / kSectorBytes);
            const auto last = static_cast<std::uint32_t>((to - 1) / kSectorBytes);
            std::vector<std::uint8_t> medium(std::size_t{last - first + 1} * kSectorBytes);
            if (!MediumSectors(first, last - first + 1, plan.readNonce, medium)) {
                return false;
            }
            std::memcpy(out.data() + (from - begin),
                        medium.data() + (from - std::int64_t{first} * kSectorBytes),
                        static_cast<std::size_t>(to - from));
        }
        return true;
    }
    std::vector<std::uint8_t> medium(std::size_t{count} * kSectorBytes);
    if (!MediumSectors(lba, count, plan.readNonce, medium)) {
        return false;
    }
    std::size_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const SectorLayout& layout = layouts[i];
        if (layout.bytes == 0) {
            continue;
        }
        const std::uint8_t* sector = medium.data() + std::size_t{i} * kSectorBytes;
        std::uint8_t* dst = out.data() + written;
        if (layout.raw) {
            std::memcpy(dst, sector, kSectorBytes);
            dst += kSectorBytes;
        } else {
            const auto piece = [&](std::uint32_t at, std::uint32_t length) {
                std::memcpy(dst, sector + at, length);
                dst += length;
            };
            piece(0, layout.syncBytes);
            piece(12, layout.headerBytes);
            piece(16, layout.userBytes);
            piece(16 + 2048, layout.edcBytes);
        }
        PutC2(dst, layout.c2Bytes, ReadsWrong(lba + i) && personality->c2 == C2Pointers::Exact);
        dst += layout.c2Bytes;
        if (layout.subBytes > 0) {
            const std::array<std::uint8_t, 16> q = SectorQ(lba + i);
            std::memcpy(dst, q.data(), q.size());
        }
        written += layout.bytes;
    }
    return true;
}

} // namespace kv::sim
