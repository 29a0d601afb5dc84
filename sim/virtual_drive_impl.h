// The virtual drive's internals, shared by the files that make it up (not
// installed): the drive's state, the reply a command gives, and the helpers
// the command files have in common.
//
//   virtual_drive.cpp          the public object, request in, result out, opcode dispatch
//   drive_media.cpp            disc and tray changes, readiness
//   drive_faults.cpp           seeded faults: transport failures, bad sectors, jitter, wrong data
//   drive_timing.cpp           the cost model: spin-up, seeks, transfers, time-outs
//   mmc_info_commands.cpp      INQUIRY, REQUEST SENSE, READ TOC, READ TRACK INFORMATION, MODE SENSE
//   mmc_control_commands.cpp   TEST UNIT READY, START STOP, PREVENT ALLOW, PAUSE, SET CD SPEED, MODE SELECT
//   mmc_read_commands.cpp      READ CD, READ(10), D4, D8: sector layouts, cache, delivery
//   mmc_subchannel_commands.cpp READ SUB-CHANNEL, READ TOC format 5 (CD-Text), Q of READ CD
//   command_log.cpp            the command record and its text form
//
// Every Impl member runs with the drive's mutex held.
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/devices.h"
#include "sim/disc.h"
#include "sim/sector_bytes.h"
#include "sim/virtual_drive.h"

namespace kv::sim {

inline constexpr std::uint32_t kMinSpeedKBps = 176;
inline constexpr std::size_t kSenseBytes = 18;

// What the interpreter answers for one command; the drive turns it into the
// pass-through result and the command record.
struct Reply {
    bool check = false;
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::optional<std::uint32_t> info;
    std::uint32_t transferred = 0; // bytes moved
    std::uint32_t claimed = 0;     // bytes the drive says it moved (residual)
    std::uint64_t costUs = 0;
    std::string note;
};

inline Reply Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::string note = {}) {
    Reply reply;
    reply.check = true;
    reply.key = key;
    reply.asc = asc;
    reply.ascq = ascq;
    reply.note = std::move(note);
    return reply;
}

inline Reply IllegalRequest(std::uint8_t asc, std::uint8_t ascq = 0, std::string note = {}) {
    return Check(0x05, asc, ascq, std::move(note));
}

// Fixed-format sense data for a reply (a reply without CHECK CONDITION gives "no sense").
inline std::array<std::uint8_t, kSenseBytes> FixedSense(const Reply& reply) {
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
    return sense;
}

// Data-in of a reply: as much as the allocation length and the buffer allow.
inline Reply DataIn(const platform::PassThroughRequest& request, const std::uint8_t* bytes, std::size_t size,
                    std::uint32_t allocation) {
    const std::size_t room = request.data != nullptr ? request.dataLength : 0;
    const std::size_t n = std::min<std::size_t>({size, allocation, room});
    if (n > 0 && request.data != nullptr) { // n > 0 implies it; said for the analyzer
        std::memcpy(request.data, bytes, n);
    }
    Reply reply;
    reply.transferred = static_cast<std::uint32_t>(n);
    reply.claimed = reply.transferred;
    return reply;
}

// Joins a remark to a record's note: "cache hit, cut to buffer".
inline void AddNote(std::string& note, std::string_view text) {
    if (!note.empty()) {
        note += ", ";
    }
    note += text;
}

// How one sector of a read command is laid out in the transfer.
struct SectorLayout {
    std::uint32_t bytes = 0;
    bool raw = false; // all 2352 bytes as they are on the disc (audio, or raw data)
    std::uint32_t syncBytes = 0, headerBytes = 0, userBytes = 0, edcBytes = 0, c2Bytes = 0;
    std::uint32_t subBytes = 0; // formatted Q after the sector (READ CD sub-channel 010b)
};

// One read command's sectors and how the medium gives them.
struct ReadPlan {
    std::uint32_t lba = 0;
    std::uint32_t count = 0;
    std::vector<SectorLayout> layouts; // one per sector
    std::uint64_t totalBytes = 0;
    bool allAudio = true;
    bool offDisc = false;        // reaches into the lead-in or the lead-out
    int displacement = 0;        // jitter, in stereo samples
    std::uint64_t readNonce = 0; // tells one medium read from another (wrong data differs)
};

struct VirtualDrive::Impl {
    struct Scheduled {
        platform::Tick when = 0;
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

    Personality* personality = nullptr; // the owning drive's
    Faults faults;
    platform::ScsiAddress address;

    // Medium and tray.
    std::optional<Disc> disc;
    bool trayOpen = false;
    bool locked = false;
    bool spinning = false;
    bool paused = false;
    bool unitAttention = false;
    bool readyPending = false;
    platform::Tick readyAt = 0;
    std::vector<Scheduled> scheduled;

    // Settings the host chose.
    std::uint32_t speed = 0;
    std::uint32_t requestedSpeed = 0;
    std::uint32_t blockLength = 2048;
    std::uint8_t density = 0;
    std::array<std::uint8_t, 8> page01{0x01, 0x06, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 8> page23{0x23, 0x06, 0, 0, 0, 0, 0, 0};

    // Reading.
    std::uint32_t head = 0;
    Cache cache;

    // Faults in progress.
    // Medium reads so far of each request (first sector and length).
    std::unordered_map<std::uint64_t, std::uint64_t> requestReads;
    std::map<std::uint32_t, int> badAttempts;
    std::map<std::uint32_t, int> wrongAttempts; // medium reads of each wrong-data sector
    int tocReads = 0;
    int failNext = 0;
    std::uint32_t failNextError = 0;
    std::vector<std::pair<int, std::uint32_t>> failAfter;
    struct Forced {
        std::uint8_t opcode = 0;
        std::optional<std::uint8_t> status; // else a short transfer of bytes
        std::uint32_t bytes = 0;
        int count = 0;
        std::optional<std::uint32_t> lba;
    };
    std::vector<Forced> forced;

    // The CD-audio length service.
    std::map<int, std::uint32_t> mciLengths;
    bool mciFails = false;

    // Time and records.
    std::uint64_t remainderUs = 0;
    std::uint64_t totalBusyMs = 0;
    // Real clock only: when the last command's time was meant to be over.
    std::optional<std::chrono::steady_clock::time_point> busyUntil;
    std::vector<CommandRecord> log;
    bool keepLog = true;
    std::array<std::uint8_t, kSenseBytes> lastSense{};
    bool lastSenseValid = false;

    // drive_media.cpp
    void ApplyDue(platform::Tick now);
    void Remove();
    void Insert(Disc d, platform::Tick now);
    void Arrived(platform::Tick now);
    void SpinDown();
    bool OpenTray();                    // false: the tray is locked
    bool CloseTray(platform::Tick now); // false: it was not open
    bool InNotReadyWindow(platform::Tick now) const;
    // Sense for a command that needs the medium, or none when ready.
    std::optional<Reply> NotReady(platform::Tick now);

    // drive_faults.cpp
    std::uint32_t TakeTransportFault(); // 0: none due
    std::optional<Forced> TakeForced(const platform::PassThroughRequest& request);
    struct RequestDraws {
        std::uint64_t jitter;
        std::uint64_t readNonce;
    };
    RequestDraws DrawsFor(std::uint32_t lba, std::uint32_t count);
    std::optional<std::uint32_t> FailingSector(std::uint32_t lba, std::uint32_t count);
    void CountWrongReads(std::uint32_t lba, std::uint32_t count);
    bool ReadsWrong(std::uint32_t lba) const; // this medium read gives the sector wrong
    int JitterDisplacement(std::uint32_t lba, bool allAudio, std::uint64_t draw) const;
    void SpoilWrongData(std::uint32_t lba, std::uint64_t readNonce,
                        std::span<std::uint8_t, kSectorBytes> sector) const;

    // drive_timing.cpp
    std::uint32_t MaxSpeed() const;
    std::uint32_t ClampSpeed(std::uint32_t kbps) const;
    std::uint64_t SpinUpUs() const;
    std::uint64_t MoveHead(std::uint32_t lba);
    std::uint64_t TransferUs(std::uint64_t bytes) const;
    bool OutlastsTimeout(std::uint64_t& costUs, std::uint32_t timeoutSeconds) const;
    // Milliseconds to sleep for costUs, less creditUs the drive already had.
    std::uint32_t Charge(std::uint64_t costUs, std::uint64_t creditUs = 0);

    // virtual_drive.cpp
    Reply Interpret(const platform::PassThroughRequest& request, platform::Tick now);

    // mmc_info_commands.cpp
    Reply Inquiry(const platform::PassThroughRequest& request);
    Reply RequestSense(const platform::PassThroughRequest& request);
    Reply ReadToc(const platform::PassThroughRequest& request, platform::Tick now);
    Reply ReadTrackInformation(const platform::PassThroughRequest& request, platform::Tick now);
    Reply ModeSense(const platform::PassThroughRequest& request);
    const Track* FirstTrackOfSession(int session) const;

    // mmc_control_commands.cpp
    Reply TestUnitReady(const platform::PassThroughRequest& request, platform::Tick now);
    Reply StartStop(const std::uint8_t* cdb, platform::Tick now);
    Reply PreventAllow(const std::uint8_t* cdb);
    Reply PauseResume(const std::uint8_t* cdb, platform::Tick now);
    Reply SetCdSpeed(const std::uint8_t* cdb);
    Reply ModeSelect(const platform::PassThroughRequest& request);

    // mmc_read_commands.cpp
    Reply Read(const platform::PassThroughRequest& request, platform::Tick now);
    std::optional<Reply> Plan(const std::uint8_t* cdb, ReadPlan& plan) const;
    std::optional<Reply> Layout(const std::uint8_t* cdb, std::uint8_t opcode, const Track& track,
                                SectorLayout& layout) const;
    const Track* ReadableTrack(std::uint32_t lba) const;
    std::optional<Reply> AccessMedium(ReadPlan& plan, Reply& reply);
    Reply Deliver(const platform::PassThroughRequest& request, std::uint32_t commandBit, ReadPlan& plan,
                  Reply reply) const;
    bool MediumSectors(std::uint32_t lba, std::uint32_t count, std::uint64_t readNonce,
                       std::span<std::uint8_t> out) const;
    // The bytes of the plan's first layouts.size() sectors, as laid out
    // (out holds their sizes' sum).
    bool FillSectors(const ReadPlan& plan, std::span<std::uint8_t> out) const;

    // mmc_subchannel_commands.cpp
    Reply ReadSubChannel(const platform::PassThroughRequest& request, platform::Tick now);
    Reply ReadCdText(const platform::PassThroughRequest& request);
    // The formatted Q READ CD appends to the sector at lba.
    std::array<std::uint8_t, 16> SectorQ(std::uint32_t lba) const;

    // command_log.cpp
    void Record(CommandRecord record);
};

} // namespace kv::sim
