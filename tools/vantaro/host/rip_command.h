// The rip command: plans every file name before a sector is read, rips
// each track through its part file (track_file.h), reports what each track
// lost (loss_account.h) and sums it up.
#pragma once
#include "tools/vantaro/host/options.h"

namespace kv::tools {

int Rip(Options options);

} // namespace kv::tools
