// A virtual CD drive: an MMC command interpreter over a disc model, with a
// personality (INQUIRY texts, accepted read commands), seeded faults, timing
// charged to the platform clock, a command log and observable state.
//
// Attach one to the platform with Devices::Attach(); the device layer then
// reaches it by drive letter (pass-through) or through the ASPI module, and
// cannot tell it from a real drive.
//
// Commands answered: INQUIRY 0x12, REQUEST SENSE 0x03, TEST UNIT READY 0x00,
// START STOP UNIT 0x1B, PREVENT ALLOW MEDIUM REMOVAL 0x1E, READ TOC 0x43
// (format 0, LBA or MSF), READ TRACK INFORMATION 0x52 (by track number),
// PAUSE/RESUME 0x4B, SET CD SPEED 0xBB, MODE SELECT(6) 0x15 (block
// descriptor, pages 0x00, 0x01, 0x23), MODE SENSE(6) 0x1A, READ CD 0xBE,
// READ(10) 0x28, vendor READ CD-DA 0xD4 (NEC) and 0xD8 (Plextor/Sony). Any
// other operation code ends in CHECK CONDITION, ILLEGAL REQUEST 20/00.
//
// Sense (fixed format, 18 bytes) as drives report it:
//   05/20/00 invalid operation code        05/24/00 invalid field in CDB
//   05/26/00 invalid field in parameters   05/21/00 LBA out of range
//   05/64/00 illegal mode for this track   05/53/02 medium removal prevented
//   02/04/01 becoming ready                02/3A/01 medium not present, tray closed
//   02/3A/02 medium not present, tray open 03/11/00 unrecovered read error
//   03/57/00 unable to recover TOC         06/28/00 medium may have changed
//   05/1A/00 parameter list length error   05/2C/00 command sequence error
// An image whose file can no longer be read answers 03/11/00 for its sectors.
// The unit attention is reported once, on the first command after a disc
// arrives (INQUIRY and REQUEST SENSE excepted, as SPC has it).
//
// Reads: audio sectors come as 2352 bytes, from READ CD (byte 9 with the
// user-data bit), D4, D8, and READ(10) once MODE SELECT set 2352-byte blocks;
// READ(10) with 2048-byte blocks reads only data tracks. A transfer that is
// larger than the request's buffer is cut to the buffer (the log says so).
//
// Timing: each medium access sleeps on the platform clock for spin-up (after
// a stop or a load), a seek (proportional to the distance, up to seekMs) and
// the transfer (bytes at the speed SET CD SPEED chose, in kB/s of 1000 bytes,
// clamped to 176..maxSpeedKBps). Fractions of a millisecond carry over, so
// long runs add up exactly. Cache hits cost nothing. With timing off the
// drive never sleeps. A command that would take longer than the request's
// timeoutSeconds (0: none) ends at the time-out as a transport failure with
// system error 121 (kSemTimeout), as the pass-through request reports it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/devices.h"
#include "sim/disc.h"

namespace kv::sim {

// Read commands a personality accepts (bit set).
enum ReadCommand : std::uint32_t {
    kReadCd10 = 1u << 0, // READ CD, byte 9 = 0x10 (user data only)
    kReadCdF0 = 1u << 1, // READ CD, byte 9 with sync/header bits (0xF0, 0xF8)
    kRead10 = 1u << 2,   // READ(10) of audio at 2352-byte blocks
    kReadD4 = 1u << 3,
    kReadD8 = 1u << 4,
    kReadCdOther = 1u << 5, // READ CD with any other byte 9
};
inline constexpr std::uint32_t kDefaultReadCommands = kReadCd10 | kReadCdF0 | kRead10 | kReadCdOther;

// What READ CD's C2 error field gets: refused (a drive without C2
// pointers), read but never marking an error, or marking every byte a
// wrong-data sector spoiled.
enum class C2Pointers : std::uint8_t { None, Blind, Exact };

struct Personality {
    std::string vendor = "KESTSIM";         // INQUIRY bytes 8-15, blank-padded
    std::string product = "Virtual CD-ROM"; // bytes 16-31
    std::string revision = "1.00";          // bytes 32-35
    std::uint32_t readCommands = kDefaultReadCommands;
    // Read commands that complete with GOOD but leave the buffer as it was.
    std::uint32_t noDataCommands = 0;
    std::uint32_t maxSpeedKBps = 48 * 176 + 5;
    std::uint32_t cacheSectors = 0; // 0: no cache
    // Sectors a read of audio may reach past the disc's edges, into the
    // lead-in (negative LBAs) and the lead-out, where it gives silence; 0:
    // such reads are refused as out of range (05/21/00).
    std::uint32_t overReadSectors = 0;
    C2Pointers c2 = C2Pointers::Blind;
    std::uint32_t spinUpMs = 1000;
    std::uint32_t seekMs = 100; // full-stroke seek; shorter seeks cost less
    std::uint32_t loadMs = 0;   // becoming ready after a disc arrives
    bool timing = true;
    bool readOnlyOpen = false; // Open(ReadWrite) fails with access denied
    bool pauseFails = false;   // PAUSE/RESUME ends in 05/2C/00 (nothing is playing)
    // TEST UNIT READY other than the standard 6 zero bytes ends in 05/24/00
    // (reserved bits set), as strict drives answer it.
    bool standardTurOnly = false;
};

struct TimeWindow {
    platform::Tick from = 0; // absolute ticks, [from, to)
    platform::Tick to = 0;
};

struct Faults {
    std::uint32_t seed = 1;
    int jitterSamples = 0; // each medium read displaced by -k..+k stereo samples
    // Reads that begin at a track's first sector land exactly: a fixed point
    // for tests that compare a synchronised rip with the image (the first
    // block of a rip is a plain read, so nothing could correct its offset).
    bool jitterAnchored = false;
    // A constant read offset, in stereo samples: every read of audio gives
    // the disc's audio that lies this many samples before the asked position
    // (zeros for positions off the disc), as a real drive's offset does.
    int readOffset = 0;
    std::vector<SectorRange> bad;
    int badRetries = -1;                // -1: bad sectors always fail; k: fail the first k reads of each
    std::vector<SectorRange> wrongData; // delivered with GOOD status but wrong bytes
    // -1: wrong-data sectors are wrong on every read; k: only on the first k
    // medium reads of each (an intermittent fault that re-reads get past).
    int wrongReads = -1;
    int failToc = 0;                  // the first n READ TOC commands fail (03/57/00)
    int tocBytes = 0;                 // READ TOC (format 0) delivers at most n bytes; 0: all
    std::vector<TimeWindow> notReady; // 02/04/01 while the disc stays in
};

enum class Outcome : std::uint8_t { Good, CheckCondition, TransportError, OtherStatus };

struct CommandRecord {
    std::vector<std::uint8_t> cdb; // cdbLength bytes
    platform::DataDirection direction = platform::DataDirection::None;
    std::uint32_t dataLength = 0;
    std::uint32_t transferred = 0;
    Outcome outcome = Outcome::Good;
    std::uint8_t senseKey = 0, asc = 0, ascq = 0; // with CheckCondition
    std::uint32_t systemError = 0;                // with TransportError
    std::uint8_t status = 0;                      // with OtherStatus
    platform::Tick startTick = 0;
    std::uint32_t durationMs = 0; // time charged by this command
    std::string note;             // e.g. "cache hit", "jitter -3", "cut to buffer"

    std::uint8_t opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};
// "BE 00 00 00 10 00 00 00 1A F0 00 00 in 61152 -> GOOD" style, for messages.
std::string FormatRecord(const CommandRecord& record);

struct DriveState {
    std::uint32_t speedKBps = 0;          // in effect
    std::uint32_t requestedSpeedKBps = 0; // as SET CD SPEED asked (0xFFFF = max)
    bool trayLocked = false;
    bool trayOpen = false;
    bool discLoaded = false;   // a disc is in the drive (tray closed or open)
    bool mediaPresent = false; // loaded, tray closed, not in a not-ready window
    bool spinning = false;
    bool audioPaused = false;
    std::uint32_t blockLength = 2048;
    std::uint8_t density = 0;
    std::array<std::uint8_t, 8> errorRecoveryPage{}; // page 0x01 as last selected
    std::array<std::uint8_t, 8> page23{};            // vendor page 0x23 as last selected
    std::uint32_t headLba = 0;
    std::uint64_t totalBusyMs = 0; // time charged so far
};

class VirtualDrive : public platform::DriveBackend {
public:
    // disc may be empty: a drive with no disc, tray closed.
    explicit VirtualDrive(std::optional<Disc> disc, Personality personality = {}, Faults faults = {},
                          platform::ScsiAddress address = {});
    ~VirtualDrive() override;

    // DriveBackend
    platform::ScsiAddress Address() const override;
    std::uint32_t Open(platform::DeviceAccess access) override;
    platform::PassThroughResult Execute(const platform::PassThroughRequest& request) override;
    std::optional<platform::Msf> TrackLength(int track) override;

    // Observation.
    DriveState State();
    // Every command since the last clear, oldest first (a very long session
    // keeps the most recent 100000 to 200000).
    std::vector<CommandRecord> CommandLog() const;
    void ClearCommandLog();
    // Whether commands are recorded at all (they are unless turned off): a
    // host that never reads the log, such as a fuzzer, spares its cost.
    void KeepCommandLog(bool keep);
    const Personality& personality() const { return personality_; }
    std::optional<Disc> disc() const;

    // Disc changes, at once or when the platform clock reaches a tick (the
    // drive applies them at its next command or State() call at or after it).
    void RemoveDisc();
    void InsertDisc(Disc disc);
    void RemoveDiscAt(platform::Tick when);
    void InsertDiscAt(platform::Tick when, Disc disc);
    // The tray as a person moves it (a locked tray stays shut).
    bool OpenTray();
    void CloseTray();

    // The CD-audio length service's answer for a track: sectors override
    // (whole seconds are what callers use), or no answer at all.
    void SetMciLength(int track, std::uint32_t sectors);
    void SetMciFails(bool fails);

    // The next count pass-through requests fail in transport with this system
    // error (e.g. kMediaChanged), without reaching the interpreter.
    void FailTransport(std::uint32_t systemError, int count = 1);
    // After this many more requests, fail one with the error.
    void FailTransportAfter(int requests, std::uint32_t systemError);

    // The next count commands with this operation code (and, when lba is
    // given, that address in bytes 2-5, as the reads carry it) end with the
    // SCSI status given (BUSY 0x08, RESERVATION CONFLICT 0x18, TASK SET FULL
    // 0x28) without being run; or, for AnswerShort, run with GOOD but move
    // only their first bytes (the rest of the host's buffer stays as it was).
    void AnswerStatus(std::uint8_t opcode, std::uint8_t status, int count = 1,
                      std::optional<std::uint32_t> lba = std::nullopt);
    void AnswerShort(std::uint8_t opcode, std::uint32_t bytes, int count = 1,
                     std::optional<std::uint32_t> lba = std::nullopt);

    void SetAddress(platform::ScsiAddress address);
    void SetFaults(Faults faults);
    void SetPersonality(Personality personality);

    struct Impl;

private:
    Personality personality_;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
};

} // namespace kv::sim
