/*
 * Checks an on-disk cache of metadata answers, keyed by service and id, in a scratch folder. Write
 * puts an answer in a file under metadata/, and Read gives it back only while the file's
 * modification time is young enough, so the tests age an entry by setting that time. Keys unfit
 * for a file name and symbolic links yield no answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/vantaro/ripping/metadata_cache.h"

namespace kv::tools::rip {
namespace {

namespace fs = std::filesystem;

class MetadataCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kv-cache-test-" + std::to_string(::getpid()));
        // A process id can recur, so a folder left by a run that died is cleared first. Nothing
        // creates it here, which leaves that to the first Write.
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(MetadataCacheTest, KeepsAnAnswerForAWeek) {
    const MetadataCache cache(folder);
    std::string error;
    EXPECT_FALSE(cache.Read("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-"));
    ASSERT_TRUE(cache.Write("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-", R"({"releases": []})", &error))
        << error;
    EXPECT_EQ(cache.Read("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-"), R"({"releases": []})");
    EXPECT_FALSE(cache.Read("coverart", "lwHl8fGzJyLXQR33ug60E8jhf4k-")); // per service
    const fs::path file = folder / "metadata" / "musicbrainz-lwHl8fGzJyLXQR33ug60E8jhf4k-.json";
    ASSERT_TRUE(fs::exists(file));
    // One entry only: no temporary file stays beside the answer.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "metadata"), fs::directory_iterator()), 1);
    // Its age is the file's: six days is young enough, eight are not.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    EXPECT_TRUE(cache.Read("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-"));
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    EXPECT_FALSE(cache.Read("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-"));
    // A newer answer replaces it.
    ASSERT_TRUE(cache.Write("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-", "{}", &error)) << error;
    // The entry was eight days old a moment ago; rewriting renews its time, so it reads again.
    EXPECT_EQ(cache.Read("musicbrainz", "lwHl8fGzJyLXQR33ug60E8jhf4k-"), "{}");
}

TEST_F(MetadataCacheTest, KeysThatCannotNameAFileAreRefused) {
    const MetadataCache cache(folder);
    for (const char* key : {"", "../../etc/passwd", "a/b", ".hidden", "with space"}) {
        SCOPED_TRACE(key);
        std::string error;
        EXPECT_FALSE(cache.Write("musicbrainz", key, "{}", &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(cache.Read("musicbrainz", key));
    }
    EXPECT_FALSE(fs::exists(folder / "etc"));
}

TEST_F(MetadataCacheTest, ASymlinkIsNoAnswer) {
    const MetadataCache cache(folder);
    fs::create_directories(folder / "metadata");
    // The target holds text that Read returns from a plain file, and the key is well formed, so
    // the link alone makes this a miss.
    std::ofstream(folder / "elsewhere") << "{}";
    fs::create_symlink(folder / "elsewhere", folder / "metadata" / "musicbrainz-x.json");
    EXPECT_FALSE(cache.Read("musicbrainz", "x"));
}

} // namespace
} // namespace kv::tools::rip
