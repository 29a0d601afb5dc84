// Output files kept in memory, for the fuzz targets that write files without
// fuzzing the file layer: Create truncates, a second Create of a file still
// open is refused (as the exclusive share of the real files), writes past the
// end fill the gap with zeros.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/files.h"

namespace kv::platform {

class MemoryFiles : public Files {
public:
    std::unique_ptr<File> Create(std::string_view path, FileShare) override {
        if (path.empty()) {
            return nullptr;
        }
        Stored& stored = (*files_)[std::string(path)];
        if (stored.open) {
            return nullptr;
        }
        stored = Stored{{}, true};
        return std::make_unique<MemoryFile>(files_, std::string(path));
    }
    bool Exists(std::string_view path) override { return files_->contains(std::string(path)); }
    std::string Contents(std::string_view path) const {
        const auto it = files_->find(std::string(path));
        return it == files_->end() ? std::string() : it->second.bytes;
    }
    void Clear() {
        std::erase_if(*files_, [](const auto& entry) { return !entry.second.open; });
    }

private:
    struct Stored {
        std::string bytes;
        bool open = false;
    };
    using Table = std::map<std::string, Stored>;

    class MemoryFile : public File {
    public:
        MemoryFile(std::shared_ptr<Table> files, std::string path)
            : files_(std::move(files)), path_(std::move(path)) {}
        ~MemoryFile() override { (*files_)[path_].open = false; }
        MemoryFile(const MemoryFile&) = delete;
        MemoryFile& operator=(const MemoryFile&) = delete;
        bool Write(std::span<const std::uint8_t> bytes) override {
            std::string& stored = (*files_)[path_].bytes;
            if (stored.size() < position_ + bytes.size()) {
                stored.resize(position_ + bytes.size());
            }
            if (!bytes.empty()) {
                std::memcpy(stored.data() + position_, bytes.data(), bytes.size());
            }
            position_ += bytes.size();
            return true;
        }
        bool Flush() override { return true; }
        bool Seek(std::uint64_t offset) override {
            position_ = offset;
            return true;
        }
        std::uint64_t Size() override { return (*files_)[path_].bytes.size(); }

    private:
        std::shared_ptr<Table> files_;
        std::string path_;
        std::uint64_t position_ = 0;
    };

    std::shared_ptr<Table> files_ = std::make_shared<Table>();
};

} // namespace kv::platform
