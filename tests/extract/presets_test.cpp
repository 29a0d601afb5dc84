/*
 * Checks the table of grab presets, the copying of a preset into a caller's settings, and the
 * nominal duration of one read. FindGrabPreset turns a number into an optional preset, and
 * ApplyGrabPreset writes that preset through a set of pointers, here pointers to locals, so no
 * drive or component is needed. PerReadTime stands apart and depends on nothing but its two
 * arguments.
 */
#include "extract/grab_presets.h"

#include "extract/block_reader.h"

#include <gtest/gtest.h>

namespace kv::extract {
namespace {

TEST(GrabPresets, TableOfEveryValueWritten) {
    // Expected values are spelled out rather than taken from the preset table, so a change to any
    // preset has to be repeated here.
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
    // Both neighbours of the valid range 0 to 4 give an empty optional rather than a default
    // preset.
    EXPECT_FALSE(FindGrabPreset(5).has_value());
    EXPECT_FALSE(FindGrabPreset(-1).has_value());
}

TEST(GrabPresets, OnlyPlayTouchesSafeModeAndTheErrorAction) {
    // 0 is PLAY, which resets the safe mode fields, and 3 is SECURE, which must leave them alone.
    for (std::int32_t value : {0, 3}) {
        std::int16_t frames = 0, mode = 0;
        std::uint8_t overlap = 0, jitter = 0;
        // The safe mode values start nonzero, so a reset to 0 and an untouched value can be told
        // apart.
        std::int32_t retries = 0, spin = 0, speed = 0, safe = 1, grabTime = 900000, coolDown = 60000,
                     action = 2, preset = 1;
        ApplyGrabPreset(value, *FindGrabPreset(value),
                        {&frames, &overlap, &jitter, &mode, &retries, &spin, &speed, &safe, &grabTime,
                         &coolDown, &action, &preset});
        EXPECT_EQ(preset, value);
        EXPECT_EQ(frames, 26);
        if (value == 0) {
            EXPECT_EQ(safe, 0);
            EXPECT_EQ(grabTime, 0);
            EXPECT_EQ(coolDown, 0);
            EXPECT_EQ(action, 1); // SILENCE
        } else {
            EXPECT_EQ(overlap, 3);
            EXPECT_EQ(jitter, 3);
            EXPECT_EQ(mode, 1);
            EXPECT_EQ(speed, 16);
            EXPECT_EQ(safe, 1);
            EXPECT_EQ(grabTime, 900000);
            EXPECT_EQ(coolDown, 60000);
            EXPECT_EQ(action, 2);
        }
    }
}

TEST(GrabPresets, NominalBlockTimeTruncatesTowardZero) {
    // A CD plays 75 sectors a second at single speed: 26 sectors at 32x take 26 * 1000 / (75 * 32)
    // = 10.83 ms, cut to 10.
    struct Case {
        std::int32_t frames, speed;
        std::uint32_t ms;
    } cases[] = {
        {26, 32, 10},             // 10.83
        {26, 24, 14},             // 14.44
        {26, 16, 21},             // 21.67
        {6, 1, 80},   {26, 0, 0}, // no speed: no pacing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PerReadTime(c.frames, c.speed), c.ms) << c.frames << " at " << c.speed;
    }
}

} // namespace
} // namespace kv::extract
