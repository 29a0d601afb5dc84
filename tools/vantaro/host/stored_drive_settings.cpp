/*
 * Settles which read offset a rip uses and records where it came from. The drive letter from the
 * component leads to the drive's identity, that to a key, and the key to a stored record. An
 * explicit option wins over the record, and options is changed only when the stored value is used.
 */
#include "tools/vantaro/host/stored_drive_settings.h"

#include <cstdio>

#include "tools/vantaro/host/drive_devices.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/ripping/drive_settings.h"
#include "tools/vantaro/ripping/file_names.h"

namespace kv::tools {
using component::IVantaro2;

namespace {

// to_string already writes the minus, so only the plus is added: 6 gives "+6", 0 gives "+0".
std::string Signed(int value) {
    return (value >= 0 ? "+" : "") + std::to_string(value);
}

} // namespace

DriveSettingsInUse UseDriveSettings(IVantaro2& v, Options& options) {
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const DriveIdentity identity = IdentifyDrive(letter.empty() ? char{0} : letter[0]);
    const rip::DriveKey key = rip::KeyOf(identity.vendor, identity.product, identity.revision);
    const rip::LoadedSettings loaded = rip::LoadDriveSettings(rip::DriveSettingsPath());
    if (!loaded.problem.empty()) {
        std::fprintf(stderr, "%s\n", VisibleText(loaded.problem).c_str());
    }
    // The record points into loaded, which has to outlive it. A drive without an identity gets no
    // lookup.
    const rip::DriveRecord* record = key.Empty() ? nullptr : loaded.settings.Find(key);
    const std::optional<int> stored = record != nullptr ? record->readOffset : std::nullopt;
    DriveSettingsInUse use;
    // Features are taken from the record even when --offset overrides its offset.
    use.features = record != nullptr ? record->features : std::nullopt;
    const std::string drive = VisibleText(key.Text());
    if (options.readOffsetGiven) {
        use.offsetSource = "option";
        use.offsetNote = "--offset";
        // Testing the optional first lets a stored 0 count as a value. An equal offset adds no
        // note and prints nothing.
        if (stored && *stored != options.readOffset) {
            use.offsetNote += "; " + Signed(*stored) + " is stored for " + drive;
            std::fprintf(stderr, "Read offset: %s (--offset; %s is stored for %s)\n",
                         Signed(options.readOffset).c_str(), Signed(*stored).c_str(), drive.c_str());
        }
    } else if (stored) {
        options.readOffset = *stored;
        use.offsetSource = "stored";
        use.offsetNote = "stored for " + drive;
        std::fprintf(stderr, "Read offset: %s (stored for %s)\n", Signed(*stored).c_str(), drive.c_str());
    } else {
        use.offsetSource = "default";
        use.offsetNote = "none stored for this drive";
    }
    return use;
}

} // namespace kv::tools
