// A command line as one text a user can read and paste back into a shell:
// a word that the shell would split or expand is single-quoted.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools::rip {

std::string ShellWords(const std::vector<std::string_view>& words);

} // namespace kv::tools::rip
