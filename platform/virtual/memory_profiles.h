// Profile files kept in memory: the reads, edits and refusals of IniProfiles
// without a disk, for the fuzz targets and tests that exercise what goes into
// the files rather than the files themselves.
#pragma once
#include <map>
#include <string>

#include "platform/linux/profiles.h"

namespace kv::platform {

class MemoryProfiles : public IniProfiles {
public:
    MemoryProfiles() : IniProfiles("/memory") {}
    // The whole text of a file (a bare name lives in the Windows directory).
    void Put(std::string_view file, std::string text) {
        texts_[PathOf(file)] = std::move(text);
        ++version_;
    }
    std::string Text(std::string_view file) const {
        const auto it = texts_.find(PathOf(file));
        return it == texts_.end() ? std::string() : it->second;
    }
    void Clear() {
        texts_.clear();
        ++version_;
    }

protected:
    ReadOutcome Load(const std::filesystem::path& path, std::string& text) override {
        const auto it = texts_.find(path);
        if (it == texts_.end()) {
            return ReadOutcome::Missing;
        }
        text = it->second;
        return ReadOutcome::Ok;
    }
    bool Update(const std::filesystem::path& path,
                const std::function<std::string(std::string_view)>& edit) override {
        std::string& text = texts_[path];
        text = edit(text);
        ++version_;
        return true;
    }
    // Every change is a new version, so the parsed copy is never stale.
    CacheStamp CacheStampOf(const std::filesystem::path& path) override {
        CacheStamp stamp;
        stamp.exists = texts_.count(path) != 0;
        stamp.seconds = version_;
        return stamp;
    }

private:
    std::map<std::filesystem::path, std::string> texts_;
    std::int64_t version_ = 0;
};

} // namespace kv::platform
