/*
 * Maps an error code to its HRESULT and description by table position, with separate entries for
 * success and for codes the table doesn't cover.
 */
#include "core/errors.h"

#include <array>

#include "interface/vantaro2_types.h"

namespace kv::component {
namespace {

constexpr ErrorEntry kNoError{0, u""};
constexpr ErrorEntry kUnexpected{0x80040300u, u"Unexpected error."};

// Indexed by -10 - code, for BUSY (-10) down to STREAM (-24).
constexpr std::array<ErrorEntry, 15> kTable{{
    {0x80040301u, u"Busy error."},
    {0x80040302u, u"Exceeded available memory."},
    {0x80040303u, u"FormatFile error."},
    {0x80040304u, u"Format Not Suport."},
    {0x80040305u, u"Output Driver error."},
    {0x80040306u, u"Input Driver error."},
    {0x80040307u, u"Mixer Driver error."},
    {0x80040308u, u"ACM Driver error."},
    {0x80040309u, u"File Access error."},
    {0x8004030Au, u"Invalid operation."},
    {0x8004030Bu, u"Invalid parametr(argument)."},
    {0x8004030Cu, u"Aspi Driver error."},
    {0x8004030Du, u"Control(object) isn't installed."},
    {0x8004030Eu, u"Index out of range."},
    {0x8004030Fu, u"The stream is closed or unavailable."},
}};

} // namespace

// The reference points at constants with static lifetime, so callers may keep it.
const ErrorEntry& LookupError(std::int32_t code) {
    if (code == NOERRORS) {
        return kNoError;
    }
    // The codes are negative, so BUSY is the upper bound and STREAM the lower. Code -12 gives
    // index -10 - (-12) = 2, the 0x80040303 entry.
    if (code <= BUSY && code >= STREAM) {
        return kTable[static_cast<std::size_t>(BUSY - code)];
    }
    return kUnexpected;
}

} // namespace kv::component
