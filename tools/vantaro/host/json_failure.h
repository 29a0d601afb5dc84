// --json when a command fails before its document: a document with the
// error is printed instead, so that a script reading stdout learns why
// rather than finding it empty.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::tools {

// Prints a --json document (stamped with its schema version) on stdout and
// notes that this run printed one.
void PrintDocument(const nlohmann::json& document);

// From here on stderr's lines pass through unchanged while the last one
// that begins "vantaro: " is kept as the run's error.
void WatchErrorLines();

// {"schema", "command", "exitStatus", "error"} on stdout when status is a
// failure and no document was printed; the error is the last "vantaro: "
// line of stderr, else what the exit status means.
void PrintFailureDocument(std::string_view command, int status);

} // namespace kv::tools
