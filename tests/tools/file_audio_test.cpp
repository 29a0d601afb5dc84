/*
 * Round-trips audio through the track writers and ReadFileAudio for three lossless formats, then
 * checks which files the reader refuses. The fixture writes a fresh track file before each
 * parameterized test; the test may damage that file on disk, then reads it back and compares the
 * sample count and CRC32 with the audio still in memory. The plain tests at the end build small
 * WAVE files by hand and check the exact error texts.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/file_audio.h"
#include "tools/vantaro/ripping/output_formats.h"

namespace kv::tools::rip {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The default-constructed second iterator marks the end of the stream; a file that did not
    // open gives an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the CRC in one go, while Read adds it piece by piece; the two agree however the reader
// splits the audio.
std::uint32_t CrcOf(std::span<const std::uint8_t> bytes) {
    Crc32 crc;
    crc.Update(bytes);
    return crc.value();
}

struct ReadBack {
    FileAudio audio;
    std::uint32_t crc = 0;
};

// On a failed read, crc covers only the pieces handed over before the failure, so it means
// something only together with audio.ok.
ReadBack Read(const fs::path& path, OutputFormat format) {
    Crc32 crc;
    ReadBack back;
    back.audio = ReadFileAudio(path, format, [&](std::span<const std::uint8_t> pcm) { crc.Update(pcm); });
    back.crc = crc.value();
    return back;
}

class FileAudioTest : public ::testing::TestWithParam<OutputFormat> {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory.
        dir = fs::temp_directory_path() / ("kv_file_audio_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = dir / ("track." + std::string(Extension(GetParam())));
        std::string error;
        auto writer = OpenTrackWriter(GetParam(), path, {}, audio.size() / 4, {}, &error);
        // A fatal failure here skips the test body, but TearDown still removes the directory.
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write(audio));
        ASSERT_TRUE(writer->Finish()) << writer->error();
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fs::path path;
    // Not a whole number of FLAC blocks or sectors.
    const std::vector<std::uint8_t> audio = testing::XorshiftAudio(11, 5 * 588 + 13);
};

TEST_P(FileAudioTest, AFileGivesBackTheAudioItWasWrittenFrom) {
    const ReadBack back = Read(path, GetParam());
    ASSERT_TRUE(back.audio.ok) << back.audio.error;
    EXPECT_EQ(back.audio.samples, audio.size() / 4);
    EXPECT_EQ(back.crc, CrcOf(audio));
}

TEST_P(FileAudioTest, AFileCutShortIsNotWhole) {
    std::vector<std::uint8_t> bytes = ReadAll(path);
    // Raw audio of 2953 samples is 11812 bytes; the cut leaves 10812, or 2703 samples. The file
    // must be longer than 1000 bytes, or the subtraction wraps.
    bytes.resize(bytes.size() - 1000);
    WriteAll(path, bytes);
    const ReadBack back = Read(path, GetParam());
    // A raw file has no length of its own: what is left is fewer samples.
    if (GetParam() == OutputFormat::Raw) {
        EXPECT_FALSE(back.audio.ok && back.audio.samples == audio.size() / 4);
    } else {
        EXPECT_FALSE(back.audio.ok) << back.audio.samples;
    }
}

TEST_P(FileAudioTest, OneByteChangedInTheAudioShows) {
    std::vector<std::uint8_t> bytes = ReadAll(path);
    // The middle of the file lies well past the headers, and flipping a bit changes the byte
    // whatever its value.
    bytes[bytes.size() / 2] ^= 0x01;
    WriteAll(path, bytes);
    const ReadBack back = Read(path, GetParam());
    // A FLAC frame's own CRC (or the MD5) refuses it; the PCM formats give
    // audio whose CRC32 is not the track's.
    EXPECT_FALSE(back.audio.ok && back.crc == CrcOf(audio)) << back.audio.error;
}

TEST_P(FileAudioTest, ALinkOrAMissingFileIsNoTrackFile) {
    // The link points to a good track file, so the refusal is for the link itself and not for what
    // it leads to.
    fs::create_symlink(path, dir / "link");
    EXPECT_EQ(Read(dir / "link", GetParam()).audio.error, "it is not a plain file");
    EXPECT_EQ(Read(dir / "missing", GetParam()).audio.error, "there is no file");
    EXPECT_FALSE(Read(dir, GetParam()).audio.ok);
}

// Lossy formats could not pass: these tests compare the decoded audio bit for bit.
INSTANTIATE_TEST_SUITE_P(Lossless, FileAudioTest,
                         ::testing::Values(OutputFormat::Wav, OutputFormat::Flac, OutputFormat::Raw));

TEST(FileAudio, AWaveFileOfAnotherFormIsRefused) {
    const fs::path path = fs::temp_directory_path() / ("kv_file_audio_mono_" + std::to_string(::getpid()));
    // RIFF, a format chunk of mono 16-bit PCM at 44.1 kHz, 4 bytes of audio.
    const std::vector<std::uint8_t> mono = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W', 'A', 'V', 'E',
                                            'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                            0x44, 0xAC, 0,   0,   0x88, 0x58, 1, 0, 2,   0,   16,  0,
                                            'd',  'a',  't', 'a', 4,    0,    0, 0, 1,   2,   3,   4};
    WriteAll(path, mono);
    EXPECT_EQ(ReadFileAudio(path, OutputFormat::Wav, [](auto) {}).error,
              "the WAVE file is not 16-bit stereo PCM at 44.1 kHz");
    // Keeps the 12-byte RIFF header and skips the 24 bytes of the format chunk, so the data chunk
    // at 36 follows directly. The RIFF size still says 40, but the error expected is the missing
    // chunk.
    std::vector<std::uint8_t> noFormat(mono.begin(), mono.begin() + 12);
    noFormat.insert(noFormat.end(), mono.begin() + 36, mono.end());
    WriteAll(path, noFormat);
    EXPECT_EQ(ReadFileAudio(path, OutputFormat::Wav, [](auto) {}).error,
              "the WAVE file has no format chunk before its audio");
    WriteAll(path, {'R', 'I', 'F'});
    EXPECT_EQ(ReadFileAudio(path, OutputFormat::Wav, [](auto) {}).error, "not a WAVE file");
    fs::remove(path);
}

TEST(FileAudio, LossyFilesHaveNoReader) {
    EXPECT_FALSE(HasAudioReader(OutputFormat::Opus));
    EXPECT_FALSE(HasAudioReader(OutputFormat::Mp3));
    // A device is refused for what it is, even where the format has no reader.
    EXPECT_EQ(ReadFileAudio("/dev/null", OutputFormat::Opus, [](auto) {}).error, "it is not a plain file");
}

} // namespace
} // namespace kv::tools::rip
