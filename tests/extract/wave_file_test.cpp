/*
 * Checks that grabbed audio reaches the disk as a valid wave file or as bare samples. The tests
 * drive a GrabFileWriter through Open, Write, WriteSilence and Finish on a DiskFiles store, then
 * read the finished file back. The wave file also goes through Python, so that header and reader
 * can't share one mistake. Switching on the store's write failures shows how Write and Open
 * answer.
 */
#include "extract/wave_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/extract/audio_fixture.h"
#include "tests/extract/disk_files.h"

namespace kv::extract {
namespace {

TEST(WaveHeader, FortySixBytesWithAnEighteenByteFormatRecord) {
    // Worked out by hand for 974 sectors of samples.
    const std::uint32_t data = 974 * 2352; // 2290848 = 0x0022F4A0
    // The RIFF length is the data length plus 38, the 46 header bytes less the 8 of the tag and
    // the length itself: 0x22F4A0 + 0x26 = 0x22F4C6. The data length sits at offset 42, no
    // multiple of four, so padding inside WaveHeader would shift it and fail the comparison.
    const std::uint8_t expected[46] = {'R',  'I',  'F', 'F', 0xC6, 0xF4, 0x22, 0x00, 'W',  'A', 'V', 'E',
                                       'f',  'm',  't', ' ', 18,   0,    0,    0,    1,    0,   2,   0,
                                       0x44, 0xAC, 0,   0,   0x10, 0xB1, 0x02, 0,    4,    0,   16,  0,
                                       0,    0,    'd', 'a', 't',  'a',  0xA0, 0xF4, 0x22, 0x00};
    const WaveHeader header = MakeWaveHeader(data);
    EXPECT_EQ(std::memcmp(&header, expected, sizeof expected), 0);
}

TEST(GrabFileWriter, WaveFileIsReadByAnIndependentReader) {
    testing::DiskFiles files;
    auto writer = GrabFileWriter::Open(files, "track.wav", GrabFileWriter::Kind::Wave);
    ASSERT_NE(writer, nullptr);
    const auto audio = testing::NoiseAudio(3);
    ASSERT_TRUE(writer->Write(audio));
    ASSERT_TRUE(writer->WriteSilence(2352));
    ASSERT_TRUE(writer->Finish());

    const auto bytes = files.Read("track.wav");
    ASSERT_EQ(bytes.size(), 46u + 4 * 2352);
    // The header in the file must equal one made for all 4 sectors, so the silence counts too.
    const WaveHeader header = MakeWaveHeader(4 * 2352);
    EXPECT_EQ(std::memcmp(bytes.data(), &header, sizeof header), 0);

    // Python's wave module checks the chunks and hands back the frames.
    const std::string script =
        "import sys, wave, hashlib\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100)\n"
        "n = w.getnframes()\n"
        "data = w.readframes(n)\n"
        "open(sys.argv[2], 'wb').write(data)\n"
        "print(n)\n";
    const auto scriptPath = files.Path("check.py");
    {
        // The inner block closes the stream, so the script is flushed to disk before Python opens
        // it.
        std::ofstream out(scriptPath);
        out << script;
    }
    const std::string command = "python3 " + scriptPath.string() + " " + files.Path("track.wav").string() +
                                " " + files.Path("frames.bin").string() + " > " +
                                files.Path("out.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream frameCount(files.Path("out.txt"));
    int n = 0;
    frameCount >> n;
    EXPECT_EQ(n, 4 * 588);
    const auto frames = files.Read("frames.bin");
    ASSERT_EQ(frames.size(), 4u * 2352);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), frames.begin()));
    EXPECT_TRUE(std::all_of(frames.begin() + 3 * 2352, frames.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(GrabFileWriter, RawFileHoldsOnlyTheSamplesAndFailuresAreReported) {
    testing::DiskFiles files;
    auto writer = GrabFileWriter::Open(files, "track.raw", GrabFileWriter::Kind::Raw);
    ASSERT_NE(writer, nullptr);
    const auto audio = testing::NoiseAudio(2);
    ASSERT_TRUE(writer->Write(audio));
    files.failWrites = true;
    EXPECT_FALSE(writer->Write(audio));
    // The refused write isn't counted: the total stays at 4704 bytes.
    EXPECT_EQ(writer->dataBytes(), 2u * 2352);
    files.failWrites = false;
    ASSERT_TRUE(writer->Finish());
    EXPECT_TRUE(files.Read("track.raw") == audio);

    files.failWrites = true;
    EXPECT_EQ(GrabFileWriter::Open(files, "header.wav", GrabFileWriter::Kind::Wave), nullptr);
}

} // namespace
} // namespace kv::extract
