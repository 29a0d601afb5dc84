// `vantaro analyze`: what the drive does that a secure rip must know, found
// with the program's own reads (drive_reader.h) and kept in the per-drive
// settings: whether it caches audio and whether PARANOID's flush defeats
// the cache, whether it reads into the lead-in and the lead-out, and
// whether it returns C2 error pointers worth having.
#pragma once
#include "tools/vantaro/host/options.h"

namespace kv::tools {

int Analyze(const Options& options);

} // namespace kv::tools
