// cdplayer.ini as any program (or a damaged disk) may have left it: the
// profile reads and edits, the store's entry read for a section the input
// names, and the store's write of a server entry into that file. The file
// lives in memory (the profile code's own reads and edits, no disk): what is
// fuzzed is its text, and durable writes would cap the run at a few hundred
// inputs a second.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cddb_settings.h"
#include "fuzz/fuzz_support.h"
#include "metadata/disc_id.h"
#include "metadata/ini_store.h"
#include "platform/linux/profiles.h"
#include "platform/virtual/memory_profiles.h"
#include "platform/virtual/test_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* tp = new kv::platform::TestPlatform;
    static auto* profiles = [] {
        auto* memory = new kv::platform::MemoryProfiles;
        tp->platform().profiles = memory;
        return memory;
    }();
    kv::fuzz::InputReader in(data, size);
    const std::string section = in.Text(24);
    const std::string key = in.Text(24);
    const std::size_t capacity = in.U16() % 1024;
    const std::size_t entrySize = in.U16() % 4096;
    const std::string entry = in.Text(255);
    const std::uint32_t storedTracks = in.Byte() % 120u;
    const std::string file = in.Rest();

    kv::metadata::ResetCddbSettings();
    kv::metadata::ResetRecentDiscs();
    profiles->Clear();
    profiles->Put("cdplayer.ini", file);

    (void)profiles->ReadInt("cdplayer.ini", section, key, 7);
    const std::string text = profiles->ReadText("cdplayer.ini", section, key, "none", capacity);
    if (capacity > 0 && text.size() >= capacity) {
        __builtin_trap(); // the text and its NUL fit the caller's buffer
    }
    (void)kv::platform::FindProfileValue(file, section, key);
    (void)kv::platform::SetProfileValue(file, section, key, entry);

    kv::metadata::CddbMatch match;
    match.genre = kv::metadata::kIniGenre;
    match.discIdText = section;
    std::string read;
    if (kv::metadata::ReadIniEntry(match, read, entrySize) == kv::metadata::kStatusOk && entrySize > 0 &&
        read.size() >= entrySize) {
        __builtin_trap(); // the entry stays below the size asked for
    }

    // A server entry for a disc the recent-disc table knows, stored in the file.
    kv::metadata::RememberDisc(0x12345678u, 0xABCDEF01u, storedTracks);
    kv::metadata::CddbMatch served;
    served.discIdText = "abcdef01";
    served.artist = section;
    served.title = key;
    kv::metadata::WriteIniEntry(served, entry);
    return 0;
}
