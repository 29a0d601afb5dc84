// vantaro: rips audio CDs through the KestVantaro2 component.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/vantaro/host/commands.h"
#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/track_file.h"

namespace {

volatile std::sig_atomic_t keepPartial = 0;

// The first SIGINT, SIGTERM, SIGHUP (terminal closed, ssh dropped) or
// SIGPIPE (the reader of stdout gone) cancels the running grab; the rip then
// removes its hidden files. A second one ends the program at once: only the
// hidden files can be left (removed here unless partial files are kept),
// never a file under a final name.
extern "C" void OnSignal(int signal) {
    static volatile std::sig_atomic_t signalled = 0;
    if (signalled && signal == SIGPIPE) {
        return; // every line to a reader that is gone raises it again: no one asked twice
    }
    if (signalled) {
        for (int slot = 0; slot < kv::tools::kRunningPartSlots; ++slot) {
            const char* part = kv::tools::RunningPartFile(slot);
            if (!keepPartial && part[0] != '\0') {
                ::unlink(part);
            }
        }
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    signalled = 1;
    kv::tools::RequestCancel(signal);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = kv::tools::ParseOptions(args);
    if (!parsed.options) {
        if (!parsed.error.empty()) {
            std::fprintf(stderr, "vantaro: %s\n", parsed.error.c_str());
        } else {
            std::fputs(parsed.output.c_str(), stdout);
        }
        return parsed.exitCode;
    }
    keepPartial = parsed.options->keepPartial ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(signal, &action, nullptr);
    }
    // Past a file-size limit a write fails (EFBIG) and is reported with the
    // file's name, instead of the signal killing the program mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    return kv::tools::RunCommand(*parsed.options);
}
