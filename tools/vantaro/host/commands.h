// The vantaro commands. Each returns the program's exit status.
#pragma once
#include "tools/vantaro/host/options.h"

namespace kv::tools {

int RunCommand(const Options& options);

// Set from the handler of the signals that end a run (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE); the rip cancels at the next GrabBlock or GrabRetry, a
// CDDB or AccurateRip exchange at once. The first signal decides the exit
// status. Async-signal-safe.
void RequestCancel(int signal);

} // namespace kv::tools
