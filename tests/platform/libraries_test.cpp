// Module loading by name: search path, case-insensitive file names and
// in-process registrations.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include "platform/linux/libraries.h"
#include "platform/virtual/test_platform.h"

namespace kv::platform {
namespace {

using Answer = int (*)();

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Saves the old value before overwriting it. Only the pointer to the name is kept, so the name
    // must outlive this object, as a literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // Also runs when a failed ASSERT leaves the test early, so the change can't leak into later
    // tests.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Empty when the variable was not set at all, which differs from set to an empty string; the
    // first is restored by unsetting.
    std::optional<std::string> old_;
};

// Path of the shared object that contains the symbol's address, or an empty string when the lookup
// finds none.
std::string LoadedFrom(void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(Libraries, ModuleNamesMapToSharedObjectNames) {
    // The name is lowered and its .dll or .so ending dropped, then the form with "lib" is tried
    // before the bare one. "libFoo.so" already has the prefix and gives a single candidate. The
    // comparison covers the order too.
    const struct {
        const char* module;
        std::vector<std::string> files;
    } cases[] = {{"WNASPI32.DLL", {"libwnaspi32.so", "wnaspi32.so"}},
                 {"wnaspi32", {"libwnaspi32.so", "wnaspi32.so"}},
                 {"KestVantaro2.so", {"libkestvantaro2.so", "kestvantaro2.so"}},
                 {"libFoo.so", {"libfoo.so"}}};
    for (const auto& c : cases) {
        EXPECT_EQ(ModuleLibraries::FileNames(c.module), c.files) << c.module;
    }
}

TEST(Libraries, SearchPathStartsWithTheConfiguredDirectories) {
    // The empty entry between the two colons must be dropped; otherwise "/second" would sit at
    // index 2.
    ScopedEnv path("KV_MODULE_PATH", "/first::/second");
    const auto directories = ModuleLibraries::SearchPath();
    // Two configured folders plus two built-in ones. The assert also guards the indexing below.
    ASSERT_GE(directories.size(), 4u);
    EXPECT_EQ(directories[0], "/first");
    EXPECT_EQ(directories[1], "/second");
    // Then the platform library's own folder (all modules are built there),
    // then the executable's.
    EXPECT_TRUE(std::filesystem::exists(directories[2] / "libkv_platform.so")) << directories[2];
    EXPECT_EQ(directories[3], std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(Libraries, LoadsBesideThePlatformLibraryAndFromTheConfiguredPath) {
    TestPlatform test;
    Libraries& libraries = *test.platform().libraries;
    const LibraryHandle beside = libraries.Load("KVPROBE.DLL");
    ASSERT_NE(beside, 0u);
    auto* answer = reinterpret_cast<Answer>(libraries.Symbol(beside, "KvProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(libraries.Symbol(beside, "NoSuchEntry"), nullptr);
    // Asks the loader where the module came from, so the copy below needs no knowledge of the
    // build folder.
    const std::string builtFile = LoadedFrom(reinterpret_cast<void*>(answer));

    // A copy in a configured folder, its file name in odd case, wins.
    const auto folder = test.directory() / "modules";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(builtFile, folder / "LibKvProbe.SO");
    {
        // The first folder does not exist; the search has to go on to the second.
        ScopedEnv path("KV_MODULE_PATH", "/no/such/folder:" + folder.string());
        const LibraryHandle configured = libraries.Load("kvprobe.dll");
        ASSERT_NE(configured, 0u);
        void* symbol = libraries.Symbol(configured, "KvProbeAnswer");
        ASSERT_NE(symbol, nullptr);
        // Both copies would give the same answer, so the file name tells them apart. The first one
        // is still loaded, which shows that its handle was not simply reused.
        EXPECT_EQ(std::filesystem::path(LoadedFrom(symbol)).filename(), "LibKvProbe.SO");
        libraries.Free(configured);
    }
    libraries.Free(beside);
    EXPECT_EQ(libraries.Load("NOSUCHMODULE.DLL"), 0u);
    EXPECT_EQ(libraries.Load(""), 0u);
}

// Differs from the 42 of the module on disk, so the answer shows which of the two was found.
int RegisteredAnswer() {
    return 7;
}

TEST(Libraries, RegisteredModulesComeFirst) {
    TestPlatform test;
    Libraries& libraries = test.libraries();
    libraries.RegisterModule("KVPROBE.DLL", {{"KvProbeAnswer", reinterpret_cast<void*>(&RegisteredAnswer)}});
    // Each spelling must reach the one registration, with or without the ending and in any case.
    for (const char* name : {"kvprobe.dll", "KvProbe", "KVPROBE.DLL"}) {
        const LibraryHandle handle = libraries.Load(name);
        ASSERT_NE(handle, 0u) << name;
        auto* answer = reinterpret_cast<Answer>(libraries.Symbol(handle, "KvProbeAnswer"));
        ASSERT_NE(answer, nullptr) << name;
        EXPECT_EQ(answer(), 7) << name;
        EXPECT_EQ(libraries.Symbol(handle, "kvprobeanswer"), nullptr); // symbols keep their case
        libraries.Free(handle);
    }
    const LibraryHandle held = libraries.Load("kvprobe.dll");
    libraries.UnregisterModule("KvProbe.dll");
    // Unregistering reaches handles already given out: the lookup gives null instead of the old
    // address, and the handle can still be freed.
    EXPECT_EQ(libraries.Symbol(held, "KvProbeAnswer"), nullptr);
    libraries.Free(held);
    libraries.Free(held); // a second free of the same handle is harmless

    // A module with no symbols still loads. No file has this name, so once it is unregistered the
    // load returns 0.
    libraries.RegisterModule("ONLYHERE.DLL", {});
    EXPECT_NE(libraries.Load("onlyhere.dll"), 0u);
    libraries.UnregisterModule("onlyhere.dll");
    EXPECT_EQ(libraries.Load("onlyhere.dll"), 0u);
}

} // namespace
} // namespace kv::platform
