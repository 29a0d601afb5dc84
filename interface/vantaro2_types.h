// The enumerations of the KESTVANTARO2Lib type library, as hosts and the
// component see them. All travel as 32-bit integers.
#pragma once
#include <cstdint>

namespace kv::component {

// Numbering starts at 1, so a zeroed or unset origin matches none of the three.
enum FileSeekConstants : std::int32_t { CURRENT_POS = 1, END_POS = 2, BEGIN_POS = 3 };

// These numbers don't line up with metadata::CddbSource: 1 is the server in both, but 0 is ALL
// here and LocalStore there, so map values by case, not by cast.
enum CDDBSource : std::int32_t { ALL = 0, ONLINEDATABASE = 1, CDPLAYERINI = 2 };

enum ReadTypeConstants : std::int32_t {
    CDRT_ANY = 0,
    CDRT_ATAPI1 = 1,
    CDRT_ATAPI2 = 2,
    CDRT_READ6 = 3,
    CDRT_READ10 = 4,
    CDRT_READ_D8 = 5,
    CDRT_READ_D4 = 6,
    CDRT_READ_D4_1 = 7,
    CDRT_READ10_2 = 8,
};

enum CDDiskType : std::int32_t {
    UNRECOGNIZED = 0,
    REDBOOK = 1,
    YELLOWBOOK = 2,
    ORANGEBOOK = 3,
    GREENBOOK = 4,
    BLUEBOOK = 5,
};

enum GrabModePreset : std::int32_t { PLAY = 0, BURST = 1, SYNCH = 2, SECURE = 3, PARANOID = 4 };

enum GrabActionOnError : std::int32_t { STOPGRAB = 0, SILENCE = 1, CUT = 2, CORRECT = 3 };

// Every failure is negative and NOERRORS is 0. The enumerators are unscoped, so short names such
// as BUSY or MEMORY occupy kv::component itself and can't be declared again there.
enum ErrorConstants : std::int32_t {
    NOERRORS = 0,
    BUSY = -10,
    MEMORY = -11,
    FORMATFILE = -12,
    FORMATNOTSUPPORT = -13,
    OUTDRIVER = -14,
    INPDRIVER = -15,
    MIXERDRIVER = -16,
    ACMDRIVER = -17,
    FILEACCESS = -18,
    INVALIDOPERATION = -19,
    INVALIDPARAM = -20,
    ASPIDRIVER = -21,
    CONTROLNOTINSTALLED = -22,
    INDEXOUTOFRANGE = -23,
    STREAM = -24,
    UNEXPECTED = -40,
};

enum CDDBQueryStatus : std::int32_t { QUERY = 0, PROCESSANSWER = 1 };

} // namespace kv::component
