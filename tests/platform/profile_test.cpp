// Private profile files: reads, line-preserving writes, refusals, a crash
// between writing and renaming, and writers in several processes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/profiles.h"
#include "platform/virtual/memory_profiles.h"
#include "platform/virtual/test_platform.h"
#include "tests/platform/file_helpers.h"

namespace kv::platform {
namespace {

using testing::Numbered;
using testing::ReadText;
using testing::WriteText;

// Runs body in a child process and returns its exit status.
template <typename Body> int InChild(Body body) {
    // The child works on a copy of the parent's memory, so whatever body changes in captured
    // objects stays in the child. Files on disk and the exit status are all that come back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A body that returns normally ends with status 0. Leaving by _exit runs no destructors,
        // so the child's copies of the test's objects are never torn down a second time.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, not the exit code. Callers take it apart with WIFEXITED and
    // WEXITSTATUS, which also tell an exit from a death by signal.
    return status;
}

TEST(Profiles, ReadsWithDefaultsAndCuts) {
    TestPlatform test;
    Profiles& profiles = *test.platform().profiles;
    EXPECT_EQ(profiles.WindowsDirectory(), test.directory().string());
    // A missing file is no error: the number and the text read both fall back to the caller's
    // default.
    EXPECT_EQ(profiles.ReadInt("cdplayer.ini", "s", "k", -3), -3); // no file yet
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "s", "k", "fallback", 100), "fallback");
    // The sample has blanks around an equals sign and after a value, a key with an empty value,
    // and two sections whose names differ only in case.
    WriteText(test.directory() / "cdplayer.ini", "; a comment\n"
                                                 "[Disc]\n"
                                                 "artist = Some Band  \n"
                                                 "numtracks=12\n"
                                                 "empty=\n"
                                                 "[disc]\n"
                                                 "artist=Second section is never read\n"
                                                 "late=1\n");
    // Section and key match without regard to case. Blanks around the value are dropped, while the
    // one inside it stays.
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "DISC", "ARTIST", "", 100), "Some Band");
    // A key that is present with nothing after the equals sign counts as found, so the result is
    // empty and not the default.
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "disc", "empty", "fallback", 100), "");
    // The search ends with the first section that matches. Since late stands only in the second
    // one, it is not found.
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "disc", "late", "none", 100), "none");
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "other", "artist", "none", 100), "none");

    // Cut to capacity - 1, the default as well as a found value.
    const struct {
        const char* key;
        // The capacity counts a terminating null: 5 leaves room for the four letters of Some, and
        // 10 just fits the nine characters of Some Band. At 1 nothing is left, and 0 has to give
        // empty text too, although capacity - 1 would wrap around in an unsigned type.
        std::size_t capacity;
        const char* expected;
    } cuts[] = {{"artist", 5, "Some"},
                {"artist", 1, ""},
                {"artist", 0, ""},
                {"missing", 4, "def"},
                {"artist", 10, "Some Band"}};
    for (const auto& c : cuts) {
        EXPECT_EQ(profiles.ReadText("cdplayer.ini", "Disc", c.key, "default", c.capacity), c.expected)
            << c.key << " " << c.capacity;
    }
}

TEST(Profiles, ReadIntTakesTheLeadingNumber) {
    TestPlatform test;
    // The values cover a sign on either side, trailing letters, no digits at all, an empty value,
    // numbers beyond 32 bits and surrounding blanks.
    WriteText(test.directory() / "n.ini",
              "[n]\na=42\nb=-7\nc=+5\nd=12abc\ne=abc\nf=\ng=99999999999\nh=-99999999999\ni=  8  \n");
    const struct {
        const char* key;
        // A value that is found but has no leading digits gives 0. The default of 77 is for a
        // missing key alone. Numbers out of range stop at the nearest 32-bit limit, so 99999999999
        // reads as 2147483647. The lower limit is written as a subtraction because 2147483648 does
        // not fit an int.
        std::int32_t expected;
    } cases[] = {{"a", 42}, {"b", -7},      {"c", 5},          {"d", 12},
                 {"e", 0},  {"f", 0},       {"g", 2147483647}, {"h", -2147483647 - 1},
                 {"i", 8},  {"missing", 77}};
    for (const auto& c : cases) {
        EXPECT_EQ(test.profiles().ReadInt("n.ini", "N", c.key, 77), c.expected) << c.key;
    }
}

TEST(Profiles, WriteChangesOnlyItsOwnLine) {
    TestPlatform test;
    Profiles& profiles = test.profiles();
    const auto file = test.directory() / "cdplayer.ini";
    // Comment, blank lines, a line that is no key and a second section are all here to be kept
    // byte for byte, including the carriage returns. Each step below makes the same edit on
    // expected and compares whole files.
    const std::string original = "; kept comment\r\n"
                                 "[A1B2]\r\n"
                                 "artist=Old\r\n"
                                 "title=Album\r\n"
                                 "\r\n"
                                 "odd line without equals\r\n"
                                 "\r\n"
                                 "[Other]\r\n"
                                 "x=1\r\n";
    WriteText(file, original);

    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "a1b2", "ARTIST", "New"));
    std::string expected = original;
    // The ten characters of artist=Old are replaced as one piece. The key takes the spelling of
    // the caller, while the header keeps its own, although the write named the section a1b2.
    expected.replace(expected.find("artist=Old"), 10, "ARTIST=New");
    EXPECT_EQ(ReadText(file), expected);

    // A new key goes after the section's last line, in the file's line style.
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "A1B2", "numtracks", "3"));
    // The odd line is 23 characters plus its two line-end characters, hence 25. The new key lands
    // before the blank line, so the gap in front of the next section stays where it was.
    expected.insert(expected.find("odd line without equals\r\n") + 25, "numtracks=3\r\n");
    EXPECT_EQ(ReadText(file), expected);

    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "New", "k", "v"));
    // An unknown section is added at the end of the file with its header and key, again with the
    // file's own line ends.
    expected += "[New]\r\nk=v\r\n";
    EXPECT_EQ(ReadText(file), expected);

    // A file without a final newline, and a section header as its last line.
    WriteText(file, "[S]\nk=1");
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "S", "j", "2"));
    // The last line had no line end, so one has to be added before the new key, or the result
    // would be the single line k=1j=2.
    EXPECT_EQ(ReadText(file), "[S]\nk=1\nj=2\n");
    WriteText(file, "[S]");
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "s", "j", "2"));
    // With no line end in the file to copy, a plain newline is used.
    EXPECT_EQ(ReadText(file), "[S]\nj=2\n");
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "S", "J", "", 10), "2");
}

TEST(Profiles, RefusesWhatWouldChangeTheFilesStructure) {
    TestPlatform test;
    // Each row would make the written line mean something else when read back. A bracket or line
    // break in a section name ends the header early, an equals sign in a key moves the split, a
    // key starting with [ or ; reads as a header or a comment, and a line break in a value starts
    // a new line.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"", "k", "v"},
        {"a]b", "k", "v"},
        {"a\nb", "k", "v"},
        {"a\rb", "k", "v"},
        {"s", "", "v"},
        {"s", " ", "v"},
        {"s", "a=b", "v"},
        {"s", "[x", "v"},
        {"s", ";c", "v"},
        {"s", "a\nb", "v"},
        {"s", "k", "x\ny"},
        {"s", "k", "x\r"},
        {"s", "k", "v\n[evil]\nk=v"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(test.profiles().WriteText("p.ini", r.section, r.key, r.value))
            << r.section << "|" << r.key;
    }
    // The refusal comes before anything is written, so even the empty file is not created.
    EXPECT_FALSE(std::filesystem::exists(test.directory() / "p.ini"));
    // Harmless look-alikes are fine and read back as written.
    ASSERT_TRUE(test.profiles().WriteText("p.ini", "s[1", "k", "[not a section]=x;y"));
    // The value may hold brackets, equals signs and semicolons because the line is split at its
    // first equals sign and the rest is taken as it stands.
    EXPECT_EQ(test.profiles().ReadText("p.ini", "s[1", "k", "", 100), "[not a section]=x;y");
}

// The in-memory profiles read, edit and refuse as the file ones do, and
// leave no file anywhere.
TEST(Profiles, MemoryProfilesBehaveAsFilesWithoutADisk) {
    TestPlatform test;
    MemoryProfiles memory;
    // Both stores start from the same text, with carriage returns, padded blanks and a number
    // followed by a letter, so the final comparison also covers how lines are kept.
    const std::string text = "[Disc]\r\nartist = Some Band  \r\nnumtracks=12x\r\n[other]\r\n";
    WriteText(test.directory() / "cdplayer.ini", text);
    memory.Put("cdplayer.ini", text);
    // The cast gives both list entries the type Profiles*. Without it the braced list would mix
    // two pointer types and its element type could not be deduced.
    for (Profiles* profiles : {&test.profiles(), static_cast<Profiles*>(&memory)}) {
        EXPECT_EQ(profiles->ReadText("cdplayer.ini", "disc", "ARTIST", "", 5), "Some");
        EXPECT_EQ(profiles->ReadInt("cdplayer.ini", "disc", "numtracks", 0), 12);
        EXPECT_EQ(profiles->ReadInt("missing.ini", "disc", "numtracks", 7), 7);
        EXPECT_FALSE(profiles->WriteText("cdplayer.ini", "disc", "a=b", "v"));
        ASSERT_TRUE(profiles->WriteText("cdplayer.ini", "disc", "title", "New"));
        // Writing to a name that was never put or created makes the file in both kinds of store.
        ASSERT_TRUE(profiles->WriteText("new.ini", "s", "k", "v"));
        EXPECT_EQ(profiles->ReadText("cdplayer.ini", "Disc", "title", "", 100), "New");
        EXPECT_EQ(profiles->ReadText("new.ini", "s", "k", "", 100), "v");
    }
    // The same edits leave the same text.
    EXPECT_EQ(memory.Text("cdplayer.ini"), ReadText(test.directory() / "cdplayer.ini"));
    // Text built from nothing must agree as well, not only edits to existing text.
    EXPECT_EQ(memory.Text("new.ini"), ReadText(test.directory() / "new.ini"));
    EXPECT_FALSE(std::filesystem::exists("/memory"));
}

TEST(Profiles, CrashBeforeTheRenameLeavesTheOldFileWhole) {
    TestPlatform test;
    const auto file = test.directory() / "cdplayer.ini";
    const std::string original = "[Keep]\nartist=Before\n";
    WriteText(file, original);

    // The writing process dies right after the temp file is complete.
    const int status = InChild([&] {
        // The child opens its own profiles on the same directory, so the rename step it sets does
        // not touch those of the test platform.
        IniProfiles profiles(test.directory());
        // The step stands in for the rename and is called when the new text is already in the temp
        // file. Exiting here ends the process with the old file still in place. The code 9 differs
        // from the 0 that InChild gives when the body returns.
        profiles.SetRenameStep([](const char*, const char*) -> int { ::_exit(9); });
        profiles.WriteText("cdplayer.ini", "Keep", "artist", "After");
    });
    ASSERT_TRUE(WIFEXITED(status));
    // Seeing 9 proves that the write got as far as the rename. Without this check, a write that
    // gave up early would also leave the old file whole and pass.
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(ReadText(file), original);
    EXPECT_EQ(test.profiles().ReadText("cdplayer.ini", "keep", "artist", "", 100), "Before");

    // A rename that fails is reported; the next writer is not hindered by
    // the temp file left behind.
    IniProfiles failing(test.directory());
    // Here the process lives on and the step reports failure with -1, as the system's own rename
    // does.
    failing.SetRenameStep([](const char*, const char*) { return -1; });
    EXPECT_FALSE(failing.WriteText("cdplayer.ini", "Keep", "artist", "After"));
    EXPECT_EQ(ReadText(file), original);
    ASSERT_TRUE(test.profiles().WriteText("cdplayer.ini", "Keep", "title", "T"));
    // The title is there and the artist is still Before: the next writer started from the real
    // file and took nothing from the abandoned temp files.
    EXPECT_EQ(ReadText(file), "[Keep]\nartist=Before\ntitle=T\n");
}

TEST(Profiles, WritersInSeveralProcessesKeepEachOthersSections) {
    TestPlatform test;
    constexpr int kWriters = 3;
    constexpr int kKeys = 25;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        // All children are started before the first wait, so their writes overlap. Each one
        // rereads and replaces the same file, and an unguarded update would drop keys that another
        // had just added.
        const pid_t pid = ::fork();
        if (pid == 0) {
            IniProfiles profiles(test.directory());
            bool ok = true;
            for (int key = 0; key < kKeys; ++key) {
                // The write stands on the left of the && so that it runs even after an earlier
                // failure. The other way round, one failed write would skip the rest.
                ok = profiles.WriteText("cdplayer.ini", Numbered("Disc", writer), Numbered("t", key),
                                        std::to_string(writer * 1000 + key)) &&
                     ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int key = 0; key < kKeys; ++key) {
            // Values are unique per writer and key: writer 2 with key 7 stores 2007. A lost write
            // shows as -1, and one that landed in the wrong place shows whose it was.
            EXPECT_EQ(
                test.profiles().ReadInt("cdplayer.ini", Numbered("Disc", writer), Numbered("t", key), -1),
                writer * 1000 + key);
        }
    }
}

// Another process holds the file's lock and never lets go: the write waits
// its bound, is skipped, and one message names the file, the lock and the
// holder.
TEST(Profiles, HeldLockSkipsTheWriteWithAMessageNamingTheFile) {
    TestPlatform test;
    IniProfiles profiles(test.directory());
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "Disc", "artist", "Old"));
    // The pipe tells the parent when the child has the lock. Without it the parent's write could
    // come first and succeed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The byte is sent after the lock has been taken, and pause then keeps the child alive,
        // and the lock with it, until the parent kills it.
        FileLock lock(test.directory() / "cdplayer.ini");
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // This read blocks until the child reports, so from here on the lock is held.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    std::vector<std::string> notices;
    // The notice handler and the wait bound are settings shared by the whole process. The handler
    // refers to the local notices, so it must be taken out before this test returns.
    SetLockNotice([&](const std::string& message) { notices.push_back(message); });
    SetLockWaitMs(200);
    EXPECT_FALSE(profiles.WriteText("cdplayer.ini", "Disc", "artist", "New"));
    // The next writes of the same lookup don't wait the bound again.
    SetLockWaitMs(60000);
    // The bound is now a minute, so a second wait would show as a long stall.
    EXPECT_FALSE(profiles.WriteText("cdplayer.ini", "Disc", "title", "New"));
    // The settings go back, and the child is ended, before the assertions below, since a failing
    // ASSERT returns from the test at once.
    SetLockWaitMs(kDefaultLockWaitMs);
    SetLockNotice({});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Two writes were skipped, yet there is one message.
    ASSERT_EQ(notices.size(), 1u);
    const std::string file = (test.directory() / "cdplayer.ini").string();
    // The lock is a file of its own beside the profile, with .lock added to the name. The profile
    // itself is replaced by a rename, so a lock on it would stay with the old file.
    EXPECT_NE(notices[0].find(file + ".lock"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("process " + std::to_string(holder)), std::string::npos) << notices[0];
    EXPECT_EQ(profiles.ReadText("cdplayer.ini", "Disc", "artist", "", 256), "Old");
    // The holder gone, the kernel has dropped its lock.
    EXPECT_TRUE(profiles.WriteText("cdplayer.ini", "Disc", "artist", "New"));
}

// A user who keeps cdplayer.ini elsewhere and links to it keeps the link,
// and the file keeps the permissions it was given.
TEST(Profiles, WriteThroughASymlinkKeepsTheLinkAndTheTargetsMode) {
    TestPlatform test;
    const auto target = test.directory() / "kept" / "cdplayer.ini";
    std::filesystem::create_directories(target.parent_path());
    WriteText(target, "[Disc]\nartist=Old\n");
    // Reading and writing for the owner alone is narrower than what a new file usually gets, so a
    // replacement that did not copy the mode would be noticed.
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto link = test.directory() / "cdplayer.ini";
    // The link is relative and is resolved from the directory it lies in. Renaming a temp file
    // onto the link's own name would put a plain file in its place, so the write has to find the
    // target first.
    std::filesystem::create_symlink("kept/cdplayer.ini", link);
    IniProfiles profiles(test.directory());
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "Disc", "title", "Album"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(target), "[Disc]\nartist=Old\ntitle=Album\n");
    // status follows the link, so this is the target's mode. The mask keeps the nine read, write
    // and execute bits.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(test.directory() / "cdplayer.ini.tmp"));
}

// Reads come from one parse while the file stays the same, and see a change
// made by anyone (a write here or another program's) at once.
TEST(Profiles, ParsedOnceAndRereadWhenTheFileChanges) {
    TestPlatform test;
    IniProfiles profiles(test.directory());
    // Section A comes twice, differing in case, and the second one repeats its key, so an index
    // built by the parse must keep the first entry and not let later ones overwrite it.
    WriteText(test.directory() / "cdplayer.ini", "[A]\nk=1\n[B]\nk=2\n[a]\nk=3\nK=4\n");
    EXPECT_EQ(profiles.ReadInt("cdplayer.ini", "a", "K", 0), 1); // first section, first key
    EXPECT_EQ(profiles.ReadInt("cdplayer.ini", "B", "k", 0), 2);
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "B", "k", "5"));
    // The store's own write must also make its earlier parse stale, or this would still read 2.
    EXPECT_EQ(profiles.ReadInt("cdplayer.ini", "B", "k", 0), 5);
    WriteText(test.directory() / "cdplayer.ini", "[B]\nk=66\n"); // in place, by another program
    EXPECT_EQ(profiles.ReadInt("cdplayer.ini", "B", "k", 0), 66);
    std::filesystem::remove(test.directory() / "cdplayer.ini");
    // A removed file counts as a change too: the old parse is dropped and the default comes back.
    EXPECT_EQ(profiles.ReadInt("cdplayer.ini", "B", "k", -1), -1);
}

TEST(Profiles, WindowsDirectoryFromTheEnvironmentIsMadeOnFirstWrite) {
    const char* savedDir = std::getenv("KV_WINDOWS_DIR");
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has changed the variable.
    const std::optional<std::string> saved = savedDir ? std::optional<std::string>(savedDir) : std::nullopt;
    TestPlatform test;
    // Neither of these two directory levels exists yet, so the write below has to make both.
    const auto dir = test.directory() / "made" / "windows";
    ::setenv("KV_WINDOWS_DIR", dir.c_str(), 1);
    EXPECT_EQ(IniProfiles::DefaultWindowsDirectory(), dir);
    IniProfiles profiles(IniProfiles::DefaultWindowsDirectory());
    ASSERT_TRUE(profiles.WriteText("cdplayer.ini", "s", "k", "v"));
    EXPECT_TRUE(std::filesystem::exists(dir / "cdplayer.ini"));
    // A path with a directory is used as given.
    const auto elsewhere = test.directory() / "elsewhere.ini";
    ASSERT_TRUE(profiles.WriteText(elsewhere.string(), "s", "k", "v"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    ::unsetenv("KV_WINDOWS_DIR");
    // Only the end of the path is compared, as the front depends on the user running the test.
    EXPECT_TRUE(
        IniProfiles::DefaultWindowsDirectory().string().ends_with(".local/share/kestvantaro/windows"));
    // If the variable was not set before, the unsetenv above has already restored that state.
    if (saved) {
        ::setenv("KV_WINDOWS_DIR", saved->c_str(), 1);
    }
}

} // namespace
} // namespace kv::platform
