// One log file per run of the program.
//
// The component writes its trace to "vantaro.log" in the current directory,
// and holds that file exclusively while its object lives: a second program
// sharing the folder found it taken, and with no log open the component
// pauses for every line it would have written. So each run points the
// component's log at a file of its own in the state folder,
// vantaro-<UTC time>-<pid>.log, and keeps the newest kKeptRunLogs of them.
// The component itself, for every other host, keeps its "vantaro.log".
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

inline constexpr std::size_t kKeptRunLogs = 20;
inline constexpr std::string_view kRunLogPattern = "vantaro-<time>-<pid>.log";

// "vantaro-20261225T225512Z-4242.log" for that time (seconds since the
// epoch, UTC) and process.
std::string RunLogName(long long unixSeconds, long pid);
// Whether name is one of those.
bool IsRunLogName(std::string_view name);
// Of the names in a folder, the run logs to remove so that, with one more
// log started, keep remain: the oldest (names sort by time).
std::vector<std::string> RunLogsToRemove(std::vector<std::string> names, std::size_t keep);

// Removes old run logs from stateDirectory (never one that a running program
// still holds), and has the component's "vantaro.log" created as this run's
// log there. Answers the path of this run's log.
std::string StartRunLog(const std::string& stateDirectory);

} // namespace kv::tools
