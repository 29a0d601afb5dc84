// vantaro: rips audio CDs through the KestVantaro2 component.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/vantaro/commands.h"
#include "tools/vantaro/options.h"

namespace {

// The first Ctrl-C cancels the running grab, which still finishes its file;
// a second one ends the program at once.
extern "C" void OnInterrupt(int) {
    static volatile std::sig_atomic_t interrupted = 0;
    if (interrupted) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupted = 1;
    kv::tools::RequestCancel();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("vantaro %s\n", KV_VERSION);
        return 0;
    }
    auto parsed = kv::tools::ParseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "vantaro: %s\n\n%s", parsed.error.c_str(), kv::tools::UsageText().data());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    return kv::tools::RunCommand(*parsed.options);
}
