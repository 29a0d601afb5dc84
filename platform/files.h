// Files: exclusive-share creation (the log, output files), write, flush, seek.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kv::platform {

class File {
public:
    virtual ~File() = default; // closes
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool Flush() = 0;
    virtual bool Seek(std::uint64_t offset) = 0;
    virtual std::uint64_t Size() = 0;
};

enum class FileShare : std::uint8_t { Exclusive, Read };

class Files {
public:
    virtual ~Files() = default;
    // Creates or truncates path (relative paths: the current directory). With
    // Exclusive sharing a second open of the same file while open fails.
    virtual std::unique_ptr<File> Create(std::string_view path, FileShare share) = 0;
    virtual bool Exists(std::string_view path) = 0;
};

} // namespace kv::platform
