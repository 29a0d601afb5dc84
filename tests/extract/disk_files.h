// Plain files in a folder, for tests of the file writers on their own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kv::extract::testing {

// Backs the platform's file interfaces with stdio files in a temporary folder of their own.
// DiskFiles creates the folder, opens files in it by relative name and lets a test read them back,
// while each DiskFile it hands out owns one stream. Both share the failWrites flag, which lets a
// test make writes fail at a chosen moment.
class DiskFile : public platform::File {
public:
    explicit DiskFile(std::FILE* file) : file_(file) {}
    ~DiskFile() override { std::fclose(file_); }
    bool Write(std::span<const std::uint8_t> bytes) override {
        return failWrites_ == nullptr || !*failWrites_
                   ? std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()
                   : false;
    }
    bool Flush() override { return std::fflush(file_) == 0; }
    bool Seek(std::uint64_t offset) override {
        return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
    }
    // Measures by moving to the end, then restores the position so that the next Write continues
    // where it was.
    std::uint64_t Size() override {
        const long at = std::ftell(file_);
        std::fseek(file_, 0, SEEK_END);
        const long size = std::ftell(file_);
        std::fseek(file_, at, SEEK_SET);
        return static_cast<std::uint64_t>(size);
    }
    // Points at the flag in DiskFiles, so setting it also affects files already open; DiskFiles
    // must therefore outlive any writing. Null means writes are never made to fail.
    const bool* failWrites_ = nullptr;

private:
    std::FILE* file_;
};

class DiskFiles : public platform::Files {
public:
    DiskFiles() {
        // The object's address keeps two instances alive in one process in separate folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kv_extract_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder_);
    }
    ~DiskFiles() override { std::filesystem::remove_all(folder_); }
    std::unique_ptr<platform::File> Create(std::string_view path, platform::FileShare) override {
        // Mode "w+b" empties an existing file of that name; the share mode is ignored.
        std::FILE* file = std::fopen((folder_ / std::string(path)).c_str(), "w+b");
        if (file == nullptr) {
            return nullptr;
        }
        auto result = std::make_unique<DiskFile>(file);
        result->failWrites_ = &failWrites;
        return result;
    }
    bool Exists(std::string_view path) override {
        return std::filesystem::exists(folder_ / std::string(path));
    }
    std::filesystem::path Path(std::string_view name) const { return folder_ / std::string(name); }
    // Reads through a second stream, so bytes still buffered in an open DiskFile may be absent
    // until Flush or close. A missing file gives an empty vector.
    std::vector<std::uint8_t> Read(std::string_view name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool failWrites = false;

private:
    std::filesystem::path folder_;
};

} // namespace kv::extract::testing
