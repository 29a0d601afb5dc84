// The diagnostic log: the level read from the registry, the file's exact
// bytes, the device channel at the Extended level, and the pause that every
// line costs when nothing is written.
#include <cstring>

#include "automation/types.h"
#include "core/diagnostic_log.h"
#include "core/refresh.h"
#include "device/device_log.h"
#include "spine_fixture.h"

namespace kv::component::testing {
namespace {

// Wraps the bytes as they are in a registry value of binary type, with no terminating zero added.
platform::RegistryValue Binary(std::string_view bytes) {
    platform::RegistryValue value;
    value.type = platform::RegistryValueType::Binary;
    value.data.assign(bytes.begin(), bytes.end());
    return value;
}

// The whole file of an object that was never opened: no close lines stand between the two
// destructor lines, because there is nothing to close.
const std::string kLifeOnlyLog = std::string(kHeaderLine) +
                                 "\r\n\r\nVantaro Constructor\r\nVantaro Constructor end\r\n\r\n"
                                 "Vantaro Destructor start\r\nVantaro Destructor end\r\n";

struct LevelCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::optional<platform::RegistryValue> value; // nullopt: no key at all
    std::int16_t level;
};

class LogLevelTest : public SpineTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, LevelAndFileFollowTheRegistryValue) {
    const LevelCase& c = GetParam();
    if (c.value) {
        SetLogValue(*c.value);
    }
    EXPECT_EQ(DiagnosticLog::ReadLogLevel(), c.level);
    {
        ComponentCore core;
        EXPECT_EQ(core.state().logLevel, c.level);
    }
    if (c.level == kLogOff) {
        EXPECT_FALSE(LogExists());
    } else {
        // Normal and Extended give the same bytes here, since the Extended start line comes with a
        // manager load or unload and this object does neither.
        EXPECT_EQ(LogBytes(), kLifeOnlyLog);
    }
}

// The text must match exactly: another case or one trailing blank turns the log off. TooLong is 6
// + 1100 = 1106 characters and reads as off as well.
INSTANTIATE_TEST_SUITE_P(
    Values, LogLevelTest,
    ::testing::Values(
        LevelCase{"NoKey", std::nullopt, kLogOff}, LevelCase{"No", platform::StringValue("No"), kLogOff},
        LevelCase{"Normal", platform::StringValue("Normal"), kLogNormal},
        LevelCase{"Extended", platform::StringValue("Extended"), kLogExtended},
        LevelCase{"LowerCaseNormal", platform::StringValue("normal"), kLogOff},
        LevelCase{"ExtendedTrailingBlank", platform::StringValue("Extended "), kLogOff},
        LevelCase{"Empty", platform::StringValue(""), kLogOff},
        // The value's type doesn't matter, only its text.
        LevelCase{"BinaryNormal", Binary("Normal"), kLogNormal},
        LevelCase{"TooLong", platform::StringValue(std::string("Normal") + std::string(1100, ' ')), kLogOff}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SpineTest, KeyWithoutTheValueMeansNoLog) {
    platform::RegistryKey key = 0;
    // Unlike the NoKey case above, the key is there and only its value is missing.
    tp.registry().CreateKey(platform::RegistryRoot::LocalMachine, kLevelKey, key);
    tp.registry().CloseKey(key);
    { ComponentCore core; }
    EXPECT_FALSE(LogExists());
}

TEST_F(SpineTest, NumberLinesCarryOneBlankAndTheDecimalNumber) {
    SetLogLevel("Normal");
    {
        ComponentCore core;
        core.LogTextNumber("Error code", -15);
        core.LogTextNumber("Found Drives: ", 2);
        core.LogTextNumber("Min:", INT32_MIN);
        core.LogText("");
    }
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[5], "Error code -15");
    // The separating blank is added even when the text already ends in one, hence two.
    EXPECT_EQ(lines[6], "Found Drives:  2");
    // The one value whose magnitude doesn't fit an int32, so it catches a formatter that negates
    // first.
    EXPECT_EQ(lines[7], "Min: -2147483648");
    EXPECT_EQ(lines[8], "");
}

TEST_F(SpineTest, NormalLogHoldsMemberLinesWithoutDeviceLines) {
    SetLogLevel("Normal");
    {
        ComponentCore core;
        core.DriverOpen();
        core.DriverClose();
    }
    const std::string bytes = LogBytes();
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extended Log Start"), 0);
    std::vector<std::string> expected = {std::string(kHeaderLine), "", "Vantaro Constructor",
                                         "Vantaro Constructor end", ""};
    const auto open = DriverOpenLines(0);
    expected.insert(expected.end(), open.begin(), open.end());
    // The restore lines appear although no refresh has recorded a disc; a recorded no-media state
    // would suppress the unlock line. The driver is already closed at destruction, so the
    // destructor's two lines enclose nothing.
    expected.insert(expected.end(),
                    {"Driver Close Method start", "Vantaro Destructor", "Free internal check media timer",
                     "Restore CD Speed (Set Max Read Speed)...", "Restore Drive UnLock State...",
                     "Release CD Handle",
                     // The ASPI library loads even though it serves no drive.
                     "UnloadSCSI Manager", "Driver Close Method end", "Vantaro Destructor start",
                     "Vantaro Destructor end"});
    EXPECT_EQ(lines, expected);
    // Nothing but CR LF pairs end lines.
    std::size_t crlf = 0;
    for (std::size_t at = 0; (at = bytes.find("\r\n", at)) != std::string::npos; at += 2) {
        ++crlf;
    }
    // Each of the three counts equals the number of lines, so no lone CR or LF can hide in the
    // file.
    EXPECT_EQ(crlf, expected.size());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(crlf));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), static_cast<long>(crlf));
}

TEST_F(SpineTest, ExtendedLogShowsEachManagerLoadAndUnloadAndReachesTheDiskAtOnce) {
    SetLogLevel("Extended");
    Attach(AudioDisc({3000, 4000}));
    ComponentCore core;
    core.DriverOpen();
    // Every line is on disk while the object still lives.
    auto lines = LogLines();
    // No LogFlush() first: at this level a line must not wait in a buffer.
    EXPECT_EQ(lines.back(), "Driver Open Method End");
    const auto load = std::find(lines.begin(), lines.end(), "Load SCSI Manager");
    ASSERT_NE(load, lines.end());
    EXPECT_EQ(*(load + 1), "Extended Log Start");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extended Log Start"), 1);

    core.DriverClose();
    lines = LogLines();
    const auto unload = std::find(lines.begin(), lines.end(), "UnloadSCSI Manager");
    ASSERT_NE(unload, lines.end());
    EXPECT_EQ(*(unload + 1), "Extended Log Start");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extended Log Start"), 2);
    EXPECT_EQ(LogBytes().find('\0'), std::string::npos);
}

TEST_F(SpineTest, ExtendedChannelIsDetachedWhenTheLogCloses) {
    SetLogLevel("Extended");
    {
        ComponentCore core;
        // At the Extended level the object's log also receives lines from the device layer, for as
        // long as the channel is attached.
        device::WriteDeviceLogLine("device line");
        EXPECT_TRUE(device::DeviceLogAttached());
    }
    EXPECT_FALSE(device::DeviceLogAttached());
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "device line"), 1);
}

TEST_F(SpineTest, SecondLiveObjectLogsNothingAndLeavesTheFirstFileAlone) {
    SetLogLevel("Extended");
    auto first = std::make_unique<ComponentCore>();
    // Read without a flush, which works because the Extended level writes each line at once.
    const std::string before = LogBytes();
    {
        ComponentCore second;
        EXPECT_FALSE(second.log().HasFile());
        const std::uint64_t start = tp.clock().Elapsed();
        second.LogText("from the second object");
        // Exactly one pause of 10 ms: the second object has no file, so its line costs the same
        // time as with logging off.
        EXPECT_EQ(tp.clock().Elapsed() - start, 10u);
    }
    EXPECT_EQ(LogBytes(), before);
    // The second object's close didn't cut the first one's device channel.
    EXPECT_TRUE(device::DeviceLogAttached());
    first.reset();
    EXPECT_FALSE(device::DeviceLogAttached());
}

TEST_F(SpineTest, WithLoggingOffEveryLineCostsTenMilliseconds) {
    ComponentCore core;
    // Opened beforehand, so the pauses of the implicit open's lines don't count towards the
    // measured time.
    core.DriverOpen();
    // The trackCount get writes four lines: entry, count, end, blank.
    std::int32_t count = -1;
    const std::uint64_t start = tp.clock().Elapsed();
    EXPECT_EQ(GetTrackCount(core, count), automation::S_OK);
    EXPECT_EQ(count, 0);
    // Four lines at 10 ms each make 40.
    EXPECT_GE(tp.clock().Elapsed() - start, 40u);
    EXPECT_FALSE(LogExists());
}

} // namespace
} // namespace kv::component::testing
