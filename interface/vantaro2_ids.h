// Identifiers of the KESTVANTARO2Lib type library, its two interfaces and its
// class, and the class's ProgIDs.
#pragma once
#include <string_view>

#include "automation/guid.h"

namespace kv::component {

inline constexpr automation::GUID LIBID_KESTVANTARO2Lib =
    automation::MakeGuid("{DC3E1D0E-BAE3-4C59-925C-822E096A8E21}");
inline constexpr automation::IID IID_IVantaro2 =
    automation::MakeGuid("{55BA0345-03C5-4A13-A2FC-CA2945E8FA76}");
// The published name of the event interface, _IVantaro2Events, makes the double underscore.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
inline constexpr automation::IID DIID__IVantaro2Events =
    automation::MakeGuid("{5F2ED866-E010-4E5E-925A-1733B0D03AAA}");
inline constexpr automation::CLSID CLSID_Vantaro2 =
    automation::MakeGuid("{80A7438A-CC76-4647-8448-E9D7732D2E04}");

inline constexpr std::string_view kProgId = "KestVantaro2.Vantaro2.2";
inline constexpr std::string_view kVersionIndependentProgId = "KestVantaro2.Vantaro2";

inline constexpr unsigned kTypeLibMajor = 2;
inline constexpr unsigned kTypeLibMinor = 0;

} // namespace kv::component
