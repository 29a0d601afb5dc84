// Small helpers for driving a virtual drive with raw command blocks.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/devices.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"

namespace kv::sim::testing {

// Holds what a helper below got back from one command. Key, Asc and Ascq read bytes 2, 12 and 13,
// where fixed-format sense data keeps them, so they mean something only after a command that
// returned sense in that format.
struct Answer {
    platform::PassThroughResult result;
    std::vector<std::uint8_t> data;

    bool Good() const { return result.osSuccess && result.scsiStatus == platform::kScsiStatusGood; }
    std::uint8_t Key() const { return result.sense[2] & 0x0F; }
    std::uint8_t Asc() const { return result.sense[12]; }
    std::uint8_t Ascq() const { return result.sense[13]; }
    // "K/AA/QQ" of a CHECK CONDITION, "GOOD", or "OS n".
    std::string Status() const {
        // The system's own failure is tested first, because then no SCSI status came back to
        // describe.
        if (!result.osSuccess) {
            return "OS " + std::to_string(result.systemError);
        }
        if (result.scsiStatus == platform::kScsiStatusGood) {
            return "GOOD";
        }
        char text[16];
        // Key 3 with 0x11 and 0x05 gives "3/11/05": seven characters and the terminator, well
        // within 16 bytes.
        std::snprintf(text, sizeof text, "%X/%02X/%02X", Key(), Asc(), Ascq());
        return text;
    }
};

inline Answer Exec(platform::DriveBackend& drive, const std::vector<std::uint8_t>& cdb,
                   platform::DataDirection direction = platform::DataDirection::In, std::uint32_t length = 0,
                   std::uint8_t fill = 0) {
    platform::PassThroughRequest request;
    std::uint8_t i = 0;
    // The command length is the number of bytes listed, so a caller must write out the trailing
    // zeros too. The loop does no bounds check: cdb must fit request.cdb.
    for (std::uint8_t b : cdb) {
        request.cdb[i++] = b;
    }
    request.cdbLength = i;
    request.direction = direction;
    Answer answer;
    // Bytes the drive leaves alone still hold fill afterwards, so a nonzero fill tells untouched
    // bytes from zeros that were delivered.
    answer.data.assign(length, fill);
    request.data = length > 0 ? answer.data.data() : nullptr;
    request.dataLength = length;
    answer.result = drive.Execute(request);
    return answer;
}

// A data-out command with its parameter list.
inline Answer RunOut(platform::DriveBackend& drive, const std::vector<std::uint8_t>& cdb,
                     std::vector<std::uint8_t> parameters,
                     platform::DataDirection direction = platform::DataDirection::Out) {
    platform::PassThroughRequest request;
    std::uint8_t i = 0;
    for (std::uint8_t b : cdb) {
        request.cdb[i++] = b;
    }
    request.cdbLength = i;
    request.direction = direction;
    request.data = parameters.data();
    request.dataLength = static_cast<std::uint32_t>(parameters.size());
    Answer answer;
    answer.result = drive.Execute(request);
    // Moved only after Execute, since request.data points into parameters during the call.
    answer.data = std::move(parameters);
    return answer;
}

inline std::uint8_t B(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>(value >> shift);
}

// READ CD of count sectors at lba with the given byte 9.
inline Answer ReadCd(platform::DriveBackend& drive, std::uint32_t lba, std::uint32_t count,
                     std::uint8_t flags = 0xF0, std::uint8_t fill = 0) {
    // Address and count go in big-endian, as SCSI wants: B(0x012345, 8) is 0x23. The buffer is
    // count * kSectorBytes whatever flags asks for.
    return Exec(drive,
                {0xBE, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), B(count, 16), B(count, 8),
                 B(count, 0), flags, 0, 0},
                platform::DataDirection::In, count * kSectorBytes, fill);
}

inline Disc GeneratedDisc(std::vector<std::uint32_t> lengths,
                          GeneratedDiscLayout::Data data = GeneratedDiscLayout::Data::None,
                          std::uint32_t seed = 1) {
    GeneratedDiscLayout layout;
    layout.lengths = std::move(lengths);
    layout.data = data;
    layout.seed = seed;
    auto disc = MakeGeneratedDisc(layout);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(disc) << disc.error;
    return *disc.value;
}

// The clean bytes of sectors [lba, lba + count) as the disc holds them.
inline std::vector<std::uint8_t> DiscBytes(const Disc& disc, std::uint32_t lba, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(std::size_t{count} * kSectorBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        disc.content->ReadSector(
            lba + i, std::span<std::uint8_t, kSectorBytes>(bytes.data() + i * kSectorBytes, kSectorBytes));
    }
    return bytes;
}

// The disc's bytes from a sample position that may lie off the disc (zeros there).
inline std::vector<std::uint8_t> ShiftedDiscBytes(const Disc& disc, std::int64_t firstSample,
                                                  std::uint32_t sectors) {
    // Reads the whole disc on each call, which suits the short discs of a test.
    const std::vector<std::uint8_t> whole = DiscBytes(disc, 0, disc.leadOut);
    std::vector<std::uint8_t> out(std::size_t{sectors} * kSectorBytes, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A sample is 4 bytes (16-bit stereo). With firstSample -2 the first 8 bytes stay zero and
        // out[8] is whole[0]; signed arithmetic keeps positions before the disc negative.
        const std::int64_t at = firstSample * 4 + static_cast<std::int64_t>(i);
        if (at >= 0 && at < static_cast<std::int64_t>(whole.size())) {
            out[i] = whole[static_cast<std::size_t>(at)];
        }
    }
    return out;
}

} // namespace kv::sim::testing
