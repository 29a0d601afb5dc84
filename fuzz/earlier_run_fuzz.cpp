// What an earlier rip left in the output folder, as anyone may have left
// or changed it: the progress record (JSON), a rip log (sealed here, so
// the input reaches the log's reader past its checksum), and a track
// file's audio (WAVE, FLAC, raw) read back for its CRC32.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/vantaro/ripping/earlier_run.h"
#include "tools/vantaro/ripping/file_audio.h"
#include "tools/vantaro/ripping/log_proof.h"

namespace {

using namespace kv::tools::rip;

void CheckRun(const EarlierRunReading& reading) {
    if (!reading.run) {
        if (reading.problem.empty()) {
            __builtin_trap(); // a refusal always says why
        }
        return;
    }
    for (const EarlierTrack& track : reading.run->tracks) {
        if (track.report.number < 0 || track.report.number > 99) {
            __builtin_trap();
        }
    }
}

// A record that was read is written back as the same record.
void CheckRecordAgain(const EarlierRunReading& reading) {
    if (!reading.run) {
        return;
    }
    std::vector<TrackReport> reports;
    for (const EarlierTrack& track : reading.run->tracks) {
        reports.push_back(track.report);
    }
    const EarlierRunReading again =
        ReadProgressRecord(ProgressRecordText(reading.run->ids, reading.run->readOffset, reports));
    if (!again.run || again.run->tracks.size() != reports.size() ||
        again.run->readOffset != reading.run->readOffset || again.run->ids.cddb != reading.run->ids.cddb) {
        __builtin_trap();
    }
}

void CheckFile(OutputFormat format, const std::string& bytes) {
    const auto path = kv::fuzz::ScratchDirectory() / "track";
    kv::fuzz::WriteFile(path, bytes);
    std::uint64_t delivered = 0;
    const FileAudio audio =
        ReadFileAudio(path, format, [&](std::span<const std::uint8_t> pcm) { delivered += pcm.size(); });
    if (audio.ok ? delivered != audio.samples * 4 : audio.error.empty()) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::InputReader in(data, size);
    const int kind = in.Byte() % 5;
    const std::string rest = in.Rest();
    switch (kind) {
    case 0: {
        const EarlierRunReading reading = ReadProgressRecord(rest);
        CheckRun(reading);
        CheckRecordAgain(reading);
        break;
    }
    case 1:
        if (const auto sealed = SealLog(rest)) {
            CheckRun(ReadRipLog(*sealed));
        }
        break;
    case 2:
        CheckFile(OutputFormat::Wav, rest);
        break;
    case 3:
        CheckFile(OutputFormat::Flac, rest);
        break;
    default:
        CheckFile(OutputFormat::Raw, rest);
        break;
    }
    return 0;
}
