// The file service in front of the platform's that receives the
// component's grab in memory.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "tools/vantaro/host/grab_route.h"

namespace kv::tools {
namespace {

TEST(GrabRoute, TheArmedNameOpensOneStreamIntoTheSinkAndNoFile) {
    GrabRoute& route = InstalledGrabRoute();
    std::vector<std::uint8_t> got;
    const std::string name = route.Arm(2, [&](std::span<const std::uint8_t> b) {
        got.insert(got.end(), b.begin(), b.end());
        return true;
    });
    EXPECT_TRUE(IsGrabRouteName(name));
    platform::Files& files = *platform::Current().files;
    EXPECT_FALSE(files.Exists(name + ".raw"));
    // The component adds ".raw" to the name it is given.
    EXPECT_EQ(files.Create(name, platform::FileShare::Exclusive), nullptr);
    auto stream = files.Create(name + ".raw", platform::FileShare::Exclusive);
    ASSERT_NE(stream, nullptr);
    const std::vector<std::uint8_t> block{1, 2, 3, 4};
    EXPECT_TRUE(stream->Write(block));
    EXPECT_EQ(got, block);
    // One stream per grab: a second create of the name gets none.
    EXPECT_EQ(files.Create(name + ".raw", platform::FileShare::Exclusive), nullptr);
    EXPECT_FALSE(stream->Seek(0));
    EXPECT_NE(route.failure(), "");
    stream.reset();
    route.Disarm();
    // Disarmed, the name (or any of its form) opens nothing anywhere.
    EXPECT_EQ(files.Create(name + ".raw", platform::FileShare::Exclusive), nullptr);
    EXPECT_EQ(files.Create("vantaro-grab-in-memory:1-1-1.raw", platform::FileShare::Exclusive), nullptr);
}

TEST(GrabRoute, EachArmingNamesAGrabOfItsOwn) {
    GrabRoute& route = InstalledGrabRoute();
    const std::string first = route.Arm(1, [](std::span<const std::uint8_t>) { return true; });
    route.Disarm();
    const std::string second = route.Arm(1, [](std::span<const std::uint8_t>) { return true; });
    route.Disarm();
    EXPECT_NE(first, second);
}

} // namespace
} // namespace kv::tools
