// What a real device's failures mean to the user: why /dev/srN cannot be
// opened, and whether a drive that failed a track still answers at all,
// each in words that say what to do.
#pragma once
#include <string>
#include <vector>

namespace kv::tools {

// The reason opening the device fails (permissions with its group, no
// disc, busy, gone, an I/O error), or empty when it opens.
std::string DiagnoseOpen(const std::string& device);

// DiagnoseOpen of each real device of the scan that cannot be opened.
std::vector<std::string> UnopenableDevices();

// Why the drive at the letter cannot be used before a command is sent:
// DiagnoseOpen of its device; with no letter (the drive list holds a drive
// the component could not open), of every device of the scan. Empty when
// nothing is wrong with opening.
std::string OpenProblemOfDrive(char letter);

// The message for an open(2) errno of the device; group is the device's
// group name and mode its permission bits, as stat(2) gives them.
std::string OpenErrorMessage(const std::string& device, int error, const std::string& group, unsigned mode);

// Whether the real drive at the letter still answers a command: empty when
// it does (or the letter is a virtual drive), else what became of it (gone,
// an I/O error, a time-out of the host, a sense key no reader expects) and
// what to do.
std::string UnreachableDrive(char letter);

} // namespace kv::tools
