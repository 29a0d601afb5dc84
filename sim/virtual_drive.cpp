// The drive as the platform sees it: requests in, results out, the command
// record of each, and the observation and control calls tests use. The
// commands themselves are interpreted in the mmc_*_commands files.
#include "sim/virtual_drive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "platform/scsi_opcodes.h"
#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

// The most of the host's slack between two commands that a streaming drive
// makes good (its read-ahead): a sleep's overrun and the host's own work.
constexpr std::uint64_t kStreamSlackUs = 2000;

using platform::PassThroughRequest;
using platform::PassThroughResult;
using platform::Tick;
namespace op = platform::opcode;

// With no clock installed, time stands still at tick 0.
Tick Now() {
    platform::Clock* clock = platform::Current().clock;
    return clock != nullptr ? clock->TickCount() : 0;
}

// Interpret asks this only for codes it knows, so the default covers the 12-byte commands left
// over: SET CD SPEED, READ CD and D8. The value is a minimum; blocks of up to 16 bytes pass.
std::uint8_t MinimumCdbLength(std::uint8_t opcode) {
    switch (opcode) {
    case op::kTestUnitReady:
    case op::kRequestSense:
    case op::kInquiry:
    case op::kModeSelect6:
    case op::kModeSense6:
    case op::kStartStopUnit:
    case op::kPreventAllowMediumRemoval:
        return 6;
    case op::kRead10:
    case op::kReadSubChannel:
    case op::kReadToc:
    case op::kPauseResume:
    case op::kReadTrackInformation:
    case op::kReadCdD4:
        return 10;
    default:
        return 12;
    }
}

// The request never reached the drive, or the transport gave up on it.
void FailInTransport(std::uint32_t systemError, const PassThroughRequest& request, PassThroughResult& result,
                     CommandRecord& record) {
    // Starting from a fresh result matters when a command has already run and then timed out: its
    // status and sense must not reach the host. The residual is the whole buffer, so nothing
    // counts as moved.
    result = PassThroughResult{};
    result.osSuccess = false;
    result.systemError = systemError;
    result.residual = request.dataLength;
    record.outcome = Outcome::TransportError;
    record.systemError = systemError;
}

} // namespace

// The order of the checks decides which error a command gets: unknown code first, then block
// length, then a pending unit attention, and last whatever the command's own handler finds.
Reply VirtualDrive::Impl::Interpret(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    const std::uint8_t opcode = cdb[0];
    static const std::uint8_t kKnown[] = {op::kTestUnitReady,
                                          op::kRequestSense,
                                          op::kInquiry,
                                          op::kModeSelect6,
                                          op::kModeSense6,
                                          op::kStartStopUnit,
                                          op::kPreventAllowMediumRemoval,
                                          op::kRead10,
                                          op::kReadSubChannel,
                                          op::kReadToc,
                                          op::kPauseResume,
                                          op::kReadTrackInformation,
                                          op::kSetCdSpeed,
                                          op::kReadCd,
                                          op::kReadCdD4,
                                          op::kReadCdD8};
    // This comes before the unit attention check, so an unknown code ends in 05/20/00 and leaves a
    // pending attention for the next command.
    if (std::find(std::begin(kKnown), std::end(kKnown), opcode) == std::end(kKnown)) {
        return IllegalRequest(0x20);
    }
    if (request.cdbLength < MinimumCdbLength(opcode) || request.cdbLength > 16) {
        return IllegalRequest(0x24, 0, "command block too short");
    }
    // INQUIRY and REQUEST SENSE are answered ahead of the attention check and do not clear the
    // flag, so the host still hears of the new disc on a later command.
    if (opcode == op::kInquiry) {
        return Inquiry(request);
    }
    if (opcode == op::kRequestSense) {
        return RequestSense(request);
    }
    // The command that meets the attention is not run. The flag drops first, so the same command
    // sent again goes through to its handler.
    if (unitAttention) {
        unitAttention = false;
        return Check(0x06, 0x28, 0x00);
    }
    switch (opcode) {
    case op::kTestUnitReady:
        return TestUnitReady(request, now);
    case op::kStartStopUnit:
        return StartStop(cdb, now);
    case op::kPreventAllowMediumRemoval:
        return PreventAllow(cdb);
    case op::kPauseResume:
        return PauseResume(cdb, now);
    case op::kSetCdSpeed:
        return SetCdSpeed(cdb);
    case op::kReadSubChannel:
        return ReadSubChannel(request, now);
    case op::kReadToc:
        return ReadToc(request, now);
    case op::kReadTrackInformation:
        return ReadTrackInformation(request, now);
    case op::kModeSelect6:
        return ModeSelect(request);
    case op::kModeSense6:
        return ModeSense(request);
    // Only the four read codes get here, because kKnown has turned away the rest. A code added to
    // kKnown without a case of its own would be run as a read.
    default:
        return Read(request, now);
    }
}

VirtualDrive::VirtualDrive(std::optional<Disc> disc, Personality personality, Faults faults,
                           platform::ScsiAddress address)
    : personality_(std::move(personality)), impl_(std::make_unique<Impl>()) {
    // Impl points at the member instead of holding a copy, so SetPersonality can assign in place
    // and the pointer stays good.
    impl_->personality = &personality_;
    impl_->faults = std::move(faults);
    impl_->address = address;
    impl_->disc = std::move(disc);
    impl_->speed = impl_->MaxSpeed();
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the public header
// only declares that type.
VirtualDrive::~VirtualDrive() = default;

platform::ScsiAddress VirtualDrive::Address() const {
    std::lock_guard lock(mutex_);
    return impl_->address;
}

// Opening keeps no state: it only answers whether this kind of access is granted. A read-only open
// succeeds even when readOnlyOpen is set.
std::uint32_t VirtualDrive::Open(platform::DeviceAccess access) {
    std::lock_guard lock(mutex_);
    if (access == platform::DeviceAccess::ReadWrite && personality_.readOnlyOpen) {
        return platform::syserr::kAccessDenied;
    }
    return platform::syserr::kSuccess;
}

// Each request passes through fixed stages: disc changes that are due, injected transport faults,
// forced answers, the interpreter, the time-out check, the time charge and the log. All of them
// run under the lock; only the final sleep is outside it.
PassThroughResult VirtualDrive::Execute(const PassThroughRequest& request) {
    std::unique_lock lock(mutex_);
    Impl& d = *impl_;
    const Tick now = Now();
    // Done before the faults are looked at, so a scheduled disc change takes effect even if this
    // request then fails in transport.
    d.ApplyDue(now);
    CommandRecord record;
    if (d.keepLog) {
        record.cdb.assign(request.cdb.begin(),
                          request.cdb.begin() + std::min<std::size_t>(request.cdbLength, 16));
    }
    record.direction = request.direction;
    record.dataLength = request.dataLength;
    record.startTick = now;
    PassThroughResult result;

    // Zero means no fault. A failed request returns here without using up a forced answer,
    // charging time or sleeping.
    if (const std::uint32_t transportError = d.TakeTransportFault(); transportError != 0) {
        FailInTransport(transportError, request, result, record);
        d.Record(std::move(record));
        return result;
    }

    // An empty command block has no operation code to match, so it must not use up a forced
    // answer.
    const auto forced = request.cdbLength == 0 ? std::nullopt : d.TakeForced(request);
    // AnswerStatus entries carry a status and end here; AnswerShort entries have none and go on to
    // run the command.
    if (forced && forced->status) {
        // Answered before the command runs: nothing moves.
        result.osSuccess = true;
        result.scsiStatus = *forced->status;
        result.residual = request.dataLength;
        record.outcome = Outcome::OtherStatus;
        record.status = *forced->status;
        d.Record(std::move(record));
        return result;
    }
    Reply reply;
    if (forced) {
        // Run into a buffer of the drive's own, then only the first bytes reach the host.
        std::vector<std::uint8_t> scratch(request.dataLength);
        // Only the data pointer differs from the host's request. The length stays the same, so the
        // interpreter works to the same buffer limit as it would without the forced answer.
        PassThroughRequest inner = request;
        inner.data = scratch.empty() ? nullptr : scratch.data();
        reply = d.Interpret(inner, now);
        // The smallest of the three wins. With 1000 bytes allowed, 2352 claimed and a 2352-byte
        // buffer, 1000 bytes are copied and the residual below becomes 1352.
        const std::uint32_t moved = std::min({forced->bytes, reply.claimed, request.dataLength});
        if (moved > 0 && request.data != nullptr && request.direction != platform::DataDirection::Out) {
            std::memcpy(request.data, scratch.data(), moved);
        }
        reply.claimed = moved;
        reply.transferred = std::min(reply.transferred, moved);
        AddNote(reply.note, "short transfer");
    } else {
        // An empty command block is refused like an unknown operation code.
        reply = request.cdbLength == 0 ? IllegalRequest(0x20) : d.Interpret(request, now);
    }
    result.osSuccess = true;
    // The host's residual follows claimed, while the log below takes transferred. The inner min
    // keeps the unsigned subtraction from wrapping if a reply claims more than the buffer holds.
    result.residual = request.dataLength - std::min(request.dataLength, reply.claimed);
    record.transferred = reply.transferred;
    record.note = reply.note;
    // The sense goes back with the result and is also kept in lastSense beyond this request. A
    // command that ends in GOOD leaves the kept sense untouched here.
    if (reply.check) {
        result.scsiStatus = platform::kScsiStatusCheckCondition;
        const std::array<std::uint8_t, kSenseBytes> sense = FixedSense(reply);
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
    if (d.OutlastsTimeout(reply.costUs, request.timeoutSeconds)) {
        // This overrides a GOOD or CHECK CONDITION result set just above, and the logged outcome
        // with it. The sense already stored in lastSense stays, as does the record's transferred
        // count.
        FailInTransport(platform::syserr::kSemTimeout, request, result, record);
        AddNote(record.note, "timed out");
    }
    // On the real clock a sleep ends late and the host takes a moment before
    // its next command, while a real drive streams on at its speed: that
    // slack (up to a bound, so that pauses are not read ahead) counts toward
    // the next command, or a paced rip would fall behind the drive's speed by
    // a little every read. The virtual clock sleeps exactly and has none.
    platform::Clock* const clock = platform::Current().clock;
    const bool realClock = clock != nullptr && !clock->IsVirtual();
    const auto arrived = std::chrono::steady_clock::now();
    std::uint64_t creditUs = 0;
    // Credit needs an earlier deadline that has passed and a command that costs time. Arriving 700
    // us late earns 700 us; arriving 5 ms late earns only the 2000 us limit.
    if (realClock && d.busyUntil && reply.costUs > 0 && arrived > *d.busyUntil) {
        const auto slack =
            std::chrono::duration_cast<std::chrono::microseconds>(arrived - *d.busyUntil).count();
        creditUs = std::min<std::uint64_t>(static_cast<std::uint64_t>(slack), kStreamSlackUs);
    }
    const std::uint32_t sleepMs = d.Charge(reply.costUs, creditUs);
    record.durationMs = sleepMs;
    d.Record(std::move(record));
    if (realClock) {
        // The deadline is noted before the sleep begins, so any overrun of that sleep shows up as
        // slack when the next command arrives.
        d.busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleepMs);
    }
    // Releasing the lock first lets other threads call State() or change faults while this command
    // waits out its time. Nothing after this point touches the drive's state.
    lock.unlock();
    if (sleepMs > 0 && clock != nullptr) {
        clock->Sleep(sleepMs);
    }
    return result;
}

// No answer comes back if the service is set to fail, no disc is in, the tray is open or the track
// does not exist.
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
    // The override is looked up only once the track is known to exist, so it can change a length
    // but not invent a track.
    const auto it = d.mciLengths.find(track);
    const std::uint32_t sectors = it != d.mciLengths.end() ? it->second : t->length;
    platform::Msf msf;
    // This is a length, so no lead-in offset is added. At 75 sectors a second, 20000 sectors give
    // 4 minutes, 26 seconds and 50 frames.
    msf.minutes = sectors / (60 * kSectorsPerSecond);
    msf.seconds = sectors / kSectorsPerSecond % 60;
    msf.frames = sectors % kSectorsPerSecond;
    return msf;
}

// Not const, because a disc change that has come due is applied before the snapshot is taken.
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

// Returns a copy, so the caller can walk through it while other threads keep sending commands.
std::vector<CommandRecord> VirtualDrive::CommandLog() const {
    std::lock_guard lock(mutex_);
    return impl_->log;
}

void VirtualDrive::ClearCommandLog() {
    std::lock_guard lock(mutex_);
    impl_->log.clear();
}

void VirtualDrive::KeepCommandLog(bool keep) {
    std::lock_guard lock(mutex_);
    impl_->keepLog = keep;
    // Turning the log off also drops what it held; turning it on keeps any records already there.
    if (!keep) {
        impl_->log.clear();
    }
}

// Returns a copy of the disc as it stands, even with the tray open. Scheduled changes are not
// applied here, so a removal that is due may not show yet.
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

// Only queues the change. A tick already in the past takes effect at the next Execute, TrackLength
// or State call.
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
    return impl_->OpenTray();
}

void VirtualDrive::CloseTray() {
    std::lock_guard lock(mutex_);
    impl_->CloseTray(Now());
}

void VirtualDrive::SetMciLength(int track, std::uint32_t sectors) {
    std::lock_guard lock(mutex_);
    impl_->mciLengths[track] = sectors;
}

void VirtualDrive::SetMciFails(bool fails) {
    std::lock_guard lock(mutex_);
    impl_->mciFails = fails;
}

// A new call replaces the pending count and error, whereas FailTransportAfter adds to a list.
void VirtualDrive::FailTransport(std::uint32_t systemError, int count) {
    std::lock_guard lock(mutex_);
    impl_->failNext = count;
    impl_->failNextError = systemError;
}

void VirtualDrive::AnswerStatus(std::uint8_t opcode, std::uint8_t status, int count,
                                std::optional<std::uint32_t> lba) {
    std::lock_guard lock(mutex_);
    // Entries queue up behind earlier ones. The byte limit of 0 plays no part, since an entry with
    // a status never runs the command.
    impl_->forced.push_back(Impl::Forced{opcode, status, 0, count, lba});
}

void VirtualDrive::AnswerShort(std::uint8_t opcode, std::uint32_t bytes, int count,
                               std::optional<std::uint32_t> lba) {
    std::lock_guard lock(mutex_);
    impl_->forced.push_back(Impl::Forced{opcode, std::nullopt, bytes, count, lba});
}

// Takes the oldest entry that fits the operation code and, if one was given, the address; entries
// that do not fit stay queued for later commands.
std::optional<VirtualDrive::Impl::Forced> VirtualDrive::Impl::TakeForced(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    // Bytes 2 to 5 are read as a big-endian address whatever the command is, so an entry with an
    // lba makes sense only for codes that carry their address there.
    const std::uint32_t lba =
        std::uint32_t{cdb[2]} << 24 | std::uint32_t{cdb[3]} << 16 | std::uint32_t{cdb[4]} << 8 | cdb[5];
    for (auto it = forced.begin(); it != forced.end(); ++it) {
        if (it->opcode == cdb[0] && it->count > 0 && (!it->lba || *it->lba == lba)) {
            // Copied before the count drops, because erasing a used-up entry would leave the
            // iterator invalid.
            Forced taken = *it;
            if (--it->count == 0) {
                forced.erase(it);
            }
            return taken;
        }
    }
    return std::nullopt;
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
    // The tallies restart with the new faults, so limits such as badRetries, wrongReads and
    // failToc count from this call and not from earlier reads.
    impl_->badAttempts.clear();
    impl_->wrongAttempts.clear();
    impl_->tocReads = 0;
}

void VirtualDrive::SetPersonality(Personality personality) {
    std::lock_guard lock(mutex_);
    personality_ = std::move(personality);
    // The speed in effect is brought within the new personality's limits; the speed the host last
    // asked for is left as it was.
    impl_->speed = impl_->ClampSpeed(impl_->speed);
}

} // namespace kv::sim
