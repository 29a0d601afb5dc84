// One current platform per process: the host composition, installed test
// compositions, and the virtual drives the host takes from KV_DRIVES.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/host_platform.h"
#include "platform/virtual/test_platform.h"

namespace kv::platform {
namespace {

TEST(Composition, TestPlatformsInstallAndRestore) {
    // Holds only while no test composition is alive, so one left over from an earlier test would
    // fail here.
    EXPECT_EQ(Installed(), nullptr);
    Platform& host = Current();
    EXPECT_EQ(&host, &HostPlatform());
    ASSERT_NE(host.clock, nullptr);
    ASSERT_NE(host.sockets, nullptr);
    // Copied out of the inner scope, because the path is checked again after its platform is gone.
    std::filesystem::path outerDirectory;
    {
        TestPlatform outer;
        outerDirectory = outer.directory();
        EXPECT_TRUE(std::filesystem::is_directory(outerDirectory));
        EXPECT_EQ(&Current(), &outer.platform());
        {
            TestPlatform inner;
            // Installations nest: the newest one is current, and its destruction brings back the
            // one before it.
            EXPECT_EQ(&Current(), &inner.platform());
            EXPECT_NE(inner.directory(), outer.directory());
            inner.clock().Sleep(5);
            EXPECT_EQ(outer.clock().Elapsed(), 0u); // clocks are their own
        }
        EXPECT_EQ(&Current(), &outer.platform());
    }
    EXPECT_EQ(Installed(), nullptr);
    EXPECT_EQ(&Current(), &host);
    // The platform's destructor removes its temporary directory.
    EXPECT_FALSE(std::filesystem::exists(outerDirectory));

    OsVersion version;
    ASSERT_TRUE(host.version->QueryVersion(true, version));
    EXPECT_EQ(version.family, PlatformFamily::NT);
    EXPECT_EQ(version.major, 10u);
}

// A drive that does nothing but keep its spec text, so that a dynamic_cast both recognises it and
// shows which spec made it.
class SpecDrive : public DriveBackend {
public:
    explicit SpecDrive(std::string text) : spec(std::move(text)) {}
    ScsiAddress Address() const override { return {}; }
    std::uint32_t Open(DeviceAccess) override { return 0; }
    PassThroughResult Execute(const PassThroughRequest&) override { return {}; }
    std::optional<Msf> TrackLength(int) override { return std::nullopt; }
    std::string spec;
};

// Counts refused specs too. It starts at 0 in each death test, whose child process runs that test
// alone.
int factoryCalls = 0;

std::shared_ptr<DriveBackend> Factory(std::string_view spec, Devices& /*joining*/, std::string& error) {
    ++factoryCalls;
    if (spec.starts_with("demo")) {
        return std::make_shared<SpecDrive>(std::string(spec));
    }
    // The host puts the spec in front of this text, which gives "bad: unknown drive" in its error
    // list.
    error = "unknown drive";
    return nullptr;
}

// Checks the host's letters after KV_DRIVES="demo:1; ;bad;  demo:2 ".
// Returns 0 when all is as it should be, else the number of the check.
int CheckHostDrives() {
    Devices& devices = *HostPlatform().devices;
    char letter = 'D';
    // Stops at the first letter that is empty or holds a SpecDrive, so the check works on machines
    // with any number of real drives before it.
    while (letter <= 'Z' && devices.DriveAt(letter) != nullptr &&
           dynamic_cast<SpecDrive*>(devices.DriveAt(letter).get()) == nullptr) {
        ++letter; // the /dev/sr* drives come first
    }
    auto* first = dynamic_cast<SpecDrive*>(devices.DriveAt(letter).get());
    // The guard keeps letter + 1 from running past 'Z'.
    auto* second = letter < 'Z'
                       ? dynamic_cast<SpecDrive*>(devices.DriveAt(static_cast<char>(letter + 1)).get())
                       : nullptr;
    if (first == nullptr || first->spec != "demo:1") {
        return 1;
    }
    if (second == nullptr || second->spec != "demo:2") {
        return 2;
    }
    if (HostDriveSpecErrors() != std::vector<std::string>{"bad: unknown drive"}) {
        return 3;
    }
    // Three calls for "demo:1", "bad" and "demo:2": the blank piece between the semicolons is
    // skipped, and a refused spec does not stop the ones after it.
    if (factoryCalls != 3) {
        return 4;
    }
    // The specs are applied once, whatever is installed later.
    SetVirtualDriveFactory(&Factory);
    HostPlatform();
    if (factoryCalls != 3) {
        return 5;
    }
    return 0;
}

TEST(CompositionDeathTest, DriveSpecsReachTheFactoryInstalledFirst) {
    // The threadsafe style runs the test binary again for the child, so the host platform is
    // composed afresh there, after KV_DRIVES is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("KV_DRIVES", "demo:1; ;bad;  demo:2 ", 1);
            SetVirtualDriveFactory(&Factory);
            std::exit(CheckHostDrives());
        },
        ::testing::ExitedWithCode(0), "");
}

// Here the host is composed while no factory exists, so the specs have to wait and be applied when
// one is installed.
TEST(CompositionDeathTest, DriveSpecsReachAFactoryInstalledLater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("KV_DRIVES", "demo:1; ;bad;  demo:2 ", 1);
            HostPlatform();
            if (factoryCalls != 0) {
                // 10 lies outside the 1 to 5 of CheckHostDrives, so the exit code tells which
                // stage failed.
                std::exit(10);
            }
            SetVirtualDriveFactory(&Factory);
            std::exit(CheckHostDrives());
        },
        ::testing::ExitedWithCode(0), "");
}

// A factory and a spec are both present, yet a test composition has to start with no drive at D:
// and without a factory call.
TEST(CompositionDeathTest, TestPlatformsTakeNoDriveSpecs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("KV_DRIVES", "demo:1", 1);
            SetVirtualDriveFactory(&Factory);
            TestPlatform test;
            std::exit(test.devices().DriveAt('D') == nullptr && factoryCalls == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kv::platform
