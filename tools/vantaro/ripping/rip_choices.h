// The choices of a rip that the ripping library itself acts on: what
// becomes of a block the drive cannot deliver, and the component's grab
// mode presets, each with its one table of names.
#pragma once
#include <array>

#include "tools/vantaro/ripping/choices.h"

namespace kv::tools {

enum class ErrorAction { Stop, Silence, Cut };

inline constexpr std::array<Choice<ErrorAction>, 3> kErrorActions{{
    {"stop", ErrorAction::Stop},
    {"silence", ErrorAction::Silence},
    {"cut", ErrorAction::Cut},
}};

enum class Preset { Play, Burst, Synch, Secure, Paranoid };

inline constexpr std::array<Choice<Preset>, 5> kPresets{{
    {"PLAY", Preset::Play},
    {"BURST", Preset::Burst},
    {"SYNCH", Preset::Synch},
    {"SECURE", Preset::Secure},
    {"PARANOID", Preset::Paranoid},
}};

// When the tray opens after a rip: success is an exit status of 0.
enum class EjectWhen { Never, Success, Failure, Always };

inline constexpr std::array<Choice<EjectWhen>, 4> kEjectWhens{{
    {"never", EjectWhen::Never},
    {"success", EjectWhen::Success},
    {"failure", EjectWhen::Failure},
    {"always", EjectWhen::Always},
}};

inline std::string_view NameOf(EjectWhen when) {
    return NameOfChoice<EjectWhen>(kEjectWhens, when);
}
inline std::string_view NameOf(ErrorAction action) {
    return NameOfChoice<ErrorAction>(kErrorActions, action);
}
inline std::string_view NameOf(Preset preset) {
    return NameOfChoice<Preset>(kPresets, preset);
}

} // namespace kv::tools
