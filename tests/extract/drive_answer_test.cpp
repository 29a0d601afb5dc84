// Rips that depend on what the drives answer: statuses other than GOOD and
// short transfers, a disc numbered from 7, and two drives whose address and
// letter orders differ.
#include "core/settings.h"
#include "device/aspi.h"
#include "extract/track_to_file.h"
#include "tests/extract/extract_fixture.h"

namespace kv::extract {
namespace {

using testing::kSector;

class DriveAnswerTest : public testing::ExtractTest {
protected:
    // Rips track n (1-based) raw and checks it holds the disc's sectors.
    void ExpectTrackRipsWhole(std::int32_t n, std::uint32_t first, std::uint32_t length,
                              const sim::Disc& from) {
        SCOPED_TRACE(::testing::Message() << "track " << n);
        ASSERT_EQ(component::PutTrackNum(core(), n), 0);
        ASSERT_EQ(GrabTrackToRaw(core(), u"t"), 0);
        const auto file = ReadFile("t.raw");
        ASSERT_EQ(file.size(), std::size_t{length} * kSector);
        std::array<std::uint8_t, kSector> sector{};
        for (std::uint32_t i = 0; i < length; i += 97) {
            from.content->ReadSector(first + i, sector);
            ASSERT_TRUE(std::equal(sector.begin(), sector.end(),
                                   file.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * kSector)))
                << "sector " << first + i;
        }
    }
};

class DriveAnswerManagerTest : public DriveAnswerTest,
                               public ::testing::WithParamInterface<testing::Manager> {};

// A read the drive answers BUSY, RESERVATION CONFLICT or TASK SET FULL, or
// with GOOD but fewer bytes than asked, has failed: it is retried, and when
// every attempt fails the error action stands in for it.
TEST_P(DriveAnswerManagerTest, BadStatusAndShortTransfersFailTheRead) {
    const struct {
        const char* what;
        std::optional<std::uint8_t> status; // else a short transfer
    } cases[] = {{"BUSY", device::STATUS_BUSY},
                 {"RESERVATION CONFLICT", device::STATUS_RESCONF},
                 {"TASK SET FULL", device::STATUS_TASKFULL},
                 {"short transfer", std::nullopt}};
    for (const auto& c : cases) {
        for (const bool recovers : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (recovers ? ", good at the third attempt" : ""));
            Start({.lengths = {500},
                   .externalAspi = GetParam() == testing::Manager::Aspi,
                   .readType = component::CDRT_ATAPI2});
            state().onErrorRetries = 2;
            state().onErrorAction = component::SILENCE;
            // The raw grab reads 26-sector blocks from the start: [260, 286) is
            // the eleventh, and the buffer then holds the tenth's audio.
            const int failing = recovers ? 2 : 3;
            if (c.status) {
                drive->AnswerStatus(0xBE, *c.status, failing, 260);
            } else {
                drive->AnswerShort(0xBE, 26 * kSector - 4, failing, 260);
            }
            ASSERT_EQ(GrabTrackToRaw(core(), u"t"), 0);
            EXPECT_EQ(device::CurrentManager(), GetParam() == testing::Manager::Aspi
                                                    ? device::ActiveManager::AspiLibrary
                                                    : device::ActiveManager::PassThrough);
            EXPECT_EQ(sink.grabRetries, 2);
            EXPECT_EQ(testing::ReadsTouching(*drive, 260), 3);
            const auto file = ReadFile("t.raw");
            const auto audio = DiscBytes(0, 500);
            ASSERT_EQ(file.size(), audio.size());
            const auto from = static_cast<std::ptrdiff_t>(260 * kSector);
            const auto to = static_cast<std::ptrdiff_t>(286 * kSector);
            EXPECT_TRUE(std::equal(file.begin(), file.begin() + from, audio.begin()));
            EXPECT_TRUE(std::equal(file.begin() + to, file.end(), audio.begin() + to));
            if (recovers) {
                EXPECT_TRUE(std::equal(file.begin() + from, file.begin() + to, audio.begin() + from));
            } else {
                EXPECT_TRUE(std::all_of(file.begin() + from, file.begin() + to,
                                        [](std::uint8_t b) { return b == 0; }));
            }
            TearDownDrive();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, DriveAnswerManagerTest,
                         ::testing::Values(testing::Manager::PassThrough, testing::Manager::Aspi),
                         testing::ManagerName);

// A disc whose tracks are numbered 7 to 9: three tracks, an audio CD, and
// every track ripped exactly.
TEST_F(DriveAnswerTest, DiscNumberedFromSevenHasItsThreeTracksAndRipsExact) {
    Start({.lengths = {600, 450, 800}, .firstTrack = 7});
    std::int32_t count = 0, type = 0;
    ASSERT_EQ(component::GetTrackCount(core(), count), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(component::GetCdType(core(), type), 0);
    EXPECT_EQ(type, component::REDBOOK);
    for (std::int32_t n = 1; n <= 3; ++n) {
        const auto& track = disc.tracks[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(state().trackTable.entries[static_cast<std::size_t>(n - 1)].discTrackNumber, 6 + n);
        ExpectTrackRipsWhole(n, track.start, track.length, disc);
    }
}

// Drives are listed by address and lettered otherwise: the last track's
// CD-audio length comes from each drive's own letter.
TEST_F(DriveAnswerTest, TwoDrivesInOtherAddressAndLetterOrdersRipEveryTrackWhole) {
    sim::GeneratedDiscLayout otherLayout;
    otherLayout.lengths = {700, 1300};
    otherLayout.seed = 2;
    auto made = sim::MakeGeneratedDisc(otherLayout);
    ASSERT_TRUE(made) << made.error;
    const sim::Disc other = *made.value;
    platform::ScsiAddress second;
    second.portNumber = 1;
    sim::Personality quiet;
    quiet.timing = false;
    auto otherDrive = std::make_shared<sim::VirtualDrive>(other, quiet, sim::Faults{}, second);
    ASSERT_EQ(tp.devices().Attach(otherDrive), 'D'); // letter D:, listed second
    Start({.lengths = {1000, 900}});                 // letter E:, address 0:0:0, listed first

    ExpectTrackRipsWhole(1, disc.tracks[0].start, 1000, disc);
    ExpectTrackRipsWhole(2, disc.tracks[1].start, 900, disc);

    ASSERT_EQ(component::PutDriveNum(core(), 2), 0);
    ASSERT_EQ(component::RefreshCD(core()), 0);
    ExpectTrackRipsWhole(1, other.tracks[0].start, 700, other);
    ExpectTrackRipsWhole(2, other.tracks[1].start, 1300, other);
    TearDownDrive();
    tp.devices().Detach('D');
}

} // namespace
} // namespace kv::extract
