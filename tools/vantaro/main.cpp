// vantaro: rips audio CDs through the KestVantaro2 component.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/vantaro/commands.h"
#include "tools/vantaro/options.h"

namespace {

extern "C" void OnInterrupt(int) {
    kv::tools::RequestCancel();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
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
