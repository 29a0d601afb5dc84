/*
 * Passes appended bytes to a sink and counts them. The first refusal, by the sink or of a seek,
 * sets failed_ and stops everything after it.
 */
#include "tools/vantaro/ripping/grab_stream.h"

namespace kv::tools::rip {

bool GrabStream::Write(std::span<const std::uint8_t> bytes) {
    if (failed_) {
        return false;
    }
    if (!sink_(bytes)) {
        failed_ = true; // the sink's owner knows why
        return false;
    }
    // Counts accepted bytes only, so Seek compares against what was passed on.
    size_ += bytes.size();
    return true;
}

bool GrabStream::Seek(std::uint64_t offset) {
    if (failed_) {
        return false;
    }
    if (offset != size_) {
        failed_ = true;
        failure_ = "a seek to byte " + std::to_string(offset) + " of " + std::to_string(size_) +
                   " would rewrite audio already passed on";
        return false;
    }
    return true;
}

} // namespace kv::tools::rip
