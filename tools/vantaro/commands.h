// The vantaro commands. Each returns the program's exit status.
#pragma once
#include "tools/vantaro/options.h"

namespace kv::tools {

int RunCommand(const Options& options);

// Set from the SIGINT and SIGTERM handler; the rip cancels at the next
// GrabBlock or GrabRetry.
void RequestCancel();

} // namespace kv::tools
