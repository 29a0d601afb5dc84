// How much the file system writes for an Extended log, against the log's own
// size. Lines go through the component's diagnostic log at a rip's pace
// (a 5-minute PARANOID rip logs about 4.5 MB: 15 KB a second), and the
// process's write_bytes (/proc/self/io: the bytes it dirtied for the
// storage, counted again each time a page is dirtied after write-back)
// are compared with the log's size. For contrast, the same lines written
// with a write-back request after each one, as the log once did.
//
//   kv_bench_log [seconds] [folder]
//
// seconds: how long each run writes (default 10); folder: where the logs
// go (default the current directory; it must be on a disk, not tmpfs).
// Exit status 1 when the component's log makes more than twice its size.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/component_state.h"
#include "core/diagnostic_log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBytesPerSecond = 15000;
constexpr std::string_view kLine = "Read sector"; // + " <number>" + CR LF: about 20 bytes

long long WriteBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") {
            return value;
        }
    }
    return -1;
}

// Calls line(n) at the pace of kBytesPerSecond for seconds; returns the bytes.
template <typename Line> std::size_t Paced(double seconds, Line line) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::size_t bytes = 0;
    for (std::int32_t n = 0; Clock::now() < end; ++n) {
        bytes += line(n);
        const auto due = start + std::chrono::duration<double>(static_cast<double>(bytes) / kBytesPerSecond);
        std::this_thread::sleep_until(due);
    }
    return bytes;
}

double PerLineWriteBack(double seconds) {
    const int fd = ::open("per-line.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const long long before = WriteBytes();
    const std::size_t bytes = Paced(seconds, [&](std::int32_t n) {
        const std::string line = std::string(kLine) + " " + std::to_string(n) + "\r\n";
        (void)!::write(fd, line.data(), line.size());
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return line.size();
    });
    ::fsync(fd);
    ::close(fd);
    return static_cast<double>(WriteBytes() - before) / static_cast<double>(bytes);
}

double ComponentLog(double seconds) {
    kv::component::ComponentState state;
    state.logLevel = kv::component::kLogExtended;
    kv::component::DiagnosticLog log(state);
    const long long before = WriteBytes();
    log.OpenLog();
    if (!log.HasFile()) {
        std::fprintf(stderr, "cannot create vantaro.log\n");
        std::exit(2);
    }
    const std::size_t bytes = Paced(seconds, [&](std::int32_t n) {
        log.LogTextNumber(kLine, n);
        return kLine.size() + 1 + std::to_string(n).size() + 2;
    });
    log.CloseLog();
    const int fd = ::open("vantaro.log", O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    return static_cast<double>(WriteBytes() - before) / static_cast<double>(bytes);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    if (argc > 2 && ::chdir(argv[2]) != 0) {
        std::perror(argv[2]);
        return 2;
    }
    if (WriteBytes() < 0) {
        std::fprintf(stderr, "no write_bytes in /proc/self/io\n");
        return 2;
    }
    const double before = PerLineWriteBack(seconds);
    const double now = ComponentLog(seconds);
    std::printf("written to the file system per byte logged, %.0f s at %.0f KB/s:\n", seconds,
                kBytesPerSecond / 1000);
    std::printf("  write-back per line      x%.1f\n", before);
    std::printf("  the component's log      x%.1f\n", now);
    std::filesystem::remove("per-line.log");
    std::filesystem::remove("vantaro.log");
    return now <= 2.0 ? 0 : 1;
}
