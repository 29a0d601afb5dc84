// Exclusive-share output files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/linux/files.h"
#include "platform/virtual/memory_files.h"
#include "platform/virtual/test_platform.h"
#include "tests/platform/file_helpers.h"

namespace kv::platform {
namespace {

using testing::ReadText;

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Files, RelativePathsLandInTheCurrentDirectory) {
    TestPlatform test;
    Files& files = *test.platform().files;
    EXPECT_FALSE(files.Exists("vantaro.log"));
    auto file = files.Create("vantaro.log", FileShare::Read);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(files.Exists("vantaro.log"));
    EXPECT_TRUE(std::filesystem::exists(test.directory() / "vantaro.log"));
    ASSERT_TRUE(file->Write(Bytes("RIFF....WAVE")));
    EXPECT_EQ(file->Size(), 12u);
    ASSERT_TRUE(file->Seek(4));
    ASSERT_TRUE(file->Write(Bytes(std::string_view("\x24\0\0\0", 4))));
    ASSERT_TRUE(file->Flush());
    EXPECT_EQ(file->Size(), 12u);
    file.reset();
    EXPECT_EQ(ReadText(test.directory() / "vantaro.log"), std::string("RIFF\x24\x00\x00\x00WAVE", 12));

    EXPECT_EQ(files.Create("no/such/dir/x.wav", FileShare::Exclusive), nullptr);
    EXPECT_EQ(files.Create("", FileShare::Exclusive), nullptr);
}

// The in-memory files of the fuzz targets: truncate on create, one writer at
// a time, seek and write over (a header written last), gaps as zeros.
TEST(Files, MemoryFilesKeepWhatTheRealOnesWould) {
    MemoryFiles files;
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    auto file = files.Create("out.wav", FileShare::Exclusive);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(files.Create("out.wav", FileShare::Read), nullptr);
    EXPECT_TRUE(file->Write(bytes("....data")));
    EXPECT_TRUE(file->Seek(0));
    EXPECT_TRUE(file->Write(bytes("HEAD")));
    EXPECT_TRUE(file->Seek(10));
    EXPECT_TRUE(file->Write(bytes("!")));
    EXPECT_EQ(file->Size(), 11u);
    file.reset();
    EXPECT_EQ(files.Contents("out.wav"), std::string("HEADdata\0\0!", 11));
    EXPECT_TRUE(files.Exists("out.wav"));
    EXPECT_FALSE(files.Exists("other.wav"));
    EXPECT_EQ(files.Create("", FileShare::Exclusive), nullptr);
    ASSERT_NE(files.Create("out.wav", FileShare::Exclusive), nullptr);
    EXPECT_EQ(files.Contents("out.wav"), "");
}

TEST(Files, ASecondCreateWhileOpenFailsAndLeavesTheFileAlone) {
    TestPlatform test;
    Files& files = test.files();
    auto first = files.Create("track01.wav", FileShare::Exclusive);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Write(Bytes("data")));
    const auto absolute = (test.directory() / "track01.wav").string();
    for (const std::string& spelling : {std::string("track01.wav"), std::string("./track01.wav"), absolute}) {
        for (const FileShare share : {FileShare::Exclusive, FileShare::Read}) {
            EXPECT_EQ(files.Create(spelling, share), nullptr) << spelling;
        }
    }
    // A separate service (another component instance) and another process.
    PosixFiles separate;
    EXPECT_EQ(separate.Create(absolute, FileShare::Exclusive), nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        PosixFiles child;
        ::_exit(child.Create(absolute, FileShare::Exclusive) == nullptr ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadText(absolute), "data"); // the refused opens truncated nothing

    first.reset();
    auto again = files.Create("track01.wav", FileShare::Exclusive);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Size(), 0u); // creating truncates
}

TEST(Files, AnOpenFileOutlivesItsService) {
    std::filesystem::path path;
    std::unique_ptr<File> file;
    TestPlatform test;
    {
        PosixFiles files([dir = test.directory()] { return dir; });
        file = files.Create("late.raw", FileShare::Exclusive);
        ASSERT_NE(file, nullptr);
    }
    EXPECT_TRUE(file->Write(Bytes("x")));
    file.reset();
}

} // namespace
} // namespace kv::platform
