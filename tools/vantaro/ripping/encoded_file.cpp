/*
 * Wraps a stdio FILE and keeps its first I/O error: once a write, seek, flush or close fails,
 * Failed records errno and later writes are refused. Close gives the verdict on the whole run, so
 * a caller has to check it even when each Write succeeded.
 */
#include "tools/vantaro/ripping/encoded_file.h"

#include <cerrno>
#include <cstring>

namespace kv::tools::rip {

bool EncodedFile::Create(const std::filesystem::path& path, std::string* error) {
    errno = 0;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        // Copied at once, since building the message can overwrite errno.
        const int reason = errno;
        if (error != nullptr) {
            *error = "cannot create " + path.string() + ": " +
                     (reason != 0 ? std::strerror(reason) : "the file cannot be created");
        }
        return false;
    }
    return true;
}

void EncodedFile::Failed(int error) {
    if (!failed_) {
        failed_ = true;
        // EIO stands in when errno was left at 0, so reason() still has words to give.
        firstError_ = error != 0 ? error : EIO;
    }
}

bool EncodedFile::Write(std::span<const std::uint8_t> bytes) {
    if (!file_ || failed_) {
        return false;
    }
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
        Failed(errno);
        return false;
    }
    return true;
}

bool EncodedFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!file_ || failed_) {
        return false;
    }
    errno = 0;
    if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        Failed(errno);
        return false;
    }
    // The position stays after these bytes, so a later Write continues from here and not from the
    // old end.
    return Write(bytes);
}

bool EncodedFile::Close() {
    if (!file_) {
        return !failed_;
    }
    // The buffered bytes reach the disk at the flush and the close: a full
    // disk often shows only there.
    errno = 0;
    if (std::fflush(file_.get()) != 0) {
        Failed(errno);
    }
    errno = 0;
    // release() gives up ownership first, so Closer cannot close the same FILE again.
    if (std::fclose(file_.release()) != 0) {
        Failed(errno);
    }
    return !failed_;
}

std::string EncodedFile::reason() const {
    return failed_ ? std::strerror(firstError_) : "";
}

} // namespace kv::tools::rip
