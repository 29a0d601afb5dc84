/*
 * Offers Python one track list from two sources, a drive or bytes already in hand. Both paths pass
 * through TracksOfToc's checks. An empty result is an error on either, so the caller gets at least
 * one track or an exception.
 */
#include "toc_functions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "interpreter_lock.h"
#include "toc_read.h"

namespace py = pybind11;
using namespace kv::automation;

namespace kv::python {
namespace {

py::list TocList(const std::vector<TocTrack>& tracks) {
    py::list list;
    for (const TocTrack& track : tracks)
        list.append(py::make_tuple(track.number, track.start, track.length, track.data));
    return list;
}

char DriveLetterOf(const py::str& text) {
    // "D", "D:" or "D:\\", as driveLetter gives it.
    const std::string letter = text;
    const bool isLetter =
        !letter.empty() && ((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z'));
    // Skipping a character only when there is one keeps substr from throwing on an empty string.
    const std::string_view rest = std::string_view(letter).substr(isLetter ? 1 : 0);
    if (!isLetter || !(rest.empty() || rest == ":" || rest == ":\\"))
        throw py::value_error("read_toc: argument 'letter' must be a drive letter like 'D:', not " +
                              std::string(py::repr(text)));
    // Clearing bit 0x20 makes an ASCII letter upper case: 'd' (0x64) becomes 'D' (0x44).
    return static_cast<char>(letter[0] & ~0x20);
}

py::list ReadToc(const py::str& letter) {
    const char drive = DriveLetterOf(letter);
    std::string error;
    bool damaged = false;
    std::vector<TocTrack> tracks;
    {
        // Only C++ values are touched while this lives; its scope ends before any exception or
        // list is made.
        const WithoutInterpreter unlocked;
        tracks = ReadTocTracks(drive, error, damaged);
    }
    // A damaged table also leaves tracks empty, so this test must come first to give ValueError.
    if (damaged)
        throw py::value_error("read_toc: " + error);
    if (tracks.empty())
        RaiseModuleError(E_FAIL, "read_toc: " + error);
    return TocList(tracks);
}

py::list ParseToc(const py::bytes& answer) {
    const std::string_view bytes = answer;
    device::TocRecord record{};
    // A short answer leaves the rest of the record zero and a long one is cut; TracksOfToc still
    // gets the true size.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    std::string error;
    const auto tracks = TracksOfToc(record, bytes.size(), error);
    if (tracks.empty())
        throw py::value_error("parse_toc: the table of contents is damaged: " + error);
    return TocList(tracks);
}

} // namespace

void DefineTocFunctions(py::module_& m) {
    m.def("read_toc", &ReadToc, py::arg("letter"),
          "Every track of the disc in the drive at letter, data tracks too, from the drive's own READ TOC: "
          "[(number, start, length, data)], start and length in sectors");
    m.def("parse_toc", &ParseToc, py::arg("answer"),
          "The tracks of a READ TOC answer (format 0, LBA) as read_toc lists them");
}

} // namespace kv::python
