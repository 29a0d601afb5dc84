/*
 * Reads audio straight from the drive and hands it out by sample position. ReadAudio sends one
 * READ CD and sorts the outcome into a request that never reached the drive, a refusal with sense
 * data, a short transfer or success. ReadSamples covers a sample range with such reads in blocks,
 * retries a failed block and copies out just the part asked for.
 */
#include "tools/vantaro/host/drive_reader.h"

#include <algorithm>
#include <cstring>

#include "device/command_blocks.h"
#include "platform/cd_sector.h"
#include "platform/platform.h"
#include "tools/vantaro/host/session_helpers.h"

namespace kv::tools {
namespace {

// Under 64 KiB a transfer, which every host adapter takes.
constexpr std::uint32_t kSectorsPerRead = 27;
constexpr int kReadsOfASector = 2; // a read that fails is tried once more
constexpr std::int64_t kSamples = platform::kSamplesPerSector;
// Two channels of 16 bits, so a sector's 588 samples fill 2352 bytes.
constexpr std::uint32_t kSampleBytes = 4;

std::string SenseText(const AudioAnswer& answer) {
    char text[48];
    std::snprintf(text, sizeof text, "sense %02X/%02X/%02X", answer.senseKey, answer.asc, answer.ascq);
    return text;
}

} // namespace

DriveReader::DriveReader(char driveLetter) : device_(driveLetter) {}

AudioAnswer DriveReader::ReadAudio(std::int32_t lba, std::uint32_t count, device::C2Field field) {
    AudioAnswer answer;
    if (!IsOpen()) {
        answer.why = "the drive cannot be opened";
        return answer;
    }
    const std::uint32_t length = count * device::SectorBytesWith(field);
    answer.bytes.assign(length, 0);
    const device::CommandBlock block = device::BuildReadCdAudio(lba, count, field);
    platform::PassThroughRequest request;
    request.cdb = block.bytes;
    request.cdbLength = block.length;
    request.direction = platform::DataDirection::In;
    request.data = answer.bytes.data();
    request.dataLength = length;
    request.timeoutSeconds = 30; // a drive spinning up from rest takes its time
    platform::Clock& clock = *platform::Current().clock;
    const platform::Tick before = clock.TickCount();
    const platform::PassThroughResult result =
        platform::Current().devices->PassThrough(device_.get(), request);
    // Taken before the outcome is judged, so a refused or short read carries its duration too.
    answer.elapsedMs = clock.TickCount() - before;
    // This check comes first because without a completed request there is no drive status to
    // judge.
    if (!result.osSuccess) {
        answer.why =
            "the request did not reach the drive (system error " + std::to_string(result.systemError) + ")";
        return answer;
    }
    if (result.scsiStatus != platform::kScsiStatusGood) {
        // Fixed-format sense: the key is the low half of byte 2, with the two codes at bytes 12
        // and 13. Each is read only if the sense data reaches that far, so 13 bytes give asc but
        // leave ascq 0.
        answer.senseKey = result.senseLength > 2 ? result.sense[2] & 0x0F : 0;
        answer.asc = result.senseLength > 12 ? result.sense[12] : 0;
        answer.ascq = result.senseLength > 13 ? result.sense[13] : 0;
        answer.why = SenseText(answer);
        return answer;
    }
    // Bytes that did not arrive would pass for silence: a short answer is none.
    if (result.residual != 0) {
        answer.why = "the drive sent " + std::to_string(length - std::min(result.residual, length)) + " of " +
                     std::to_string(length) + " bytes";
        return answer;
    }
    // On the failure paths above, bytes may still hold a full-sized buffer, so callers must go by
    // ok and not by its size.
    answer.ok = true;
    return answer;
}

bool DriveReader::SetSpeed(std::uint16_t kilobytesPerSecond) {
    if (!IsOpen()) {
        return false;
    }
    const device::CommandBlock block = device::BuildSetCdSpeed(kilobytesPerSecond);
    // No buffer or direction is set, as this command's parameters all travel in the command block.
    platform::PassThroughRequest request;
    request.cdb = block.bytes;
    request.cdbLength = block.length;
    const platform::PassThroughResult result =
        platform::Current().devices->PassThrough(device_.get(), request);
    return result.osSuccess && result.scsiStatus == platform::kScsiStatusGood;
}

std::vector<std::uint8_t> ReadSamples(DriveReader& reader, std::int64_t first, std::uint64_t count,
                                      std::int32_t readableFrom, std::int32_t readableTo, std::string& why) {
    // Zeroed at full size first: positions outside the readable sectors are simply never written,
    // and a range wholly outside returns all zeros without a read.
    std::vector<std::uint8_t> samples(count * kSampleBytes, 0);
    // The first sector is rounded down even below zero, where plain division would round up:
    // sample -1 lies in sector -1, and -589 in sector -2.
    const std::int64_t end = first + static_cast<std::int64_t>(count);
    // Whole sectors that hold the positions, cut to what may be read.
    const std::int64_t firstSector = std::max<std::int64_t>(
        first >= 0 ? first / kSamples : -((-first + kSamples - 1) / kSamples), readableFrom);
    // Rounded up to an exclusive end: an end of 589 samples needs sectors 0 and 1, so this is 2.
    const std::int64_t endSector = std::min<std::int64_t>((end + kSamples - 1) / kSamples, readableTo);
    for (std::int64_t sector = firstSector; sector < endSector; sector += kSectorsPerRead) {
        // Checked before each block, so a cancelled run waits for no more than the block in
        // progress, with its retry.
        if (CancelRequested()) {
            why = "cancelled";
            return {};
        }
        // The last block takes what is left. A full one is 27 * 2352 = 63504 bytes, while 28
        // sectors would pass 64 KiB.
        const auto n =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kSectorsPerRead, endSector - sector));
        AudioAnswer answer;
        // Stops at the first good read; after two failures answer holds the second one's reason,
        // which goes into why.
        for (int attempt = 0; attempt < kReadsOfASector && !answer.ok; ++attempt) {
            answer = reader.ReadAudio(static_cast<std::int32_t>(sector), n);
        }
        if (!answer.ok) {
            why = "sectors " + std::to_string(sector) + "-" + std::to_string(sector + n - 1) +
                  " cannot be read (" + answer.why + ")";
            return {};
        }
        // The read's positions that fall inside the request.
        const std::int64_t from = std::max(sector * kSamples, first);
        // For first 1000 and count 500, sectors 1 and 2 are read, holding samples 588 to 1763. The
        // copy runs from 1000 to 1500: 2000 bytes, from offset 412 * 4 = 1648 of the read to
        // offset 0 of the result.
        const std::int64_t to = std::min((sector + n) * kSamples, end);
        std::memcpy(samples.data() + (from - first) * kSampleBytes,
                    answer.bytes.data() + (from - sector * kSamples) * kSampleBytes,
                    static_cast<std::size_t>(to - from) * kSampleBytes);
    }
    return samples;
}

} // namespace kv::tools
