// The component's raw grab of a track, received in memory: a platform file
// whose bytes go straight on to the program's pipeline, never to a disk.
// The raw grab only appends (writes in order, a flush at the end); a seek
// back would rewrite bytes already passed on, which a stream cannot take
// back, so it is refused and every later write fails: the component then
// ends the grab with its file error, and the rip reports it.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/files.h"

namespace kv::tools::rip {

class GrabStream final : public platform::File {
public:
    // Takes each block the component writes; false stops the grab (the
    // output behind it cannot be written).
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;
    // failure: where the stream says why it refused a seek (it outlives the
    // stream, which the component destroys when the grab ends). A sink that
    // refuses fails the stream too, its owner knowing why.
    GrabStream(Sink sink, std::string& failure) : sink_(std::move(sink)), failure_(failure) {
        failure_.clear();
    }

    bool Write(std::span<const std::uint8_t> bytes) override;
    bool Flush() override { return !failed_; }
    // Only to where the stream stands (a no-op).
    bool Seek(std::uint64_t offset) override;
    std::uint64_t Size() override { return size_; }

private:
    Sink sink_;
    std::uint64_t size_ = 0;
    bool failed_ = false;
    std::string& failure_;
};

} // namespace kv::tools::rip
