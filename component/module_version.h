// The module's version record: what a version query of the file reports. The
// module carries it in its ".kv_version" section as NUL-separated
// name=value texts, where tools read it without loading the module.
#pragma once
#include <string_view>

namespace kv::component {

inline constexpr std::string_view kFileVersion = "2.2.4.0";
inline constexpr std::string_view kProductVersion = "2.2.4.0";
inline constexpr std::string_view kFileDescription = "KestVantaro2 ActiveX DLL";
inline constexpr std::string_view kOriginalFileName = "KestVantaro2.DLL";

} // namespace kv::component
