// The registry store, in memory and file-backed: one contract for both, then
// what only the file brings (persistence, other writers, damage).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/atomic_file.h"
#include "platform/linux/registry_store.h"
#include "platform/virtual/test_platform.h"
#include "tests/platform/file_helpers.h"

namespace kv::platform {
namespace {

using testing::Numbered;
using testing::ReadText;
using testing::WriteText;

// Tests RegistryStore through its public calls. A parameterized fixture runs the same contract
// against a store in memory and one backed by a file; the remaining tests open several stores on
// one file, in one process or in forked children, to check that changes are reread, locked and
// saved whole. Keys are numbers obtained from CreateKey or OpenKey, carry the access they were
// opened with and stay usable until closed. Damage and lock conflicts have to surface as a status
// or a message, with the file's content left alone.
RegistryValue Binary(std::vector<std::uint8_t> bytes) {
    RegistryValue value;
    value.type = RegistryValueType::Binary;
    value.data = std::move(bytes);
    return value;
}

// The parameter chooses the store: true for the file, false for memory. The platform is declared
// before the store, so the store is destroyed first, ahead of the object that supplied its
// directory.
class RegistryContract : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            // The sub directory is not made here, so the store has to cope with a missing parent
            // when it first saves.
            store_ = std::make_unique<RegistryStore>(test_.directory() / "sub" / "registry.txt");
        } else {
            store_ = std::make_unique<RegistryStore>();
        }
    }
    Registry& registry() { return *store_; }
    TestPlatform test_;
    std::unique_ptr<RegistryStore> store_;
};

TEST_P(RegistryContract, KeysAndValues) {
    // A nonzero start shows that a failed OpenKey resets the key to 0 and does not leave an old
    // number behind.
    RegistryKey missing = 99;
    EXPECT_EQ(registry().OpenKey(RegistryRoot::LocalMachine, "Software\\Kest", RegistryAccess::Read, missing),
              RegistryStatus::NotFound);
    EXPECT_EQ(missing, 0u);

    RegistryKey created = 0;
    ASSERT_EQ(registry().CreateKey(RegistryRoot::LocalMachine, "Software\\Kest\\KestVantaro\\1.00", created),
              RegistryStatus::Ok);
    ASSERT_NE(created, 0u);
    ASSERT_EQ(registry().SetValue(created, "Log", StringValue("3")), RegistryStatus::Ok);
    // The empty name is the key's default value and is stored beside the named ones.
    ASSERT_EQ(registry().SetValue(created, "", StringValue("default")), RegistryStatus::Ok);
    ASSERT_EQ(registry().SetValue(created, "Blob", Binary({0, 1, 0xFF, 0})), RegistryStatus::Ok);

    // Paths and names compare without regard to case; roots are separate.
    RegistryKey opened = 0;
    ASSERT_EQ(registry().OpenKey(RegistryRoot::LocalMachine, "SOFTWARE\\kest\\kestvantaro\\1.00",
                                 RegistryAccess::Read, opened),
              RegistryStatus::Ok);
    RegistryKey other = 0;
    EXPECT_EQ(registry().OpenKey(RegistryRoot::ClassesRoot, "Software", RegistryAccess::Read, other),
              RegistryStatus::NotFound);

    RegistryValue value;
    ASSERT_EQ(registry().QueryValue(opened, "LOG", 2, value), RegistryStatus::Ok);
    EXPECT_EQ(value.type, RegistryValueType::String);
    // A string's data includes its terminating zero, so "3" takes two bytes and just fits the
    // limit of 2.
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{'3', 0}));
    // The default value needs 8 bytes and the limit is 1. MoreData still reports the type but
    // empties the data, which held the previous answer until now.
    EXPECT_EQ(registry().QueryValue(opened, "", 1, value), RegistryStatus::MoreData);
    EXPECT_EQ(value.type, RegistryValueType::String);
    EXPECT_TRUE(value.data.empty());
    // A limit equal to the size, 4 bytes for 4, is enough.
    ASSERT_EQ(registry().QueryValue(opened, "blob", 4, value), RegistryStatus::Ok);
    EXPECT_EQ(value.type, RegistryValueType::Binary);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{0, 1, 0xFF, 0}));
    EXPECT_EQ(registry().QueryValue(opened, "Nope", 100, value), RegistryStatus::NotFound);

    // A key opened for reading cannot change anything.
    EXPECT_EQ(registry().SetValue(opened, "Log", StringValue("1")), RegistryStatus::AccessDenied);
    EXPECT_EQ(registry().DeleteValue(opened, "Log"), RegistryStatus::AccessDenied);
    EXPECT_EQ(registry().DeleteTree(opened, ""), RegistryStatus::AccessDenied);

    // Names come back sorted with the default value first. Log is still listed, so the refused
    // calls above changed nothing.
    EXPECT_EQ(registry().ValueNames(opened), (std::vector<std::string>{"", "Blob", "Log"}));
    EXPECT_EQ(registry().DeleteValue(created, "log"), RegistryStatus::Ok);
    EXPECT_EQ(registry().DeleteValue(created, "log"), RegistryStatus::NotFound);
    // The deletion went through the other handle, so a handle refers to the live key and is no
    // snapshot of it.
    EXPECT_EQ(registry().QueryValue(opened, "Log", 100, value), RegistryStatus::NotFound);

    registry().CloseKey(opened);
    // A closed handle answers NotFound, just as a missing value does.
    EXPECT_EQ(registry().QueryValue(opened, "", 100, value), RegistryStatus::NotFound);
    registry().CloseKey(created);
}

// Creating a deep path also creates the keys above it: CLSID is listed although only keys below it
// were created.
TEST_P(RegistryContract, EnumerateAndDeleteTrees) {
    RegistryKey key = 0;
    for (const char* path :
         {"CLSID\\{1}\\InprocServer32", "CLSID\\{1}\\ProgID", "CLSID\\{2}", "KestVantaro2.Vantaro2"}) {
        ASSERT_EQ(registry().CreateKey(RegistryRoot::ClassesRoot, path, key), RegistryStatus::Ok);
        ASSERT_EQ(registry().SetValue(key, "", StringValue(path)), RegistryStatus::Ok);
        registry().CloseKey(key);
    }
    RegistryKey root = 0;
    // An empty path opens the root itself, which allows listing and clearing everything under it.
    ASSERT_EQ(registry().OpenKey(RegistryRoot::ClassesRoot, "", RegistryAccess::All, root),
              RegistryStatus::Ok);
    EXPECT_EQ(registry().SubKeys(root), (std::vector<std::string>{"CLSID", "KestVantaro2.Vantaro2"}));

    RegistryKey inner = 0;
    // Kept open on purpose while its parent is deleted, to see what becomes of a handle whose key
    // is gone.
    ASSERT_EQ(
        registry().OpenKey(RegistryRoot::ClassesRoot, "clsid\\{1}\\progid", RegistryAccess::Read, inner),
        RegistryStatus::Ok);
    RegistryKey clsid = 0;
    ASSERT_EQ(registry().OpenKey(RegistryRoot::ClassesRoot, "CLSID", RegistryAccess::Write, clsid),
              RegistryStatus::Ok);
    EXPECT_EQ(registry().SubKeys(clsid), (std::vector<std::string>{"{1}", "{2}"}));
    EXPECT_EQ(registry().DeleteTree(clsid, "{1}"), RegistryStatus::Ok);
    // Deleting the same subtree again is NotFound, so callers can tell whether anything was
    // removed.
    EXPECT_EQ(registry().DeleteTree(clsid, "{1}"), RegistryStatus::NotFound);
    EXPECT_EQ(registry().SubKeys(clsid), (std::vector<std::string>{"{2}"}));
    // A handle below the deleted tree now finds nothing.
    RegistryValue value;
    EXPECT_EQ(registry().QueryValue(inner, "", 100, value), RegistryStatus::NotFound);
    EXPECT_EQ(registry().SetValue(inner, "", StringValue("x")), RegistryStatus::AccessDenied);

    // No subkey: everything below goes, the key itself stays.
    EXPECT_EQ(registry().DeleteTree(root, ""), RegistryStatus::Ok);
    EXPECT_TRUE(registry().SubKeys(root).empty());
    EXPECT_EQ(registry().OpenKey(RegistryRoot::ClassesRoot, "CLSID", RegistryAccess::Read, key),
              RegistryStatus::NotFound);
}

// Runs the contract tests once per store, with names ending in File or Memory.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryContract, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "File" : "Memory"; });

TEST(RegistryFile, PersistsAndSeesOtherWriters) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    RegistryStore first(file);
    RegistryKey key = 0;
    ASSERT_EQ(first.CreateKey(RegistryRoot::LocalMachine, "Software\\Odd Names", key), RegistryStatus::Ok);
    // Names that the file's own syntax uses.
    const std::string awkward = "tab\there %41 @ = \\ end";
    ASSERT_EQ(first.SetValue(key, awkward, StringValue("line\nbreak")), RegistryStatus::Ok);
    ASSERT_EQ(first.SetValue(key, "@", Binary({})), RegistryStatus::Ok);
    EXPECT_TRUE(ReadText(file).starts_with("kv-registry 1\n"));
    // No temporary file may be left next to the store after a save.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    RegistryStore second(file);
    RegistryKey read = 0;
    ASSERT_EQ(second.OpenKey(RegistryRoot::LocalMachine, "software\\odd names", RegistryAccess::All, read),
              RegistryStatus::Ok);
    EXPECT_EQ(second.ValueNames(read), (std::vector<std::string>{"@", awkward}));
    RegistryValue value;
    ASSERT_EQ(second.QueryValue(read, awkward, 100, value), RegistryStatus::Ok);
    EXPECT_EQ(value.data, StringValue("line\nbreak").data);
    ASSERT_EQ(second.QueryValue(read, "@", 100, value), RegistryStatus::Ok);
    EXPECT_EQ(value.type, RegistryValueType::Binary);
    // A value named "@" is an ordinary one and must not be mistaken for the default value, which
    // was not set here.
    EXPECT_EQ(second.QueryValue(read, "", 100, value), RegistryStatus::NotFound);

    // Each store rereads what the other saved; neither loses the other's value.
    ASSERT_EQ(second.SetValue(read, "FromSecond", StringValue("2")), RegistryStatus::Ok);
    // This store loaded the file before the other one wrote FromSecond. Saving from its old state
    // would drop that value, so it has to reread before it changes anything.
    ASSERT_EQ(first.SetValue(key, "FromFirst", StringValue("1")), RegistryStatus::Ok);
    RegistryStore third(file);
    RegistryKey check = 0;
    ASSERT_EQ(third.OpenKey(RegistryRoot::LocalMachine, "Software\\Odd Names", RegistryAccess::Read, check),
              RegistryStatus::Ok);
    EXPECT_EQ(third.ValueNames(check), (std::vector<std::string>{"@", "FromFirst", "FromSecond", awkward}));
}

// Three processes add 20 values each to one file at the same time. If one wrote back an outdated
// copy, another's values would vanish and a count would fall below 20.
TEST(RegistryFile, WritersInSeveralProcessesKeepEachOthersValues) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    constexpr int kWriters = 3;
    constexpr int kValues = 20;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Opened after the fork, so each child has a store of its own as a separate program
            // would.
            RegistryStore store(file);
            RegistryKey key = 0;
            bool ok = store.CreateKey(RegistryRoot::ClassesRoot, Numbered("Writer", writer), key) ==
                      RegistryStatus::Ok;
            for (int value = 0; ok && value < kValues; ++value) {
                ok = store.SetValue(key, Numbered("v", value), StringValue(std::to_string(writer))) ==
                     RegistryStatus::Ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child exits with 0 only if its key and all its values were written; ending by a signal
        // counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryStore store(file);
    for (int writer = 0; writer < kWriters; ++writer) {
        RegistryKey key = 0;
        ASSERT_EQ(
            store.OpenKey(RegistryRoot::ClassesRoot, Numbered("Writer", writer), RegistryAccess::Read, key),
            RegistryStatus::Ok);
        EXPECT_EQ(store.ValueNames(key).size(), static_cast<std::size_t>(kValues)) << writer;
    }
}

// For each damaged text, reads and changes both report Damaged, and the file keeps its content so
// that it can still be repaired.
TEST(RegistryFile, DamagedFileIsReportedAndKept) {
    // An existing but empty file counts as damaged, because a saved store has at least its header
    // line.
    const char* damaged[] = {
        "",                                                 // lost even its header
        "not a registry\n",                                 // foreign file
        "kv-registry 1\nK\tHKLM\tSoftware",                 // cut in the middle of a line
        "kv-registry 1\nV\tHKLM\tSoftware\tLog\t1\t3\n",    // odd hex
        "kv-registry 1\nV\tHKLM\tSoftware\tLog\t1\tZZ\n",   // not hex
        "kv-registry 1\nV\tHKXX\tSoftware\tLog\t1\t00\n",   // unknown root
        "kv-registry 1\nV\tHKLM\tSoftware\tLog\tone\t00\n", // bad type
        "kv-registry 1\nK\tHKLM\tSoftware\textra\n",        // too many fields
        "kv-registry 1\nK\tHKLM\tSoft%4ware\n",             // bad escape
        "kv-registry 1\nX\n",
        "kv-registry 1\n\x01\x02\x03\xFF\xFE\n",
    };
    for (const char* text : damaged) {
        TestPlatform test;
        const auto file = test.directory() / "registry.txt";
        WriteText(file, text);
        RegistryStore store(file);
        EXPECT_EQ(store.StoreStatus(), RegistryStatus::Damaged) << text;
        RegistryKey key = 0;
        EXPECT_EQ(store.OpenKey(RegistryRoot::LocalMachine, "Software", RegistryAccess::Read, key),
                  RegistryStatus::Damaged)
            << text;
        EXPECT_EQ(store.CreateKey(RegistryRoot::LocalMachine, "Software\\New", key), RegistryStatus::Damaged)
            << text;
        EXPECT_EQ(ReadText(file), text); // never overwritten
        // Repaired by hand, it serves again.
        WriteText(file, "kv-registry 1\nV\tHKLM\tSoftware\tLog\t1\t3300\n");
        // The same object recovers without being rebuilt, so the damage is judged afresh from the
        // file and not remembered.
        EXPECT_EQ(store.StoreStatus(), RegistryStatus::Ok);
        ASSERT_EQ(store.OpenKey(RegistryRoot::LocalMachine, "Software", RegistryAccess::Read, key),
                  RegistryStatus::Ok);
        RegistryValue value;
        ASSERT_EQ(store.QueryValue(key, "log", 10, value), RegistryStatus::Ok);
        // The hex text 3300 stands for the bytes 0x33 and 0x00, which is "3" with its terminator.
        EXPECT_EQ(value.data, StringValue("3").data);
    }
}

TEST(RegistryFile, ProblemNamesTheFileAndWhatIsWrong) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    RegistryStore store(file);
    // A file that does not exist yet is a normal empty store and no problem.
    EXPECT_EQ(store.Problem(), "");
    WriteText(file, "not a registry\n");
    EXPECT_EQ(store.Problem(), "the registry store " + file.string() +
                                   " is damaged (it cannot be parsed); it is left as it is");
    std::filesystem::remove(file);
    std::filesystem::create_directory(file); // present, but no file to read
    // An unreadable path gets wording of its own, different from content that cannot be parsed.
    EXPECT_NE(store.Problem().find(file.string() + " cannot be read"), std::string::npos) << store.Problem();
}

// The function's return value decides: Ok saves everything at once, another status discards it
// all, even when the calls inside succeeded.
TEST(RegistryFile, BatchIsOneUpdateOrNone) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    RegistryStore store(file);
    RegistryKey key = 0;
    ASSERT_EQ(store.CreateKey(RegistryRoot::ClassesRoot, "Kept", key), RegistryStatus::Ok);
    store.CloseKey(key);
    // The file's content with only the key Kept in it, used for both comparisons below.
    const std::string before = ReadText(file);
    // A failing batch leaves the store as it was, in memory and on disk.
    EXPECT_EQ(store.Atomically([&] {
        RegistryKey k = 0;
        store.CreateKey(RegistryRoot::ClassesRoot, "Half", k);
        store.SetValue(k, "", StringValue("written"));
        // Both changes have been made in memory by now; returning Failed has to undo them.
        return RegistryStatus::Failed;
    }),
              RegistryStatus::Failed);
    EXPECT_EQ(ReadText(file), before);
    EXPECT_EQ(store.OpenKey(RegistryRoot::ClassesRoot, "Half", RegistryAccess::Read, key),
              RegistryStatus::NotFound);
    // A whole one is saved once, at its end, with everything in it.
    EXPECT_EQ(store.Atomically([&] {
        RegistryKey k = 0;
        store.CreateKey(RegistryRoot::ClassesRoot, "Whole", k);
        store.SetValue(k, "a", StringValue("1"));
        EXPECT_EQ(ReadText(file), before); // nothing saved yet
        // A batch inside a batch joins the outer one. It must not wait for the lock that the outer
        // one already holds.
        return store.Atomically([&] { return store.SetValue(k, "b", StringValue("2")); });
    }),
              RegistryStatus::Ok);
    RegistryStore other(file);
    ASSERT_EQ(other.OpenKey(RegistryRoot::ClassesRoot, "Whole", RegistryAccess::Read, key),
              RegistryStatus::Ok);
    // Both values, from the outer and from the inner batch, have reached the file.
    EXPECT_EQ(other.ValueNames(key).size(), 2u);
}

// Programs started together on a fresh store each check for an entry and
// write it when missing; as one batch each, every one finds it whole after.
TEST(RegistryFile, ConcurrentCheckAndRegisterAllSucceed) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    constexpr int kPrograms = 6;
    std::vector<pid_t> children;
    for (int program = 0; program < kPrograms; ++program) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            RegistryStore store(file);
            // The entry counts as complete only with all 10 values, so a key that exists but is
            // half filled is still reported as missing.
            const auto complete = [&] {
                RegistryKey key = 0;
                if (store.OpenKey(RegistryRoot::ClassesRoot, "CLSID\\Class", RegistryAccess::Read, key) !=
                    RegistryStatus::Ok) {
                    return false;
                }
                const bool whole = store.ValueNames(key).size() == 10;
                store.CloseKey(key);
                return whole;
            };
            // Check and write share one batch. With separate steps, one program could delete the
            // tree while another, having finished its own write, was checking it.
            const RegistryStatus status = store.Atomically([&] {
                if (complete()) {
                    return RegistryStatus::Ok;
                }
                RegistryKey parent = 0;
                store.CreateKey(RegistryRoot::ClassesRoot, "CLSID", parent);
                // Clears leftovers of an incomplete entry. On a fresh store there is nothing to
                // delete, and the resulting status is ignored.
                store.DeleteTree(parent, "Class"); // as a ForceRemove key does
                RegistryKey key = 0;
                store.CreateKey(RegistryRoot::ClassesRoot, "CLSID\\Class", key);
                for (int value = 0; value < 10; ++value) {
                    store.SetValue(key, Numbered("v", value), StringValue("x"));
                }
                return RegistryStatus::Ok;
            });
            ::_exit(status == RegistryStatus::Ok && complete() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(RegistryFile, HeldLockFailsTheChangeWithAMessage) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    RegistryStore store(file);
    RegistryKey key = 0;
    // Made while the lock is free, so the only call that meets the held lock is the SetValue
    // below.
    ASSERT_EQ(store.CreateKey(RegistryRoot::LocalMachine, "Software", key), RegistryStatus::Ok);
    std::vector<std::string> notices;
    SetLockNotice([&](const std::string& message) { notices.push_back(message); });
    // Shortens the wait so that the test fails over to the message after 100 ms.
    SetLockWaitMs(100);
    {
        // Lives to the end of this block; the last SetValue of the test succeeds because the lock
        // has been released by then.
        FileLock held(file, 0); // another open of the lock file conflicts like another process
        ASSERT_TRUE(held.locked());
        EXPECT_EQ(store.SetValue(key, "Log", StringValue("Normal")), RegistryStatus::Failed);
    }
    // Wait time and notice are shared settings. They are put back before the assertions, since a
    // failed ASSERT leaves the test at once.
    SetLockWaitMs(kDefaultLockWaitMs);
    SetLockNotice({});
    ASSERT_EQ(notices.size(), 1u);
    // The holder is this very process, so its own id must appear in the message.
    EXPECT_NE(notices[0].find(file.string() + ".lock is held by process " + std::to_string(::getpid())),
              std::string::npos)
        << notices[0];
    EXPECT_EQ(store.SetValue(key, "Log", StringValue("Normal")), RegistryStatus::Ok);
}

// The lock file still holds the pid of the last writer, long gone; the
// message names the process that holds the lock while we wait.
TEST(RegistryFile, HeldLockNamesItsHolderNotTheLastWriter) {
    TestPlatform test;
    const auto file = test.directory() / "registry.txt";
    RegistryStore store(file);
    RegistryKey key = 0;
    ASSERT_EQ(store.CreateKey(RegistryRoot::LocalMachine, "Software", key), RegistryStatus::Ok);
    // Puts a wrong process id into the lock file, so a message built from that text would name
    // 424242.
    WriteText(file.string() + ".lock", "424242\n");
    // Two pipes order the processes: the child reports on ready that it has the lock, then keeps
    // it until a byte arrives on release.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child opens the lock file itself, because a flock belongs to the open file and not
        // to the path.
        const int fd = ::open((file.string() + ".lock").c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char byte = locked ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so the store cannot try for the lock before it is held.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    std::vector<std::string> notices;
    SetLockNotice([&](const std::string& message) { notices.push_back(message); });
    SetLockWaitMs(50);
    // The status is only kept here and checked later, so that the child is released and waited for
    // first.
    const RegistryStatus status = store.SetValue(key, "Log", StringValue("Normal"));
    SetLockWaitMs(kDefaultLockWaitMs);
    SetLockNotice({});
    (void)!::write(release[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(status, RegistryStatus::Failed);
    ASSERT_EQ(notices.size(), 1u);
    // The semicolon closes the number; without it process 12 would also match a message about 123.
    EXPECT_NE(notices[0].find("is held by process " + std::to_string(holder) + ";"), std::string::npos)
        << notices[0];
    EXPECT_EQ(notices[0].find("424242"), std::string::npos) << notices[0];
}

TEST(RegistryFile, DefaultLocationFollowsTheEnvironment) {
    // Copies the variable's text, as the pointer from getenv may not outlast a later setenv. An
    // unset variable is kept as nullopt, apart from one set to an empty string.
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return std::make_pair(std::string(name),
                              value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    };
    const auto saved = {keep("KV_REGISTRY_FILE"), keep("XDG_CONFIG_HOME"), keep("HOME")};

    ::setenv("KV_REGISTRY_FILE", "/x/reg.txt", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("HOME", "/home/u", 1);
    // KV_REGISTRY_FILE is used as the complete path and wins over the other two variables.
    EXPECT_EQ(RegistryStore::DefaultFile(), "/x/reg.txt");
    ::unsetenv("KV_REGISTRY_FILE");
    EXPECT_EQ(RegistryStore::DefaultFile(), "/cfg/kestvantaro/registry.txt");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
    EXPECT_EQ(RegistryStore::DefaultFile(), "/home/u/.config/kestvantaro/registry.txt");

    // Restores the environment for the tests that follow. The checks above are EXPECTs, which do
    // not leave the test, so a mismatch still gets here.
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

TEST(RegistryValue, StringValueCarriesItsTerminator) {
    const RegistryValue value = StringValue("ab");
    EXPECT_EQ(value.type, RegistryValueType::String);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{'a', 'b', 0}));
    // Even an empty string has one byte, the terminator, which sets it apart from a value without
    // data.
    EXPECT_EQ(StringValue("").data, (std::vector<std::uint8_t>{0}));
}

} // namespace
} // namespace kv::platform
