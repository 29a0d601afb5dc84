// The rip command: plans every file name before a sector is read, rips
// each track through its part file (track_writer.h), reports what each track
// lost (loss_report.h) and sums it up.
#pragma once
#include "tools/vantaro/host/options.h"

namespace kv::tools {

int Rip(Options options);

} // namespace kv::tools
