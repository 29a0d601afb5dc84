// Output file names for ripped tracks.
#pragma once
#include <string>
#include <string_view>

namespace kv::tools {

// A title made safe as one path component (UTF-8 in, UTF-8 out): path
// separators and control characters become '_', leading dots and blanks and
// trailing blanks and dots are dropped, and the result is cut to a length
// that leaves room for the number prefix and the extension. Empty when
// nothing printable is left.
std::string SafeFileComponent(std::string_view title);

// Text from outside (a server, a disc, a drive) made fit for a terminal:
// control characters (C0, DEL, C1) shown as \xNN, invalid UTF-8 bytes too,
// so no escape sequence reaches the terminal.
std::string VisibleText(std::string_view text);

// "NN - Title" when the title is usable, else "trackNN".
std::string TrackFileBase(int trackNumber, std::string_view title);

} // namespace kv::tools
