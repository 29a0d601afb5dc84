// The registration tool, run as a separate process over a registry file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "automation/guid.h"
#include "platform/linux/registry_store.h"
#include "platform/virtual/test_platform.h"
#include "tests/automation/test_objects.h"
#include "tests/automation/test_server.h"

namespace kv::automation {
namespace {

using Lines = std::vector<std::string>;

class RegsvrTest : public ::testing::Test {
protected:
    // Runs the tool through the shell with the registry file given in its environment and the
    // output discarded. Returns the exit code, or -1 if the process didn't end by a normal exit.
    int Run(const std::string& arguments) {
        std::string command = "KV_REGISTRY_FILE='" + registryFile.string() + "' '" KV_REGSVR "' " +
                              arguments + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Opens a new store for each call, so it reads what the tool process left in the file.
    Lines Keys() {
        platform::RegistryStore store(registryFile);
        return testing::Dump(store);
    }
    bool Has(const std::string& line) {
        Lines keys = Keys();
        return std::find(keys.begin(), keys.end(), line) != keys.end();
    }

    platform::TestPlatform test; // for its temporary folder
    // The initializer uses test, which therefore has to be declared first.
    std::filesystem::path registryFile = test.directory() / "registry.txt";
};

TEST_F(RegsvrTest, RegistersAndUnregistersAModule) {
    const std::string clsidKey = "CLSID\\" + FormatGuid(testing::CLSID_Counter);
    ASSERT_EQ(Run("'" KV_TEST_SERVER "'"), 0);
    EXPECT_TRUE(Has(clsidKey + "\\InprocServer32 ThreadingModel = Apartment"));
    EXPECT_TRUE(Has("Test.Counter\\CurVer @ = Test.Counter.1"));

    ASSERT_EQ(Run("-u '" KV_TEST_SERVER "'"), 0);
    // Just the three container keys are left, with none of the module's own entries below them.
    EXPECT_EQ(Keys(), (Lines{"CLSID", "Interface", "TypeLib"}));
}

TEST_F(RegsvrTest, ReportsWhatWentWrong) {
    struct Case {
        const char* arguments;
        int status;
    };
    // The exit code tells the kind of failure: 1 for a wrong command line, 3 for a module that
    // can't be found, 4 for a library without the registration entry points.
    const Case cases[] = {
        {"", 1},
        {"-x '" KV_TEST_SERVER "'", 1},
        {"'" KV_TEST_SERVER "' extra", 1},
        {"/nonexistent/Missing.so", 3},
        {"NoSuchModule.dll", 3},
        {"'" KV_PLATFORM_LIBRARY "'", 4}, // a shared object that is no server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Run(c.arguments), c.status);
    }
    EXPECT_TRUE(Keys().empty()) << "nothing was written";
}

TEST_F(RegsvrTest, FailingRegistrationIsReported) {
    // A registry file that can't be parsed refuses every change.
    {
        std::FILE* f = std::fopen(registryFile.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a registry\n", f);
        // Closed before the tool runs, so the text is in the file and not in a buffer.
        std::fclose(f);
    }
    // The module itself is fine here, so 5 is the code for a registration that fails after
    // loading.
    EXPECT_EQ(Run("'" KV_TEST_SERVER "'"), 5);
}

} // namespace
} // namespace kv::automation
