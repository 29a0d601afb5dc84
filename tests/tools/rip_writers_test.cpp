/*
 * Writes pseudo-random audio through the track writers and has other programs read the files back:
 * Python's wave module for WAV, flac and metaflac for FLAC. The audio must return byte for byte
 * and the tags and cover as given. The failure tests run over the whole table of formats and
 * require an error text both when a file cannot be created and when the disk is full. The tests
 * need python3, flac and metaflac on the path.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/output_formats.h"

namespace kv::tools::rip {
namespace {

namespace fs = std::filesystem;
using testing::XorshiftAudio;

// A file that is missing gives an empty vector, which then differs from the audio expected. The
// stream buffer iterators take bytes as they are, where formatted reading would skip those that
// look like white space.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a command printed on stdout.
std::string Output(const std::string& command) {
    // The exit status is dropped and stderr is not caught. A tool that fails or is not installed
    // shows up as empty output or a missing file in the check that follows.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return out;
}

// Gives each test an empty directory and the same audio, and removes the directory afterwards. The
// process id in its name keeps test programs running at the same time apart.
class RipWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_rip_writers_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the audio in uneven blocks, so samples are cut between them.
    void WriteTrack(OutputFormat format, const fs::path& path, const std::vector<std::uint8_t>& pcm,
                    const TrackTags& tags = {}) {
        // An ASSERT here ends only this helper, not the test that called it. The writer is told
        // the number of samples, 4 bytes each, before it gets any audio.
        std::string error;
        auto writer = OpenTrackWriter(format, path, tags, pcm.size() / 4, &error);
        ASSERT_TRUE(writer) << error;
        // 7001 is 1750 * 4 + 1, so the first block ends one byte into a sample and the writer has
        // to join it with the next.
        for (std::size_t at = 0; at < pcm.size(); at += 7001) {
            ASSERT_TRUE(
                writer->Write(std::span(pcm).subspan(at, std::min<std::size_t>(7001, pcm.size() - at))));
        }
        ASSERT_TRUE(writer->Finish()) << writer->error();
    }

    fs::path dir;
    // 1775 samples, or 7100 bytes: not a whole number of sectors, and just over one block of
    // WriteTrack.
    const std::vector<std::uint8_t> audio = XorshiftAudio(7, 3 * 588 + 11);
};

// The table's formats, so a new one meets the same failures.
std::vector<OutputFormat> EveryFormat() {
    std::vector<OutputFormat> formats;
    for (const OutputFormatInfo& info : OutputFormats()) {
        formats.push_back(info.format);
    }
    return formats;
}

TEST_F(RipWritersTest, WaveHeaderBytes) {
    // 2352 bytes of PCM: RIFF size 2388, byte rate 176400 (0x2B110), block align 4.
    const std::array<std::uint8_t, 44> expected = {
        'R',  'I', 'F', 'F', 0x54, 0x09, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
        ' ',  16,  0,   0,   0,    1,    0,   2,   0,   0x44, 0xAC, 0,    0,   0x10, 0xB1,
        0x02, 0,   4,   0,   16,   0,    'd', 'a', 't', 'a',  0x30, 0x09, 0,   0};
    // Sizes are little-endian: 2352 is 0x930, stored as 30 09. The RIFF size adds the 36 header
    // bytes that follow it, 2388 or 0x954.
    EXPECT_EQ(WaveHeader(2352), expected);
}

TEST_F(RipWritersTest, RawAndWaveHoldTheBytesPythonReadsBack) {
    WriteTrack(OutputFormat::Raw, dir / "t.raw", audio);
    EXPECT_EQ(ReadAll(dir / "t.raw"), audio);

    WriteTrack(OutputFormat::Wav, dir / "t.wav", audio);
    // The shell gets the script inside double quotes, so the Python in it may use only single
    // ones.
    const std::string script = "import sys, wave; w = wave.open(sys.argv[1]); "
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()); "
                               "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))";
    const std::string info = Output("python3 -c \"" + script + "\" " + (dir / "t.wav").string() + " " +
                                    (dir / "frames.raw").string());
    // Channels, bytes per sample, rate and frames; a frame is 4 bytes, so 7100 bytes make 1775.
    EXPECT_EQ(info, "2 2 44100 " + std::to_string(audio.size() / 4) + "\n");
    EXPECT_EQ(ReadAll(dir / "frames.raw"), audio);
}

TEST_F(RipWritersTest, FlacDecodesToTheRawBytesAndCarriesTheTags) {
    TrackTags tags;
    tags.Add("ARTIST", "Sigur Rós");
    tags.Add("TITLE", "Untitled");
    tags.Add("GENRE", ""); // empty texts are left out
    tags.Add("TRACKNUMBER", "3");
    tags.Add("ACCURATERIP", "accurately ripped (v2, confidence 12)");
    WriteTrack(OutputFormat::Flac, dir / "t.flac", audio, tags);

    // Raw output has no header to state its format, so byte order and sign are spelled out to
    // match the PCM that went in.
    Output("flac --silent --decode --force-raw-format --endian=little --sign=signed -o " +
           (dir / "d.raw").string() + " " + (dir / "t.flac").string());
    EXPECT_EQ(ReadAll(dir / "d.raw"), audio);
    EXPECT_EQ(Output("metaflac --export-tags-to=- " + (dir / "t.flac").string()),
              "ARTIST=Sigur Rós\nTITLE=Untitled\nTRACKNUMBER=3\nACCURATERIP=accurately ripped (v2, "
              "confidence 12)\n");
}

// The front cover goes in as a PICTURE block of type 3, read back by metaflac.
TEST_F(RipWritersTest, FlacCarriesTheFrontCover) {
    auto cover = std::make_shared<CoverImage>();
    cover->mimeType = "image/png";
    cover->extension = "png";
    // Just the PNG signature and four more bytes, not a picture that decodes: the writer has to
    // store the data untouched.
    cover->data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 1, 2, 3};
    TrackTags tags;
    tags.Add("TITLE", "Covered");
    tags.picture = cover;
    WriteTrack(OutputFormat::Flac, dir / "c.flac", audio, tags);
    const std::string list = Output("metaflac --list --block-type=PICTURE " + (dir / "c.flac").string());
    EXPECT_NE(list.find("type: 3 (Cover (front))"), std::string::npos) << list;
    EXPECT_NE(list.find("MIME type: image/png"), std::string::npos) << list;
    Output("metaflac --export-picture-to=" + (dir / "c.png").string() + " " + (dir / "c.flac").string());
    EXPECT_EQ(ReadAll(dir / "c.png"), cover->data);
    EXPECT_EQ(Output("metaflac --export-tags-to=- " + (dir / "c.flac").string()), "TITLE=Covered\n");
}

TEST_F(RipWritersTest, AFileThatCannotBeCreatedIsAnError) {
    for (const OutputFormat format : EveryFormat()) {
        std::string error;
        // The parent directory does not exist, and opening must fail rather than create it.
        EXPECT_FALSE(OpenTrackWriter(format, dir / "missing" / "t", {}, 0, &error));
        EXPECT_NE(error, "");
    }
}

// A full disk: /dev/full takes no byte, whenever the writer lets go of its
// buffer; every format's error says the system's reason.
TEST_F(RipWritersTest, AFullDiskGivesTheSystemsReason) {
    const std::string full = std::strerror(ENOSPC);
    for (const OutputFormat format : EveryFormat()) {
        SCOPED_TRACE(std::string(Extension(format)));
        std::string error;
        auto writer = OpenTrackWriter(format, "/dev/full", {}, audio.size() / 4, &error);
        // A format that writes while opening may fail right here; the others fail later, and both
        // ways must give the reason.
        if (!writer) {
            EXPECT_NE(error.find(full), std::string::npos) << error;
            continue;
        }
        bool ok = true;
        // Up to 64 * 7100 = 454400 bytes push out smaller buffers; what is still held back has to
        // fail in Finish.
        for (int i = 0; i < 64 && ok; ++i) {
            ok = writer->Write(audio);
        }
        // Finish stands first so that it runs even after a failed write; the other way round, &&
        // would skip it.
        ok = writer->Finish() && ok;
        EXPECT_FALSE(ok);
        EXPECT_NE(writer->error().find(full), std::string::npos) << writer->error();
    }
}

} // namespace
} // namespace kv::tools::rip
