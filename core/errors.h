// The error table: each ErrorConstants code with the HRESULT a failing member
// returns and the description its error info carries.
#pragma once
#include <cstdint>
#include <string_view>

namespace kv::component {

struct ErrorEntry {
    std::uint32_t hresult;
    std::u16string_view description; // empty for NOERRORS
};

// Any nonzero code outside BUSY..STREAM maps to the UNEXPECTED entry.
const ErrorEntry& LookupError(std::int32_t code);

} // namespace kv::component
