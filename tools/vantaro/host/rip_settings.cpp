/*
 * Carries the rip's options over to the component through its property setters, and separately
 * compares a requested speed with what the drive reports. The two entry points share no state: the
 * speed check changes no setting, and applying the settings does not repeat that check.
 */
#include "tools/vantaro/host/rip_settings.h"

#include <cstdio>

#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/host/toc_reader.h"

namespace kv::tools {
using component::IVantaro2;

namespace {

component::GrabModePreset GrabModeOf(Preset preset) {
    switch (preset) {
    case Preset::Play:
        return component::PLAY;
    case Preset::Burst:
        return component::BURST;
    case Preset::Synch:
        return component::SYNCH;
    case Preset::Secure:
        return component::SECURE;
    case Preset::Paranoid:
        return component::PARANOID;
    }
    // Reached only by a value outside the enumerators.
    return component::BURST;
}

component::GrabActionOnError GrabActionOf(ErrorAction action) {
    switch (action) {
    case ErrorAction::Stop:
        return component::STOPGRAB;
    case ErrorAction::Silence:
        return component::SILENCE;
    case ErrorAction::Cut:
        return component::CUT;
    }
    return component::STOPGRAB;
}

} // namespace

// Stops at the first refused setting; the ones already put stay in force, as nothing is rolled
// back.
bool ApplyRipSettings(IVantaro2& v, const Options& options) {
    if (!Check(v.put_GrabModePreset(GrabModeOf(options.preset)), "choosing the preset")) {
        return false;
    }
    // The preset sets speed and retries; explicit options come after it.
    if (options.speed && !Check(v.put_driveSpeed(*options.speed), "setting the speed")) {
        return false;
    }
    // Tests whether the option was given, not its number, so an explicit 0 is still sent; when
    // absent, the preset's retries stand.
    if (options.retries && !Check(v.put_grabOnErrorRetries(*options.retries), "setting the retries")) {
        return false;
    }
    // The program's own default is to stop; the component's stays its own.
    return Check(v.put_grabOnErrorAction(GrabActionOf(options.onError)), "setting the error action");
}

bool SpeedWithinDrive(IVantaro2& v, const Options& options) {
    if (!options.speed) {
        return true;
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const auto top = TopSpeed(letter.empty() ? 0 : letter[0]);
    // The limit is inclusive: with a top of 48, 48 passes and 49 is refused. When no top speed is
    // known, whatever was asked for passes.
    if (top && *options.speed > *top) {
        std::fprintf(stderr, "vantaro: --speed %d: drive %s reads at most %dx\nTry 'vantaro rip --help'.\n",
                     *options.speed, letter.c_str(), *top);
        return false;
    }
    return true;
}

} // namespace kv::tools
