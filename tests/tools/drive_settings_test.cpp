// The per-drive settings file: its form read back as written, every damaged
// form refused with a reason (never half taken), and the update that never
// replaces a file it could not read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tools/vantaro/ripping/drive_settings.h"

namespace kv::tools::rip {
namespace {
namespace fs = std::filesystem;

// The values differ between neighbouring fields, cache from flush and lead-in from lead-out, so
// two fields swapped on the way to the file or back would show.
DriveFeatures SomeFeatures() {
    return {Finding::Yes, Finding::No,         Finding::Yes,
            Finding::No,  C2Finding::Untested, "2027-01-03 04:10:00 UTC"};
}

// Gives each test a settings path of its own that does not exist yet. The file lies two
// directories down, so a test that updates it without calling Write first also proves that the
// missing directories are made.
class DriveSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv-drive-settings-" + std::to_string(::getpid()));
        // Process ids are used again, so a directory left by a run that broke off could otherwise
        // pass for this test's own.
        fs::remove_all(dir_);
        file_ = dir_ / "kestvantaro" / "drives.json";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& text) {
        fs::create_directories(file_.parent_path());
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // bytes are in the file before the code under test opens it.
        std::ofstream(file_, std::ios::binary) << text;
    }
    std::string Read() const {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
    fs::path file_;
};

// Only the ends of each part are trimmed, tabs included; the three spaces inside the product stay,
// as they are part of the name. Text() joins the parts with one space and leaves out empty ones,
// so a lone product gives "DVD" with no space around it.
TEST(DriveKeys, TrimmedAndNamed) {
    const DriveKey key = KeyOf(" PLEXTOR ", "CD-R   PX-W4012A", "1.07  ");
    EXPECT_EQ(key, (DriveKey{"PLEXTOR", "CD-R   PX-W4012A", "1.07"}));
    EXPECT_EQ(key.Text(), "PLEXTOR CD-R   PX-W4012A 1.07");
    EXPECT_TRUE(KeyOf("  ", "", "\t").Empty());
    EXPECT_EQ(KeyOf("", "DVD", "").Text(), "DVD");
}

// Entry finds the drive's entry or adds one, so the third call changes the first drive's offset
// from 6 to -472 and the list stays at two, in the order of adding.
TEST(DriveSettingsText, ReadsBackAsWritten) {
    DriveSettings settings;
    settings.Entry(KeyOf("HL-DT-ST", "DVDRAM GH24NSD1", "LG00")).readOffset = 6;
    settings.Entry(KeyOf("PLEXTOR", "PX-716A", "1.11")).features = SomeFeatures();
    settings.Entry(KeyOf("HL-DT-ST", "DVDRAM GH24NSD1", "LG00")).readOffset = -472; // the same entry again
    std::string problem;
    const auto back = ParseDriveSettings(DriveSettingsText(settings), problem);
    ASSERT_TRUE(back) << problem;
    ASSERT_EQ(back->drives.size(), 2u);
    EXPECT_EQ(back->drives[0].readOffset, -472);
    // A value that was never set comes back as absent, not as 0 or as unknown findings.
    EXPECT_FALSE(back->drives[0].features);
    EXPECT_FALSE(back->drives[1].readOffset);
    EXPECT_EQ(back->drives[1].features, SomeFeatures());
    EXPECT_NE(back->Find(KeyOf("PLEXTOR", "PX-716A", "1.11")), nullptr);
    // The revision is part of the key: another firmware of the same model is another drive.
    EXPECT_EQ(back->Find(KeyOf("PLEXTOR", "PX-716A", "1.10")), nullptr);
}

TEST(DriveSettingsText, DamagedFormsAreRefusedWithAReason) {
    // The three key fields without their braces, so a row can add one more field to a drive that
    // is otherwise whole.
    const std::string drive = R"("vendor": "A", "product": "B", "revision": "C")";
    const struct {
        const char* what;
        std::string text;
        const char* problem;
    } cases[] = {
        {"empty", "", "not JSON"},
        {"cut short", R"({"schema": 1, "drives": [{)" + drive, "not JSON"},
        {"a list at the top", "[]", "not a drive settings file of schema 1"},
        {"no schema", R"({"drives": []})", "not a drive settings file of schema 1"},
        {"schema 2", R"({"schema": 2, "drives": []})", "not a drive settings file of schema 1"},
        {"drives not a list", R"({"schema": 1, "drives": {}})", "not a drive settings file of schema 1"},
        {"a drive without its revision", R"({"schema": 1, "drives": [{"vendor": "A", "product": "B"}]})",
         "a drive without its vendor, product and revision texts"},
        {"a vendor that is a number",
         R"({"schema": 1, "drives": [{"vendor": 1, "product": "B", "revision": "C"}]})",
         "a drive without its vendor, product and revision texts"},
        {"a text of 65 characters",
         R"({"schema": 1, "drives": [{"vendor": ")" + std::string(65, 'x') +
             R"(", "product": "B", "revision": "C"}]})",
         "a drive without its vendor, product and revision texts"},
        {"an offset of 5001", R"({"schema": 1, "drives": [{)" + drive + R"(, "readOffset": 5001}]})",
         "a read offset that is no whole number within +-5000"},
        {"an offset of 6.5", R"({"schema": 1, "drives": [{)" + drive + R"(, "readOffset": 6.5}]})",
         "a read offset that is no whole number within +-5000"},
        {"an offset as text", R"({"schema": 1, "drives": [{)" + drive + R"(, "readOffset": "6"}]})",
         "a read offset that is no whole number within +-5000"},
        {"features of another form",
         R"({"schema": 1, "drives": [{)" + drive + R"(, "features": {"cache": "maybe"}}]})",
         "drive features not of the form this program writes"},
        {"one drive twice", R"({"schema": 1, "drives": [{)" + drive + "}, {" + drive + "}]}",
         "the drive A B C twice"},
        {"nested too deep", std::string(50, '[') + std::string(50, ']'), "not JSON"},
    };
    // The exact reason is compared, which shows that a row was refused for its own fault and not
    // for an earlier one. The rows with 65 characters and with 5001 stand one past what is
    // accepted.
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseDriveSettings(c.text, problem)) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

// A file that is not there is the normal first state: no problem, no drives. Each update reads
// what is stored, lets the callback change it and writes it back, so two updates of the same drive
// add up in one entry.
TEST_F(DriveSettingsFile, MissingIsEmptyAndUpdateMakesIt) {
    const LoadedSettings missing = LoadDriveSettings(file_);
    EXPECT_TRUE(missing.problem.empty());
    EXPECT_TRUE(missing.settings.drives.empty());
    std::string error;
    ASSERT_TRUE(UpdateDriveSettings(
        file_, [](DriveSettings& s) { s.Entry(KeyOf("A", "B", "C")).readOffset = 30; }, error))
        << error;
    ASSERT_TRUE(UpdateDriveSettings(
        file_, [](DriveSettings& s) { s.Entry(KeyOf("A", "B", "C")).features = SomeFeatures(); }, error))
        << error;
    const LoadedSettings loaded = LoadDriveSettings(file_);
    ASSERT_EQ(loaded.settings.drives.size(), 1u) << loaded.problem;
    EXPECT_EQ(loaded.settings.drives[0].readOffset, 30); // the second update kept the first's offset
    EXPECT_EQ(loaded.settings.drives[0].features, SomeFeatures());
}

// Loading carries on with empty settings, while an update must fail: writing those empty settings
// back would wipe out whatever could still be saved by hand. The two messages end differently for
// that reason, "ignored" and "left as they are".
TEST_F(DriveSettingsFile, ADamagedFileIsReportedAndNeverReplaced) {
    const std::string damaged = R"({"schema": 1, "drives": [)";
    Write(damaged);
    const LoadedSettings loaded = LoadDriveSettings(file_);
    EXPECT_EQ(loaded.problem, "drive settings " + file_.string() + " are damaged (not JSON); ignored");
    EXPECT_TRUE(loaded.settings.drives.empty());
    std::string error;
    bool changed = false;
    EXPECT_FALSE(UpdateDriveSettings(
        file_, [&](DriveSettings&) { changed = true; }, error));
    EXPECT_EQ(error, "drive settings " + file_.string() + " are damaged (not JSON); left as they are");
    // The callback is not run either, so a caller does not take its change for stored.
    EXPECT_FALSE(changed);
    EXPECT_EQ(Read(), damaged);
}

TEST_F(DriveSettingsFile, ALargeFileIsRefusedUnread) {
    // One byte over the limit, and all spaces: had the text been parsed, the problem would be "not
    // JSON", so the words about the size show that the limit is checked first.
    Write(std::string(kMaxDriveSettingsBytes + 1, ' '));
    EXPECT_EQ(LoadDriveSettings(file_).problem,
              "drive settings " + file_.string() + " are larger than 1 MiB; ignored");
}

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedVariable {
public:
    // The name is kept as a pointer and must outlive the object, as the string literals here do.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The old value is copied, since setenv may overwrite or release the memory that
            // getenv's pointer refers to.
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    // A variable that was not set before is removed again, not left empty: set to nothing and not
    // set are different states.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would put the old value back twice, the first time while the original is still in
    // use.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DriveSettingsPlace, FollowsTheXdgRules) {
    // Set for the whole test, so the fallback path does not depend on the account that runs it.
    const ScopedVariable home("HOME", "/home/u");
    {
        // The inner scope ends before the next value is set, so each object restores what it
        // found, in reverse order.
        const ScopedVariable config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(DriveSettingsPath(), fs::path("/cfg/kestvantaro/drives.json"));
    }
    // Not absolute: ignored, as the rules say.
    const ScopedVariable config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(DriveSettingsPath(), fs::path("/home/u/.config/kestvantaro/drives.json"));
}

} // namespace
} // namespace kv::tools::rip
