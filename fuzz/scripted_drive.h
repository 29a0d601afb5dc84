// Drives whose answers the fuzz input writes. ScriptedDrive makes up every
// answer; MutatingDrive lets a virtual drive answer and then damages the
// answers the input picks, so that sessions get far before they go wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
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

class MutatingDrive : public platform::DriveBackend {
public:
    MutatingDrive(std::shared_ptr<platform::DriveBackend> drive, InputReader& script)
        : drive_(std::move(drive)), script_(script) {}
    platform::ScsiAddress Address() const override { return drive_->Address(); }
    std::uint32_t Open(platform::DeviceAccess access) override { return drive_->Open(access); }

    // A control byte per command: below 0xA0 the drive's own answer, else a
    // transport failure, CHECK CONDITION, damaged bytes or a residual.
    platform::PassThroughResult Execute(const platform::PassThroughRequest& request) override {
        const std::uint8_t control = script_.Byte();
        if (control < 0xA0) {
            return drive_->Execute(request);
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
        return result;
    }

    std::optional<platform::Msf> TrackLength(int track) override {
        if (script_.Byte() < 0xF0) {
            return drive_->TrackLength(track);
        }
        return platform::Msf{script_.Byte(), script_.Byte(), script_.Byte()};
    }

private:
    std::shared_ptr<platform::DriveBackend> drive_;
    InputReader& script_;
};

} // namespace kv::fuzz
