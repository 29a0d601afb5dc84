// `vantaro verify-log FILE`: a rip log against the checksum on its last
// line. Exit 0 when it matches, 1 when it does not, carries none, or the
// file cannot be read.
#pragma once
#include <string>

namespace kv::tools {

int VerifyLogFile(const std::string& path);

} // namespace kv::tools
