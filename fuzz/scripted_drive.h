// Drives whose answers the fuzz input writes. ScriptedDrive makes up every
// answer; MutatingDrive lets a virtual drive answer and then damages the
// answers the input picks, so that sessions get far before they go wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "platform/devices.h"

namespace kv::fuzz {

inline std::uint32_t ScriptedSystemError(InputReader& script) {
    static constexpr std::uint32_t kErrors[] = {
        platform::syserr::kNotReady,           platform::syserr::kSemTimeout,
        platform::syserr::kMediaChanged,       platform::syserr::kIoDevice,
        platform::syserr::kDeviceNotConnected, platform::syserr::kInvalidParameter,
        platform::syserr::kInvalidHandle};
    return kErrors[script.Byte() % std::size(kErrors)];
}

inline void ScriptedSense(InputReader& script, platform::PassThroughResult& result) {
    result.scsiStatus = platform::kScsiStatusCheckCondition;
    result.senseLength = static_cast<std::uint8_t>(script.Byte() % (result.sense.size() + 1));
    const auto sense = script.Bytes(result.senseLength);
    result.sense = {};
    std::memcpy(result.sense.data(), sense.data(), sense.size());
}

class ScriptedDrive : public platform::DriveBackend {
public:
    explicit ScriptedDrive(InputReader& script) : script_(script) {}
    platform::ScsiAddress Address() const override { return {}; }
    std::uint32_t Open(platform::DeviceAccess) override { return platform::syserr::kSuccess; }

    // Each answer: a control byte, then sense, a byte count, the bytes and a
    // residual as the control byte asks. A used-up script answers GOOD with
    // no data, so that no loop can wait on the input.
    platform::PassThroughResult Execute(const platform::PassThroughRequest& request) override {
        platform::PassThroughResult result;
        const std::uint8_t control = script_.Byte();
        if ((control & 0x07) == 0x07) {
            result.systemError = ScriptedSystemError(script_);
            return result;
        }
        result.osSuccess = true;
        if ((control & 0x08) != 0) {
            ScriptedSense(script_, result);
        } else if ((control & 0x30) == 0x30) {
            result.scsiStatus = script_.Byte(); // BUSY, RESERVATION CONFLICT, nonsense
        }
        std::size_t sent = 0;
        if (request.direction == platform::DataDirection::In && request.data != nullptr) {
            const std::size_t want = (control & 0x40) != 0 ? request.dataLength : script_.U16();
            const auto bytes = script_.Bytes(want < request.dataLength ? want : request.dataLength);
            std::memcpy(request.data, bytes.data(), bytes.size());
            sent = bytes.size();
        }
        result.residual =
            (control & 0x80) != 0 ? script_.U32() : request.dataLength - static_cast<std::uint32_t>(sent);
        return result;
    }

    std::optional<platform::Msf> TrackLength(int) override {
        if (script_.Flag()) {
            return std::nullopt;
        }
        return platform::Msf{script_.Byte(), script_.Byte(), script_.Byte()};
    }

private:
    InputReader& script_;
};

// Bounds on the work one input can cause through a MutatingDrive. The
// product's loops run as long as the disc says (a track of a damaged TOC,
// every retry of every failing block, a spin-up of the host's length); the
// bounds keep the disc small and let the drive heal once an input has had its
// share, so every input ends in milliseconds.
struct DriveBounds {
    // The largest address a damaged READ TOC or track length may give: past
    // it the product would walk sectors that fail one after another.
    std::uint32_t lastSector = 0;
    // Commands an input may see damaged or failing; after them every read
    // delivers silence (disc or none, bad sectors or not), so retries and
    // refills run to their end at once.
    std::uint32_t commands = 40;
    // What each read costs the clock once healed: loops that read for a time
    // (spin-up, pacing) end after a few reads, not after thousands.
    std::function<void()> healedReadCost;
};

class MutatingDrive : public platform::DriveBackend {
public:
    MutatingDrive(std::shared_ptr<platform::DriveBackend> drive, InputReader& script, DriveBounds bounds)
        : drive_(std::move(drive)), script_(script), bounds_(std::move(bounds)) {}
    platform::ScsiAddress Address() const override { return drive_->Address(); }
    std::uint32_t Open(platform::DeviceAccess access) override { return drive_->Open(access); }
    bool Healed() const { return executed_ >= bounds_.commands; }

    // A control byte per command: below 0xA0 the drive's own answer, else a
    // transport failure, CHECK CONDITION, damaged bytes or a residual.
    platform::PassThroughResult Execute(const platform::PassThroughRequest& request) override {
        if (Healed()) {
            return Healthy(request);
        }
        ++executed_;
        const std::uint8_t control = script_.Byte();
        if (control < 0xA0) {
            return Bounded(request, drive_->Execute(request));
        }
        if (control < 0xB0) {
            platform::PassThroughResult result;
            result.systemError = ScriptedSystemError(script_);
            return result;
        }
        platform::PassThroughResult result = drive_->Execute(request);
        if (control < 0xC0) {
            ScriptedSense(script_, result);
        } else if (control < 0xF0) {
            if (request.direction == platform::DataDirection::In && request.data != nullptr &&
                request.dataLength > 0) {
                auto* bytes = static_cast<std::uint8_t*>(request.data);
                for (int n = script_.Byte() % 8 + 1; n > 0; --n) {
                    const std::uint32_t at = script_.U16() % request.dataLength;
                    bytes[at] = script_.Byte();
                }
            }
        } else {
            result.residual = script_.U32();
        }
        return Bounded(request, result);
    }

    std::optional<platform::Msf> TrackLength(int track) override {
        if (Healed() || script_.Byte() < 0xF0) {
            return drive_->TrackLength(track);
        }
        const std::uint32_t frames =
            (std::uint32_t{script_.Byte()} * 60 + script_.Byte()) * 75 + script_.Byte();
        const std::uint32_t bounded = frames % (bounds_.lastSector + 1);
        return platform::Msf{static_cast<std::uint8_t>(bounded / 4500),
                             static_cast<std::uint8_t>(bounded / 75 % 60),
                             static_cast<std::uint8_t>(bounded % 75)};
    }

private:
    static bool IsRead(std::uint8_t opcode) {
        return opcode == 0xBE || opcode == 0x28 || opcode == 0xA8 || opcode == 0xD4 || opcode == 0xD8;
    }

    // Past the budget: reads deliver silence whatever the drive would say
    // (no disc, bad sectors, past the end), other commands get its answer.
    platform::PassThroughResult Healthy(const platform::PassThroughRequest& request) {
        if (!IsRead(request.cdb[0])) {
            return drive_->Execute(request);
        }
        if (bounds_.healedReadCost) {
            bounds_.healedReadCost();
        }
        platform::PassThroughResult result;
        result.osSuccess = true;
        if (request.direction == platform::DataDirection::In && request.data != nullptr) {
            std::memset(request.data, 0, request.dataLength);
        }
        return result;
    }

    // READ TOC (format 0) answers, damaged or not, with every descriptor's
    // address folded into the bounded disc; LBA and MSF forms alike.
    platform::PassThroughResult Bounded(const platform::PassThroughRequest& request,
                                        platform::PassThroughResult result) const {
        if (request.cdb[0] != 0x43 || (request.cdb[2] & 0x0F) != 0 || request.data == nullptr ||
            request.direction != platform::DataDirection::In) {
            return result;
        }
        const bool msf = (request.cdb[1] & 0x02) != 0;
        auto* bytes = static_cast<std::uint8_t*>(request.data);
        const std::uint32_t limit = bounds_.lastSector + 1;
        for (std::uint32_t at = 4; at + 8 <= request.dataLength; at += 8) {
            std::uint8_t* address = bytes + at + 4;
            if (msf) {
                const std::int64_t lba = (std::int64_t{address[1]} * 60 + address[2]) * 75 + address[3] - 150;
                if (lba >= 0 && lba < limit) {
                    continue; // also odd seconds or frames that still land on the disc
                }
                const auto folded = static_cast<std::uint32_t>((lba % limit + limit) % limit) + 150;
                address[0] = 0;
                address[1] = static_cast<std::uint8_t>(folded / 4500);
                address[2] = static_cast<std::uint8_t>(folded / 75 % 60);
                address[3] = static_cast<std::uint8_t>(folded % 75);
            } else {
                const std::uint32_t lba = std::uint32_t{address[0]} << 24 | std::uint32_t{address[1]} << 16 |
                                          std::uint32_t{address[2]} << 8 | address[3];
                if (lba < limit) {
                    continue;
                }
                const std::uint32_t folded = lba % limit;
                address[0] = 0;
                address[1] = static_cast<std::uint8_t>(folded >> 16);
                address[2] = static_cast<std::uint8_t>(folded >> 8);
                address[3] = static_cast<std::uint8_t>(folded);
            }
        }
        return result;
    }

    std::shared_ptr<platform::DriveBackend> drive_;
    InputReader& script_;
    DriveBounds bounds_;
    std::uint32_t executed_ = 0;
};

} // namespace kv::fuzz
