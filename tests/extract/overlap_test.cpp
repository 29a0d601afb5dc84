#include "extract/overlap.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/extract/audio_fixture.h"

namespace kv::extract {
namespace {

using testing::AudioAt;
using testing::DisplacedReader;
using testing::kFrame;
using testing::NoiseAudio;
using testing::RandomJitter;

device::ReadBlockPtr Block(std::int32_t frames) {
    return device::AllocateReadBlock(frames);
}

// Sets only the bytes and their valid range; callers set startFrame and numFrames themselves. The
// block must have room for offset plus the whole vector, as nothing here checks it.
void Fill(device::ReadBlock& block, const std::vector<std::uint8_t>& bytes, std::int32_t offset = 0) {
    std::memcpy(block.data() + offset, bytes.data(), bytes.size());
    block.dataOffset = offset;
    block.bytesRead = static_cast<std::int32_t>(bytes.size());
}

TEST(IsSilentBlock, LooksOnlyAtTheValidBytes) {
    auto block = Block(1);
    EXPECT_EQ(IsSilentBlock(*block), 1); // no valid bytes
    block->bytesRead = kFrame;
    EXPECT_EQ(IsSilentBlock(*block), 1);
    // The last valid byte is the edge case: a scan that stops one byte early would still report
    // silence.
    block->data()[kFrame - 1] = 1;
    EXPECT_EQ(IsSilentBlock(*block), 0);
    block->data()[kFrame - 1] = 0;
    // Byte 3 lies just outside the valid range, which now runs from 4 up to kFrame, so a scan
    // starting at the buffer's beginning instead of dataOffset would wrongly see sound.
    block->data()[3] = 9; // before the valid part
    block->dataOffset = 4;
    block->bytesRead = kFrame - 4;
    EXPECT_EQ(IsSilentBlock(*block), 1);
}

TEST(SearchTail, MatchesOnlyAtWholeSamplesAndTheFirstOccurrenceWins) {
    // Eight bytes make two samples of four bytes each, so only offsets 0, 4, 8 and so on are
    // candidates.
    const std::vector<std::uint8_t> tail{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::vector<std::uint8_t> data;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 0}, 0},
        // Found at byte 2 only: not a sample boundary, so no match.
        {{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}, std::nullopt},
        {{9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0}, 4},
        // Twice: the first wins.
        {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0}, 0},
        // At the very end nothing would follow it.
        {{9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
        {{1, 2, 3, 4, 5, 6, 7}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchTail(c.data.data(), c.data.size(), tail.data(), tail.size()), c.expected);
    }
}

TEST(FindOverlap, KeepsWholeSectorsAfterTheTail) {
    const auto audio = NoiseAudio(40);
    constexpr std::uint8_t kO = 3;
    auto overlap = Block(26);
    // The tail is the audio of sectors 10 to 12, so the data kept after a match has to begin with
    // sector 13.
    Fill(*overlap, AudioAt(audio, 10 * kFrame, kO * kFrame));
    overlap->startFrame = 10;
    overlap->numFrames = kO;

    struct Case {
        // Negative means the read landed early, which pushes the tail further into the buffer. At
        // -4 it starts at byte 4 and ends at 3 * kFrame + 4; of the 23 sectors behind it the last
        // lacks 4 bytes, leaving 22 whole ones.
        std::int32_t shiftBytes; // where the read landed relative to sector 10
        std::int32_t frames;
        std::int32_t dataOffset;
    } cases[] = {
        {0, 26 - 3, 3 * kFrame},
        // The tail 4 bytes after its nominal place: one sector less.
        {-4, 26 - 3 - 1, 3 * kFrame + 4},
        {-4 * 100, 26 - 3 - 1, 3 * kFrame + 400},
    };
    for (const Case& c : cases) {
        auto block = Block(26);
        Fill(*block, AudioAt(audio, 10 * kFrame + c.shiftBytes, 26 * kFrame));
        block->startFrame = 10;
        block->numFrames = 26;
        // Non-zero stands both for a match and for having nothing to search for; the checks below
        // tell the two apart by the trimmed block.
        EXPECT_NE(FindOverlap(*block, *overlap, kO), 0);
        EXPECT_EQ(block->numFrames, c.frames);
        EXPECT_EQ(block->bytesRead, c.frames * kFrame);
        EXPECT_EQ(block->dataOffset, c.dataOffset);
        EXPECT_EQ(block->startFrame, 13);
        // The expected bytes are the same for each shift: whatever the displacement, the data
        // after the tail continues at the exact sample where the tail ended.
        EXPECT_EQ(std::memcmp(block->data() + block->dataOffset, audio.data() + 13 * kFrame,
                              static_cast<std::size_t>(block->bytesRead)),
                  0);
    }
}

TEST(FindOverlap, NothingToSearchForOrNotFound) {
    const auto audio = NoiseAudio(40);
    auto block = Block(26);
    // Eight bytes short of 26 sectors, so an untouched block can be told from one cut down to
    // whole sectors.
    Fill(*block, AudioAt(audio, 0, 26 * kFrame - 8));
    block->numFrames = 26;

    auto empty = Block(26);
    EXPECT_EQ(FindOverlap(*block, *empty, 3), 1);
    EXPECT_EQ(block->bytesRead, 26 * kFrame - 8); // untouched

    auto silent = Block(26);
    silent->bytesRead = 3 * kFrame;
    silent->numFrames = 3;
    silent->startFrame = 5;
    // Zeros would match any silent stretch and so prove no position; the silent tail therefore
    // gives the same result as an empty one and the block stays as it was.
    EXPECT_EQ(FindOverlap(*block, *silent, 3), 1);
    EXPECT_EQ(block->bytesRead, 26 * kFrame - 8);

    auto elsewhere = Block(26);
    Fill(*elsewhere, AudioAt(audio, 30 * kFrame, 3 * kFrame));
    elsewhere->numFrames = 3;
    elsewhere->startFrame = 30;
    // The tail holds sectors 30 to 32 while the block covers 0 to 25, so a real search runs and
    // fails, which is the only case here that returns 0.
    EXPECT_EQ(FindOverlap(*block, *elsewhere, 3), 0);
    // The partial sector at the end is dropped all the same.
    EXPECT_EQ(block->numFrames, 25);
    EXPECT_EQ(block->bytesRead, 25 * kFrame);
}

// A tail placed after a FindOverlap, as samples past the block's start (the
// sector boundary it keeps is dropped: the place is what counts).
std::optional<std::int64_t> PlacedAt(device::ReadBlock& block, const device::ReadBlock& overlap) {
    if (FindOverlap(block, overlap, 3) == 0) {
        return std::nullopt;
    }
    return std::int64_t{block.dataOffset} / 4;
}

TEST(FindOverlap, ALateReadMatchesOnlyWhereTheComparedPartHoldsTheTailsAudio) {
    // A tail [10, 13) silent but for its first `audible` samples, then music
    // again from 13: a read landing `late` samples after 10 starts inside the
    // tail. Only its remaining part can be compared; once that part is all
    // silence it matches anywhere in the silence, so it must not match.
    for (const std::int32_t audible : {1, 3, 8, 40}) {
        for (std::int32_t late = 1; late <= 48; ++late) {
            SCOPED_TRACE(::testing::Message() << audible << " audible, " << late << " late");
            auto audio = NoiseAudio(40);
            std::fill(audio.begin() + 10 * kFrame + audible * 4, audio.begin() + 13 * kFrame,
                      std::uint8_t{0});
            auto overlap = Block(26);
            Fill(*overlap, AudioAt(audio, 10 * kFrame, 3 * kFrame));
            overlap->startFrame = 10;
            overlap->numFrames = 3;
            auto block = Block(26);
            Fill(*block, AudioAt(audio, 10 * kFrame + late * 4, 26 * kFrame));
            block->startFrame = 10;
            block->numFrames = 26;
            const std::optional<std::int64_t> at = PlacedAt(*block, *overlap);
            if (late < audible) {
                EXPECT_EQ(at, 3 * 588 - late); // just past the tail
            } else {
                EXPECT_EQ(at, std::nullopt);
            }
        }
    }
}

TEST(FindOverlap, ATailThatMatchesTwiceInTheWindowPlacesNothing) {
    // Periodic audio and a repeated passage: the tail is found at more than
    // one place, whatever way the drive moved. The first match from the start
    // of the block is a whole period off for a read that landed late.
    struct Case {
        const char* label;
        std::int32_t periodSamples;
        std::int32_t lateSamples;
    } cases[] = {
        {"100-sample loop, read 30 samples late", 100, 30},
        {"100-sample loop, read 30 samples early", 100, -30},
        {"one 10-sector block repeated, read exactly", 10 * 588, 0},
        {"one 10-sector block repeated, read 7 samples late", 10 * 588, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto noise = NoiseAudio(40);
        std::vector<std::uint8_t> audio(noise.size());
        for (std::size_t i = 0; i < audio.size(); ++i) {
            audio[i] = noise[i % (static_cast<std::size_t>(c.periodSamples) * 4)];
        }
        auto overlap = Block(26);
        Fill(*overlap, AudioAt(audio, 10 * kFrame, 3 * kFrame));
        overlap->startFrame = 10;
        overlap->numFrames = 3;
        auto block = Block(26);
        Fill(*block, AudioAt(audio, 10 * kFrame + c.lateSamples * 4, 26 * kFrame));
        block->startFrame = 10;
        block->numFrames = 26;
        EXPECT_EQ(PlacedAt(*block, *overlap), std::nullopt);
    }
}

// Reads [first, end) block by block as a block reader does, retrying a block
// from its own start after a failed match; returns the joined stream.
std::vector<std::uint8_t> ReadRange(DisplacedReader& reader, std::int32_t first, std::int32_t end,
                                    std::int32_t f, std::uint8_t o, std::uint8_t j, bool readPastEnd = true,
                                    int* noMatches = nullptr) {
    auto block = Block(f);
    // Lives across the whole loop, because it carries the tail from one block to the next. It
    // starts empty, so the first read has nothing to align to and sets the displacement of the
    // whole stream.
    auto overlap = Block(f);
    std::vector<std::uint8_t> out;
    std::int32_t c = first;
    const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
    while (c < end) {
        SyncOutcome outcome = SyncOutcome::NoMatch;
        for (int attempt = 0; attempt < 500 && outcome != SyncOutcome::Read; ++attempt) {
            // All four fields are set again for each attempt, since a call changes the block; a
            // retry after NoMatch or Short must ask for the same sectors from the same start.
            block->startFrame = c;
            block->numFrames = std::min(f, end - c);
            block->bytesRead = 0;
            block->dataOffset = 0;
            std::int32_t error = 0;
            outcome = ReadSynchronised(read, {o, j, static_cast<std::uint32_t>(end), readPastEnd}, *block,
                                       *overlap, error);
            if (outcome == SyncOutcome::NoMatch) {
                EXPECT_EQ(error, device::deverr::kNoSyncMatch);
                if (noMatches != nullptr) {
                    ++*noMatches;
                }
            }
        }
        if (outcome != SyncOutcome::Read) {
            ADD_FAILURE() << "block at " << c << " never matched";
            return out;
        }
        EXPECT_EQ(block->startFrame, c);
        // Valid audio begins at dataOffset, behind the matched tail; copying from the buffer's
        // start would repeat sectors already in the stream.
        out.insert(out.end(), block->data() + block->dataOffset,
                   block->data() + block->dataOffset + block->bytesRead);
        // Advances by what was delivered, not by what was asked for: a block of 26 that starts 3
        // sectors early yields 23 or fewer.
        c += block->numFrames;
    }
    EXPECT_EQ(c, end);
    return out;
}

TEST(ReadSynchronised, JoinsExactlyAtTheFirstReadsDisplacement) {
    const auto audio = NoiseAudio(700);
    struct Case {
        const char* preset;
        std::int32_t f;
        std::uint8_t o;
        std::uint8_t j;
        std::int32_t jitter;
        std::int32_t first;
        std::int32_t end;
    } cases[] = {
        {"SYNCH", 26, 1, 3, 3, 100, 400},  {"SECURE", 26, 3, 3, 2, 100, 377},
        {"PARANOID", 6, 3, 3, 2, 50, 131}, {"SYNCH", 26, 1, 3, 40, 0, 300},
        {"SECURE", 26, 3, 3, 1, 640, 700}, // ends at the disc's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        DisplacedReader reader(audio);
        reader.displacement = RandomJitter(c.jitter, 11);
        const auto stream = ReadRange(reader, c.first, c.end, c.f, c.o, c.j);
        // Only the first read's displacement counts, as each later read is aligned to the tail
        // before it. Samples become bytes by the factor 4, so +2 samples move the expected audio
        // by 8 bytes.
        const std::int64_t shift = std::int64_t{reader.requests.front().displacementSamples} * 4;
        const auto expected = AudioAt(audio, std::int64_t{c.first} * kFrame + shift,
                                      static_cast<std::size_t>(c.end - c.first) * kFrame);
        ASSERT_EQ(stream.size(), expected.size());
        EXPECT_TRUE(stream == expected);
    }
}

TEST(ReadSynchronised, PlainJoinsOfTheSameDriveDoNotMatch) {
    // The control: the same jitter read without a tail to search for.
    const auto audio = NoiseAudio(400);
    DisplacedReader reader(audio);
    // The same jitter arguments as the first case of the joining test. If plain joins matched here
    // too, that test would pass without any alignment being done.
    reader.displacement = RandomJitter(3, 11);
    std::vector<std::uint8_t> stream;
    auto block = Block(26);
    for (std::int32_t c = 100; c < 400; c += 26) {
        block->startFrame = c;
        block->numFrames = std::min(26, 400 - c);
        reader(*block);
        stream.insert(stream.end(), block->data(), block->data() + block->bytesRead);
    }
    const std::int64_t shift = std::int64_t{reader.requests.front().displacementSamples} * 4;
    EXPECT_FALSE(stream == AudioAt(audio, 100 * kFrame + shift, stream.size()));
}

TEST(ReadSynchronised, ExactDriveStartsEachBlockJEarlyAndDeliversFMinusJ) {
    const auto audio = NoiseAudio(300);
    DisplacedReader reader(audio);
    // The range is 26 sectors for the first plain read plus five reads of 23 new sectors each, 141
    // in all, so six requests suffice.
    const auto stream = ReadRange(reader, 10, 10 + 26 + 23 * 5, 26, 3, 3);
    EXPECT_TRUE(stream == AudioAt(audio, 10 * kFrame, stream.size()));
    ASSERT_GE(reader.requests.size(), 6u);
    EXPECT_EQ(reader.requests[0].startFrame, 10); // empty overlap: plain read at c
    EXPECT_EQ(reader.requests[0].numFrames, 26);
    for (std::size_t i = 1; i < reader.requests.size(); ++i) {
        // Request 1 follows sectors 10 to 35: the block starts at 36 and the read 3 earlier, at
        // 33. Its 26 sectors end at 58, so request 2 belongs to block 59 and starts at 56.
        EXPECT_EQ(reader.requests[i].startFrame, 10 + 26 + 23 * static_cast<std::int32_t>(i - 1) - 3);
        EXPECT_EQ(reader.requests[i].numFrames, 26);
    }
}

TEST(ReadSynchronised, SilentOrForeignTailReadsPlainAndKeepsTheNewTail) {
    const auto audio = NoiseAudio(100);
    DisplacedReader reader(audio);
    const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
    auto overlap = Block(26);
    overlap->startFrame = 37;
    overlap->numFrames = 3;
    // This tail ends at sector 40, exactly where the block starts, so its silence alone must cause
    // the plain read.
    overlap->bytesRead = 3 * kFrame; // all zero: digital silence

    for (bool foreign : {false, true}) {
        if (foreign) {
            // Real audio this time, but sectors 60 to 62 do not lead up to a block starting at 40,
            // so this tail cannot serve for alignment.
            Fill(*overlap, AudioAt(audio, 60 * kFrame, 3 * kFrame));
            overlap->startFrame = 60;
            overlap->numFrames = 3;
        }
        auto block = Block(26);
        block->startFrame = 40;
        block->numFrames = 26;
        std::int32_t error = 0;
        ASSERT_EQ(ReadSynchronised(read, {3, 3, 100, true}, *block, *overlap, error), SyncOutcome::Read);
        // Starting at 40 and not at 37 shows that no sectors were requested for a search.
        EXPECT_EQ(reader.requests.back().startFrame, 40);
        EXPECT_EQ(block->numFrames, 26);
        // The block delivers sectors 40 to 65, and its last three, 63 to 65, become the tail,
        // stored from the start of the overlap buffer.
        EXPECT_EQ(overlap->startFrame, 63);
        EXPECT_EQ(overlap->numFrames, 3);
        EXPECT_EQ(std::memcmp(overlap->data(), audio.data() + 63 * kFrame, 3 * kFrame), 0);
    }
}

TEST(ReadSynchronised, ABlockShorterThanTheTailKeepsNoTail) {
    // A plain one-sector read cannot supply a three-sector tail; the bytes
    // before its data are no audio of the stream.
    const auto audio = NoiseAudio(20);
    DisplacedReader reader(audio);
    const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
    auto overlap = Block(26);
    auto block = Block(26);
    block->startFrame = 19;
    block->numFrames = 1;
    std::int32_t error = 0;
    ASSERT_EQ(ReadSynchronised(read, {3, 3, 20, true}, *block, *overlap, error), SyncOutcome::Read);
    EXPECT_EQ(block->bytesRead, kFrame);
    // The tail is left empty rather than one sector long; an empty overlap makes the following
    // read a plain one.
    EXPECT_EQ(overlap->bytesRead, 0);
    EXPECT_EQ(overlap->numFrames, 0);
}

TEST(ReadSynchronised, ATailStartingBeforeTheBlockIsFoundUpToAThirdOfItsLength) {
    const auto audio = NoiseAudio(100);
    DisplacedReader reader(audio);
    const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
    auto overlap = Block(26);
    // With J = O the tail starts exactly where the read does: a read landing
    // late leaves its start before the block. Up to 588 samples (a third of
    // three sectors) the rest of it is compared; beyond that it misses.
    for (const std::int32_t late : {1, 7, 588, 589}) {
        SCOPED_TRACE(late);
        // Refilled on each pass, because a successful read replaces the tail with sectors 60 to
        // 62.
        Fill(*overlap, AudioAt(audio, 37 * kFrame, 3 * kFrame));
        overlap->startFrame = 37;
        overlap->numFrames = 3;
        reader.displacement = [late] { return late; };
        auto block = Block(26);
        block->startFrame = 40;
        // 23 sectors plus the 3 read early fill the 26-sector buffer exactly.
        block->numFrames = 23;
        std::int32_t error = 0;
        const SyncOutcome outcome = ReadSynchronised(read, {3, 3, 100, true}, *block, *overlap, error);
        if (late > 588) {
            EXPECT_EQ(outcome, SyncOutcome::NoMatch);
            EXPECT_EQ(error, device::deverr::kNoSyncMatch);
            // A miss must leave the tail untouched, or a retry would have nothing left to align
            // to.
            EXPECT_EQ(overlap->startFrame, 37);
            EXPECT_EQ(overlap->bytesRead, 3 * kFrame);
            continue;
        }
        ASSERT_EQ(outcome, SyncOutcome::Read);
        EXPECT_EQ(block->startFrame, 40);
        EXPECT_EQ(block->numFrames, 23);
        ASSERT_EQ(block->bytesRead, 23 * kFrame);
        // With a read 7 samples late, 28 bytes of the tail are missing in front, so sector 40
        // begins 28 bytes before 3 * kFrame; dataOffset has to account for that.
        EXPECT_EQ(std::memcmp(block->data() + block->dataOffset, audio.data() + 40 * kFrame, 23 * kFrame), 0);
        EXPECT_EQ(overlap->startFrame, 60);
    }
    Fill(*overlap, AudioAt(audio, 37 * kFrame, 3 * kFrame));
    overlap->startFrame = 37;
    overlap->numFrames = 3;
    auto block = Block(26);
    std::int32_t error = 0;

    reader.fails = [](std::int32_t) { return true; };
    block->startFrame = 40; // each attempt starts from the block's own start
    block->numFrames = 26;
    EXPECT_EQ(ReadSynchronised(read, {3, 3, 100, true}, *block, *overlap, error), SyncOutcome::ReadFailed);
    // A failed read, like a miss, keeps the old tail for the next attempt.
    EXPECT_EQ(overlap->startFrame, 37);
}

TEST(ReadSynchronised, LastBlockDeliversExactlyUpToTheEnd) {
    const auto audio = NoiseAudio(200);
    // Stream at +2 samples; the first try of the last read lands 5 samples
    // early. Without a sector past the end to read, that try ends short of
    // the track and is read again.
    std::deque<std::int32_t> shifts{2, 2, 2, -3};
    for (bool readPastEnd : {true, false}) {
        SCOPED_TRACE(readPastEnd);
        DisplacedReader reader(audio);
        // A fresh copy for each pass, since the reader's callback pops entries and both passes
        // need the full sequence. Once it is empty the callback stays at +2, so a retry lands in
        // line with the stream.
        auto queue = shifts;
        reader.displacement = [&queue] {
            const std::int32_t s = queue.empty() ? 2 : queue.front();
            if (!queue.empty()) {
                queue.pop_front();
            }
            return s;
        };
        const std::int32_t end = 10 + 26 + 23 + 23 + 5;
        const auto stream = ReadRange(reader, 10, end, 26, 3, 3, readPastEnd);
        ASSERT_EQ(stream.size(), static_cast<std::size_t>(end - 10) * kFrame);
        const auto expected = AudioAt(audio, 10 * kFrame + 8, stream.size());
        // The last block starts at 82 with 5 sectors left and is read from 79, 3 sectors early.
        // One extra sector past the end makes up for the 5 samples the early landing would
        // otherwise cost.
        EXPECT_EQ(reader.requests.back().numFrames, readPastEnd ? 5 + 3 + 1 : 5 + 3);
        // Three reads reach sector 82. The fourth is enough with the extra sector; without it the
        // fourth comes back short and a fifth completes the track.
        EXPECT_EQ(reader.requests.size(), readPastEnd ? 4u : 5u);
        EXPECT_TRUE(stream == expected);
    }
}

TEST(ReadSynchronised, AShortLastBlockKeepsItsAudioAndTheTail) {
    const auto audio = NoiseAudio(100);
    DisplacedReader reader(audio);
    const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
    auto overlap = Block(26);
    Fill(*overlap, AudioAt(audio, 87 * kFrame, 3 * kFrame));
    overlap->startFrame = 87;
    overlap->numFrames = 3;
    // The 13 sectors read from 87 land 5 samples early, so the tail sits at byte 20 and the data
    // stops 20 bytes before the end of sector 99.
    reader.displacement = [] { return -5; };
    auto block = Block(26);
    block->startFrame = 90;
    block->numFrames = 10;
    std::int32_t error = 0;
    ASSERT_EQ(ReadSynchronised(read, {3, 3, 100, false}, *block, *overlap, error), SyncOutcome::Short);
    EXPECT_EQ(error, device::deverr::kNoSyncMatch);
    EXPECT_EQ(overlap->startFrame, 87); // the next try searches the same tail
    EXPECT_EQ(block->startFrame, 90);
    ASSERT_EQ(block->bytesRead, 10 * kFrame - 5 * 4);
    EXPECT_EQ(std::memcmp(block->data() + block->dataOffset, audio.data() + 90 * kFrame, 10 * kFrame - 20),
              0);
    // When no try reaches the end, only the missing samples become silence.
    FillShortEnd(*block, 10);
    ASSERT_EQ(block->bytesRead, 10 * kFrame);
    EXPECT_EQ(std::memcmp(block->data(), audio.data() + 90 * kFrame, 10 * kFrame - 20), 0);
    EXPECT_TRUE(std::all_of(block->data() + 10 * kFrame - 20, block->data() + 10 * kFrame,
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(ReadSynchronised, DigitalSilenceWithinReachKeepsTheStreamsPosition) {
    // Music with short passages of silence, one every `every` sectors so
    // that blocks end inside them at every alignment: a block whose last O
    // sectors are silent keeps the sectors back to its last audio as the
    // tail, so the read after it still joins at the stream's displacement.
    struct Case {
        const char* preset;
        std::int32_t f;
        std::int32_t silenceSectors, every;
    } cases[] = {
        {"SECURE, 8 sectors", 26, 8, 31},
        {"SECURE, 24 sectors", 26, 24, 31},
        {"PARANOID, 3 sectors", 6, 3, 7},
    };
    for (const Case& c : cases) {
        for (const std::int32_t jitter : {2, 6, 12}) {
            SCOPED_TRACE(::testing::Message() << c.preset << ", jitter " << jitter);
            auto audio = NoiseAudio(700);
            for (std::int32_t at = 100; at + c.silenceSectors < 600; at += c.every) {
                std::fill_n(audio.begin() + at * kFrame, c.silenceSectors * kFrame, std::uint8_t{0});
            }
            DisplacedReader reader(audio);
            reader.displacement = RandomJitter(jitter, 5);
            const auto stream = ReadRange(reader, 50, 600, c.f, 3, 3);
            const std::int64_t shift = std::int64_t{reader.requests.front().displacementSamples} * 4;
            EXPECT_TRUE(stream == AudioAt(audio, 50 * kFrame + shift, stream.size()));
        }
    }
}

TEST(ReadSynchronised, AudioAfterSilenceBeyondReachIsRefusedOnceTheDriveShowedJitter) {
    // SECURE over [50, 300) with sectors [120, 200) silent: no read reaches
    // back from the end of the silence to the audio before it.
    auto audio = NoiseAudio(400);
    std::fill_n(audio.begin() + 120 * kFrame, 80 * kFrame, std::uint8_t{0});
    struct Case {
        const char* label;
        std::deque<std::int32_t> shifts; // then 0
        bool refused;
    } cases[] = {
        {"steady drive", {}, false},
        // Its second read lands 3 samples late; every other read is exact,
        // but after the silence nothing can tell.
        {"drive that moved once", {0, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DisplacedReader reader(audio);
        auto queue = c.shifts;
        reader.displacement = [&queue] {
            const std::int32_t s = queue.empty() ? 0 : queue.front();
            if (!queue.empty()) {
                queue.pop_front();
            }
            return s;
        };
        const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
        auto block = Block(26);
        auto overlap = Block(26);
        std::int32_t at = 50;
        std::optional<std::int32_t> refusedAt;
        while (at < 300 && !refusedAt) {
            block->startFrame = at;
            block->numFrames = std::min(26, 300 - at);
            std::int32_t error = 0;
            const SyncOutcome outcome = ReadSynchronised(read, {3, 3, 300, true}, *block, *overlap, error);
            if (outcome == SyncOutcome::NoMatch) {
                EXPECT_EQ(error, device::deverr::kNoSyncMatch);
                refusedAt = at;
                break;
            }
            ASSERT_EQ(outcome, SyncOutcome::Read) << at;
            // The drive's one move was matched: the stream stays exact.
            EXPECT_EQ(std::memcmp(block->data() + block->dataOffset, audio.data() + at * kFrame,
                                  static_cast<std::size_t>(block->bytesRead)),
                      0)
                << at;
            at += block->numFrames;
        }
        if (c.refused) {
            // The first block that brings audio after the silence.
            ASSERT_TRUE(refusedAt.has_value());
            EXPECT_GT(*refusedAt + 26, 200);
            EXPECT_LE(*refusedAt, 200);
        } else {
            EXPECT_FALSE(refusedAt.has_value());
        }
    }
}

TEST(ReadSynchronised, AJitteringDriveCostsNoMoreReadsThanASteadyOne) {
    // PARANOID sizes (6-sector reads, 3-sector tail, J = 3). After its first
    // two reads the drive lands early (3 samples) or late (500, beyond the
    // shorter tail's window) at every read: each read still hands on 3
    // sectors, at the stream's position, though late ones need a second try.
    const auto audio = NoiseAudio(300);
    for (const std::int32_t later : {-3, 500}) {
        SCOPED_TRACE(later);
        DisplacedReader reader(audio);
        std::deque<std::int32_t> shifts{0, 4};
        reader.displacement = [&shifts, later] {
            const std::int32_t s = shifts.empty() ? later : shifts.front();
            if (!shifts.empty()) {
                shifts.pop_front();
            }
            return s;
        };
        int noMatches = 0;
        const auto stream = ReadRange(reader, 50, 200, 6, 3, 3, true, &noMatches);
        EXPECT_TRUE(stream == AudioAt(audio, 50 * kFrame, stream.size()));
        // A steady drive: one plain read of 6, then 48 of 3 sectors.
        EXPECT_LE(reader.requests.size() - static_cast<std::size_t>(noMatches), 1u + 48u + 1u);
        EXPECT_EQ(noMatches > 0, later > 0);
    }
}

TEST(ReadSynchronised, WholeTailsLeaveNoSectorReadOnlyOnce) {
    // PARANOID sizes on a drive that showed jitter and then lands early or
    // late at every read. Asked for whole tails, every synchronised read
    // compares all of the tail the last one kept, and hands on no sector
    // beyond it: each sector handed on is read again by the next read.
    const auto audio = NoiseAudio(300);
    for (const std::int32_t later : {-3, 3}) {
        SCOPED_TRACE(later);
        DisplacedReader reader(audio);
        std::deque<std::int32_t> shifts{0, 4};
        reader.displacement = [&shifts, later] {
            const std::int32_t s = shifts.empty() ? later : shifts.front();
            if (!shifts.empty()) {
                shifts.pop_front();
            }
            return s;
        };
        const BlockRead read = [&](device::ReadBlock& b) { return reader(b); };
        auto block = Block(6);
        auto overlap = Block(6);
        std::vector<std::uint8_t> stream;
        for (std::int32_t c = 50; c < 200;) {
            const bool synchronised = overlap->numFrames > 0;
            const std::int32_t tailStart = overlap->startFrame;
            const std::int32_t tailFrames = overlap->numFrames;
            SyncOutcome outcome = SyncOutcome::NoMatch;
            for (int attempt = 0; attempt < 50 && outcome != SyncOutcome::Read; ++attempt) {
                block->startFrame = c;
                block->numFrames = std::min(6, 200 - c);
                block->bytesRead = 0;
                block->dataOffset = 0;
                std::int32_t error = 0;
                outcome =
                    ReadSynchronised(read, {3, 3, 200, true, TailCompare::Whole}, *block, *overlap, error);
                if (synchronised) {
                    ASSERT_LE(reader.requests.back().startFrame, tailStart) << "block at " << c;
                }
            }
            ASSERT_EQ(outcome, SyncOutcome::Read) << "block at " << c;
            if (synchronised && c + block->numFrames < 200) {
                EXPECT_LE(block->numFrames, tailFrames) << "block at " << c;
            }
            stream.insert(stream.end(), block->data() + block->dataOffset,
                          block->data() + block->dataOffset + block->bytesRead);
            c += block->numFrames;
        }
        EXPECT_TRUE(stream == AudioAt(audio, 50 * kFrame, stream.size()));
        EXPECT_EQ(stream.size(), std::size_t{150} * kFrame);
    }
}

} // namespace
} // namespace kv::extract
