// The file an encoder writes its bytes into, keeping the system's reason
// for the first write, seek or close that failed (encoder libraries only
// learn "failed" from a callback).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kv::tools::rip {

class EncodedFile {
public:
    // False with *error set ("cannot create PATH: reason").
    bool Create(const std::filesystem::path& path, std::string* error);
    bool Write(std::span<const std::uint8_t> bytes);
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Flushes and closes; false when that or an earlier write failed.
    bool Close();
    bool open() const { return file_ != nullptr; }
    // The system's words for the first failure, or "" when none.
    std::string reason() const;

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    void Failed(int error);
    std::unique_ptr<std::FILE, Closer> file_;
    int firstError_ = 0;
    bool failed_ = false;
};

} // namespace kv::tools::rip
