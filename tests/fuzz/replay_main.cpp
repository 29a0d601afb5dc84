// Runs every file of one fuzz target's corpus through the target, one test
// per file: a crash, a sanitizer report or a broken invariant (a trap in the
// target) fails that file's test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Suite names carry the target's name: test names stay unique across the
// replays of all targets.
#define KV_CAT_(a, b) a##b
#define KV_CAT(a, b) KV_CAT_(a, b)
#define KV_REPLAY KV_CAT(Replay_, KV_FUZZ_NAME)
#define KV_FILES KV_CAT(Files_, KV_FUZZ_NAME)
#define KV_TEST_P(suite, name) TEST_P(suite, name)
#define KV_TEST(suite, name) TEST(suite, name)
#define KV_INSTANTIATE(prefix, suite, values, names) INSTANTIATE_TEST_SUITE_P(prefix, suite, values, names)

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(KV_FUZZ_CORPUS, error)) {
        if (item.is_regular_file()) {
            files.push_back(item.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class KV_REPLAY : public ::testing::TestWithParam<std::filesystem::path> {};

KV_TEST_P(KV_REPLAY, RunsCleanly) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
}

std::string TestName(const ::testing::TestParamInfo<std::filesystem::path>& info) {
    std::string name = info.param.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name + "_" + std::to_string(info.index);
}

KV_INSTANTIATE(Corpus, KV_REPLAY, ::testing::ValuesIn(CorpusFiles()), TestName);

// A corpus that went missing would otherwise replay nothing and pass.
KV_TEST(KV_FILES, CorpusIsPresent) {
    EXPECT_FALSE(CorpusFiles().empty()) << KV_FUZZ_CORPUS;
}

} // namespace
