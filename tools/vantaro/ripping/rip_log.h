// DISC.log: the plain UTF-8 account of a rip that a user can post.
#pragma once
#include <string>

#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

std::string RipLogText(const RipReport& report);

// "MM:SS.FF" of a sector count (75 sectors a second).
std::string Msf(std::int64_t sectors);

} // namespace kv::tools::rip
