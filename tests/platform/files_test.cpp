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

// Views the characters in place, so the text must outlive the span. The length comes from the
// string_view, and a plain literal therefore ends at its first zero byte.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Files, RelativePathsLandInTheCurrentDirectory) {
    TestPlatform test;
    Files& files = *test.platform().files;
    // Checked before the create, so that the later true answer can only come from the file made
    // here.
    EXPECT_FALSE(files.Exists("vantaro.log"));
    auto file = files.Create("vantaro.log", FileShare::Read);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(files.Exists("vantaro.log"));
    EXPECT_TRUE(std::filesystem::exists(test.directory() / "vantaro.log"));
    ASSERT_TRUE(file->Write(Bytes("RIFF....WAVE")));
    EXPECT_EQ(file->Size(), 12u);
    ASSERT_TRUE(file->Seek(4));
    // The explicit length 4 keeps the three zeros. Without it the view would end after \x24, one
    // byte would be written and three dots would stay in the file.
    ASSERT_TRUE(file->Write(Bytes(std::string_view("\x24\0\0\0", 4))));
    ASSERT_TRUE(file->Flush());
    // Bytes 4 to 7 were written over in place, so the size stays at 12 instead of growing to 16.
    EXPECT_EQ(file->Size(), 12u);
    file.reset();
    EXPECT_EQ(ReadText(test.directory() / "vantaro.log"), std::string("RIFF\x24\x00\x00\x00WAVE", 12));

    // A missing parent folder is not created on the way; the create returns null, as it does for
    // an empty name.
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
    // The file is still open through the first handle, so even the more permissive share mode is
    // refused.
    EXPECT_EQ(files.Create("out.wav", FileShare::Read), nullptr);
    EXPECT_TRUE(file->Write(bytes("....data")));
    EXPECT_TRUE(file->Seek(0));
    EXPECT_TRUE(file->Write(bytes("HEAD")));
    // The size is 8 here, so position 10 lies past the end. The one byte written there makes 11,
    // and bytes 8 and 9 become the zeros expected below.
    EXPECT_TRUE(file->Seek(10));
    EXPECT_TRUE(file->Write(bytes("!")));
    EXPECT_EQ(file->Size(), 11u);
    file.reset();
    EXPECT_EQ(files.Contents("out.wav"), std::string("HEADdata\0\0!", 11));
    EXPECT_TRUE(files.Exists("out.wav"));
    EXPECT_FALSE(files.Exists("other.wav"));
    EXPECT_EQ(files.Create("", FileShare::Exclusive), nullptr);
    // The returned file is a temporary that is closed at the end of this statement. Nothing is
    // written to it, so the empty contents below come from the create alone.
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
    // Three spellings times two share modes make six attempts. The refusal must depend on the file
    // reached, not on how its path is written.
    for (const std::string& spelling : {std::string("track01.wav"), std::string("./track01.wav"), absolute}) {
        for (const FileShare share : {FileShare::Exclusive, FileShare::Read}) {
            EXPECT_EQ(files.Create(spelling, share), nullptr) << spelling;
        }
    }
    // A separate service (another component instance) and another process.
    PosixFiles separate;
    // This object shares no members with the first service, so the refusal can't rest on a list
    // kept inside one instance. The absolute path makes the current directory irrelevant.
    EXPECT_EQ(separate.Create(absolute, FileShare::Exclusive), nullptr);
    // The child reports through its exit code, 0 for refused. It leaves by _exit, so the
    // destructors of first and test and the test runner's own exit work happen only in the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        PosixFiles child;
        ::_exit(child.Create(absolute, FileShare::Exclusive) == nullptr ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadText(absolute), "data"); // the refused opens truncated nothing

    // Closing the first handle is what frees the name; the same create that failed above now
    // succeeds.
    first.reset();
    auto again = files.Create("track01.wav", FileShare::Exclusive);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Size(), 0u); // creating truncates
}

// A log flushed after every line: each line is in the file at once (a
// write), but write-back is asked for once per interval, and once more at
// the close for what the last interval held.
TEST(Files, FlushAfterEveryLineAsksForWriteBackOncePerInterval) {
    TestPlatform test;
    // Built directly rather than taken from the test platform, because the write-back step is set
    // on the concrete class.
    PosixFiles files([&] { return test.directory(); });
    int writeBacks = 0;
    // Counts the requests in place of the real step. The counter is declared before the file, so
    // it is still alive when closing the file calls this.
    files.SetWriteBackStep([&](int) {
        ++writeBacks;
        return 0;
    });
    auto file = files.Create("vantaro.log", FileShare::Exclusive);
    ASSERT_NE(file, nullptr);
    const std::string line = "Read block 12345\r\n";
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(file->Write(Bytes(line)));
        ASSERT_TRUE(file->Flush());
    }
    // Read while the file is still open: 1000 lines of 18 bytes, 18000 in all, must be there
    // whether or not write-back was asked for.
    EXPECT_EQ(ReadText(test.directory() / "vantaro.log").size(), 1000 * line.size());
    EXPECT_GE(writeBacks, 1);
    EXPECT_LE(writeBacks, 3); // 1000 lines take far less than a second or two
    // The count so far depends on how fast the loop ran, so the close is checked as a difference
    // of exactly one.
    const int beforeClose = writeBacks;
    file.reset();
    EXPECT_EQ(writeBacks, beforeClose + 1);
}

TEST(Files, AnOpenFileOutlivesItsService) {
    std::filesystem::path path;
    std::unique_ptr<File> file;
    TestPlatform test;
    {
        // The service ends with this block while the file lives on outside it. The folder is
        // captured by value, so the callback holds its own copy.
        PosixFiles files([dir = test.directory()] { return dir; });
        file = files.Create("late.raw", FileShare::Exclusive);
        ASSERT_NE(file, nullptr);
    }
    // Writing and closing must work without reaching back into the destroyed service.
    EXPECT_TRUE(file->Write(Bytes("x")));
    file.reset();
}

// The component names files in Windows-1252; on disk they are UTF-8.
TEST(Files, AnsiNamesBecomeUtf8OnDisk) {
    TestPlatform test;
    Files& files = test.files();
    // Made with the UTF-8 bytes C3 BA, while the create below passes the single byte FA. Since
    // missing folders are not created, success shows that the folder part of the name is converted
    // too.
    std::filesystem::create_directory(test.directory() / "M\xC3\xBAsica");
    auto file = files.Create("M\xFAsica/Caf\xE9.wav", FileShare::Exclusive);
    ASSERT_NE(file, nullptr);
    file.reset();
    EXPECT_TRUE(std::filesystem::exists(test.directory() / "M\xC3\xBAsica" / "Caf\xC3\xA9.wav"));
    EXPECT_TRUE(files.Exists("M\xFAsica/Caf\xE9.wav"));
}

// A symlink where a file is to be written is refused, its target untouched.
TEST(Files, CreateNeverFollowsASymlink) {
    TestPlatform test;
    const auto target = test.directory() / "precious.txt";
    testing::WriteText(target, "keep");
    std::filesystem::create_symlink(target, test.directory() / "track01.wav");
    EXPECT_EQ(test.files().Create("track01.wav", FileShare::Exclusive), nullptr);
    EXPECT_EQ(ReadText(target), "keep");
}

TEST(Files, NewFilesAreCreatedExclusivelyAndRenamedWithoutReplacing) {
    TestPlatform test;
    const auto dir = test.directory();
    // A descriptor for the folder; the names passed below are looked up relative to it. It stays
    // open until the last rename is done.
    const int folder = OpenFolder(dir);
    ASSERT_GE(folder, 0);
    testing::WriteText(dir / "taken", "old");
    std::filesystem::create_symlink(dir / "taken", dir / "link");
    std::error_code ec;
    EXPECT_LT(CreateNewFileAt(folder, "taken", ec), 0);
    EXPECT_EQ(ec, std::errc::file_exists);
    // The link's own name counts as taken. Following it would open the old file behind it, which
    // the next line rules out.
    EXPECT_LT(CreateNewFileAt(folder, "link", ec), 0);
    EXPECT_EQ(ReadText(dir / "taken"), "old");

    const int fd = CreateNewFileAt(folder, "fresh.part", ec);
    ASSERT_GE(fd, 0) << ec.message();
    ::close(fd);
    // With false, an existing target name makes the rename fail. The source keeps its name, which
    // the next rename relies on.
    EXPECT_FALSE(RenameAt(folder, "fresh.part", "taken", false, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadText(dir / "taken"), "old");
    EXPECT_TRUE(RenameAt(folder, "fresh.part", "new", false, ec)) << ec.message();
    // With true, the link itself is replaced, not the file it points to: "link" becomes a regular
    // file and "taken" still reads "old".
    EXPECT_TRUE(RenameAt(folder, "new", "link", true, ec)) << ec.message();
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(ReadText(dir / "taken"), "old");
    ::close(folder);
}

} // namespace
} // namespace kv::platform
