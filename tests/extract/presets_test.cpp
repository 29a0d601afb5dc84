/*
 * Checks the grab presets at three points: looking one up by number, applying it to a component's
 * state, and working out how long a read of a given size should last at a given speed. The lookup
 * yields an optional, and its contents are what the apply step copies into the state. Expected
 * values are written out as literals, so a changed preset fails here until the table is changed
 * too.
 */
#include "extract/grab_presets.h"

#include "extract/block_reader.h"

#include <gtest/gtest.h>

namespace kv::extract {
namespace {

TEST(GrabPresets, TableOfEveryValueWritten) {
    struct Row {
        std::int32_t value;
        const char* name;
        int framesPerRead, overlapFrames, jitterFrames, readMode, retries, spinUp, speed;
        bool resets;
    } rows[] = {
        {0, "PLAY", 26, 0, 0, 0, 5, 100, 32, true},     {1, "BURST", 26, 0, 0, 0, 5, 1000, 32, false},
        {2, "SYNCH", 26, 1, 3, 1, 85, 3000, 24, false}, {3, "SECURE", 26, 3, 3, 1, 85, 3000, 16, false},
        {4, "PARANOID", 6, 3, 3, 1, 85, 0, 1, false},
    };
    for (const Row& row : rows) {
        const auto preset = FindGrabPreset(row.value);
        // Stops the test on an empty result, since the checks below dereference it.
        ASSERT_TRUE(preset.has_value()) << row.value;
        EXPECT_EQ(preset->name, row.name);
        EXPECT_EQ(preset->framesPerRead, row.framesPerRead);
        EXPECT_EQ(preset->overlapFrames, row.overlapFrames);
        EXPECT_EQ(preset->jitterFrames, row.jitterFrames);
        EXPECT_EQ(preset->readMode, row.readMode);
        EXPECT_EQ(preset->onErrorRetries, row.retries);
        EXPECT_EQ(preset->spinUpTime, row.spinUp);
        EXPECT_EQ(preset->driveSpeed, row.speed);
        EXPECT_EQ(preset->resetsSafeModeAndAction, row.resets);
    }
    // 5 and -1 sit just outside the range 0 to 4.
    EXPECT_FALSE(FindGrabPreset(5).has_value());
    EXPECT_FALSE(FindGrabPreset(-1).has_value());
}

TEST(GrabPresets, OnlyPlayTouchesSafeModeAndTheErrorAction) {
    // One preset with the reset flag set (0) and one without (3).
    for (std::int32_t value : {0, 3}) {
        component::ComponentState s;
        // Every starting value differs from what preset 0 must leave, so a skipped reset shows up;
        // 1 as the old preset matches neither value applied.
        s.safeMode = 1;
        s.safeModeGrabTime = 900000;
        s.safeModeCoolDownTime = 60000;
        s.onErrorAction = 2;
        s.grabModePreset = 1;
        ApplyGrabPreset(value, *FindGrabPreset(value), s);
        EXPECT_EQ(s.grabModePreset, value);
        EXPECT_EQ(s.framesPerRead, 26);
        if (value == 0) {
            EXPECT_EQ(s.safeMode, 0);
            EXPECT_EQ(s.safeModeGrabTime, 0);
            EXPECT_EQ(s.safeModeCoolDownTime, 0);
            EXPECT_EQ(s.onErrorAction, 1); // SILENCE
        } else {
            EXPECT_EQ(s.overlapFrames, 3);
            EXPECT_EQ(s.jitterFrames, 3);
            EXPECT_EQ(s.readMode, 1);
            EXPECT_EQ(s.driveSpeed, 16);
            // These four must keep their starting values.
            EXPECT_EQ(s.safeMode, 1);
            EXPECT_EQ(s.safeModeGrabTime, 900000);
            EXPECT_EQ(s.safeModeCoolDownTime, 60000);
            EXPECT_EQ(s.onErrorAction, 2);
        }
    }
}

TEST(GrabPresets, NominalBlockTimeTruncatesTowardZero) {
    struct Case {
        std::int32_t frames, speed;
        std::uint32_t ms;
    } cases[] = {
        {26, 32, 10},             // 10.83
        {26, 24, 14},             // 14.44
        {26, 16, 21},             // 21.67
        {6, 1, 80},   {26, 0, 0}, // no speed: no pacing
    };
    // A CD plays 75 frames a second, so 26 frames at speed 32 take 26 * 1000 / (75 * 32) = 10.83
    // ms, expected as 10.
    for (const Case& c : cases) {
        EXPECT_EQ(PerReadTime(c.frames, c.speed), c.ms) << c.frames << " at " << c.speed;
    }
}

} // namespace
} // namespace kv::extract
