// A host session on the automation object over a virtual drive whose answers
// the input damages now and then: any order of refreshes, track opens, reads,
// seeks, grabs, presets, error actions, safe-mode settings and CDDB lookups
// (on a scripted server) and message pumps that let the media monitor poll,
// with any arguments. Nothing crashes, and every session ends (the clock is
// virtual).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "automation/bstr.h"
#include "automation/errorinfo.h"
#include "automation/safearray.h"
#include "component/vantaro2_object.h"
#include "core/cddb_settings.h"
#include "device/aspi.h"
#include "device/device_log.h"
#include "device/device_state.h"
#include "fuzz/scripted_drive.h"
#include "fuzz/scripted_sockets.h"
#include "interface/vantaro2_ids.h"
#include "metadata/ini_store.h"
#include "platform/virtual/memory_files.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"

namespace {

using namespace kv;
using automation::LONG;

// Sector content that costs next to nothing: the generator's music is slow
// to synthesise under the sanitizers, and only its shape matters here.
class CheapNoise : public sim::SectorSource {
public:
    CheapNoise() {
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& byte : noise_) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            byte = static_cast<std::uint8_t>(x);
        }
    }
    bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, sim::kSectorBytes> out) override {
        // Sectors as windows on one block of noise, 4-byte aligned, none alike.
        const std::size_t at = std::size_t{lba} * 2356 % (noise_.size() - out.size()) / 4 * 4;
        std::memcpy(out.data(), noise_.data() + at, out.size());
        return true;
    }

private:
    std::array<std::uint8_t, 1 << 20> noise_{};
};

constexpr LONG kSpinUpMs = 20;
// Calls in one session: enough for the deep sequences (open, refresh, open a
// track, read, seek, grab, with damage between), few enough that a session
// stays near a millisecond of the product's own work.
constexpr int kCallsPerSession = 16;

LONG Argument(fuzz::InputReader& ops) {
    const std::uint8_t how = ops.Byte();
    switch (how % 4) {
    case 0:
        return how / 4 % 8; // small: track numbers, enumerations
    case 1:
        return static_cast<LONG>(ops.U16());
    case 2:
        return -static_cast<LONG>(ops.Byte());
    default:
        return static_cast<LONG>(ops.U32());
    }
}

void RunOperation(platform::TestPlatform& tp, component::IVantaro2& object, fuzz::InputReader& ops,
                  const std::u16string& wavPath) {
    LONG value = 0;
    automation::VARIANT_BOOL flag = 0;
    switch (ops.Byte() % 22) {
    case 0:
        object.RefreshCD();
        break;
    case 1:
        object.put_trackNum(Argument(ops));
        break;
    case 2:
        object.OpenTrack(Argument(ops));
        break;
    case 3: {
        // Reads ask for at most a few blocks: a host asking for gigabytes is
        // refused or served, and either is fine here.
        automation::SAFEARRAY* samples = nullptr;
        object.ReadTrack(Argument(ops) % 40000, &samples);
        if (samples != nullptr) {
            automation::SafeArrayDestroy(samples);
        }
        break;
    }
    case 4:
        object.SeekTrack(Argument(ops), static_cast<component::FileSeekConstants>(Argument(ops)), &value);
        break;
    case 5:
        object.CloseTrack();
        break;
    case 6:
        object.put_GrabModePreset(static_cast<component::GrabModePreset>(Argument(ops)));
        // A preset's spin-up (up to 3 s) reads again and again, 1 ms apart
        // when the reads fail at once: the host keeps it short.
        object.put_driveSpinUpTime(kSpinUpMs);
        break;
    case 7:
        object.put_grabOnErrorAction(static_cast<component::GrabActionOnError>(Argument(ops)));
        break;
    case 8:
        object.put_grabOnErrorRetries(Argument(ops) % 40);
        break;
    case 9:
        object.put_driveReadType(static_cast<component::ReadTypeConstants>(Argument(ops)));
        break;
    case 10:
        object.Eject();
        break;
    case 11: {
        component::CDDiskType type{};
        object.get_cdType(&type);
        object.get_cdID(&value);
        object.get_trackDuration(&value);
        object.get_trackSamples(&value);
        object.get_trackCount(&value);
        break;
    }
    case 12: {
        automation::Bstr file(wavPath);
        object.GrabTrackToWav(file.Get(), &value);
        break;
    }
    case 13: {
        automation::Bstr file(wavPath);
        object.GrabTrackToRaw(file.Get(), &value);
        break;
    }
    case 14:
        object.put_grabSafeMode(ops.Flag() ? automation::VARIANT_TRUE : automation::VARIANT_FALSE);
        // Rests and spin-ups last as long as the host asks, on the virtual
        // clock too: kept short, so that a session ends in good time.
        object.SetSafeModeParams(Argument(ops) % 20000, Argument(ops) % 20000);
        break;
    case 15:
        object.put_driveSpeed(Argument(ops));
        // The spin-up reads for as long as asked: a short one shows it.
        object.put_driveSpinUpTime(Argument(ops) % (2 * kSpinUpMs));
        break;
    case 16:
        object.DriverClose();
        break;
    case 17:
        object.DriverOpen();
        break;
    case 18:
        object.put_driveLockCDTrayDuringGrab(ops.Flag() ? automation::VARIANT_TRUE
                                                        : automation::VARIANT_FALSE);
        object.put_grabUseExternalASPI(ops.Flag() ? automation::VARIANT_TRUE : automation::VARIANT_FALSE);
        break;
    case 19:
        object.GetCDDBInfo(component::CDPLAYERINI, &flag);
        break;
    case 20:
        // The host's message loop: the media monitor polls the drive.
        tp.timers().PumpFor(static_cast<std::uint32_t>(Argument(ops)) % 20000);
        break;
    default: {
        // A lookup on the scripted server, then the texts it left.
        object.GetCDDBInfo(static_cast<component::CDDBSource>(Argument(ops)), &flag);
        automation::Bstr text;
        object.get_cddbInfoArtist(text.Put());
        object.get_cddbInfoAlbum(text.Put());
        object.get_cddbInfoGenre(text.Put());
        object.put_trackNum(Argument(ops));
        object.get_cddbInfoTitle(text.Put());
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* tp = new platform::TestPlatform;
    // Grabs write their files (and the log its lines) to memory: the file
    // layer is not what this target fuzzes, and disk writes would cost more
    // than the rest of a session.
    static auto* files = [] {
        auto* memory = new platform::MemoryFiles;
        tp->platform().files = memory;
        return memory;
    }();
    // The external SCSI library stays loaded, as in a host that has used it
    // once: each session's loads and frees then only count references, where
    // mapping and unmapping the module every time would cost more than a
    // session and leave the C library's exit records behind.
    [[maybe_unused]] static const auto residentAspi = tp->libraries().Load(device::kAspiLibraryName);
    if (size < 2) {
        return 0;
    }
    // The operations first (their length in the first byte), the drive's
    // script after them.
    const std::size_t opBytes = std::min<std::size_t>(data[0] * 2u, size - 1);
    fuzz::InputReader ops(data + 1, opBytes);
    fuzz::InputReader script(data + 1 + opBytes, size - 1 - opBytes);

    sim::GeneratedDiscLayout layout;
    // Short tracks: a grab on a drive that fails every read retries each
    // block up to 255 times, each attempt with its own read-type detection.
    layout.lengths = {30, 45, 16};
    // The TOC gives the last audio track of an enhanced CD the gap before the
    // data session too; reads there fail, block after block, with retries.
    layout.sessionGap = 120;
    const std::uint8_t discPick = ops.Byte();
    layout.data = discPick % 3 == 0   ? sim::GeneratedDiscLayout::Data::None
                  : discPick % 3 == 1 ? sim::GeneratedDiscLayout::Data::First
                                      : sim::GeneratedDiscLayout::Data::Last;
    // Reads cost virtual time, as on a real drive: loops that read for a
    // while (spin-up, pacing) then end after a realistic number of reads.
    sim::Personality personality;
    personality.timing = true;
    // A slow drive (2x): a spin-up or a paced read costs the clock more per
    // read, so those loops end after a few reads, not hundreds.
    personality.maxSpeedKBps = 2 * 176 + 5;
    auto disc = sim::MakeGeneratedDisc(layout);
    static const auto noise = std::make_shared<CheapNoise>();
    disc.value->content = noise;
    // Damaged tracks end a second past the disc at most, and the drive heals
    // after its share of commands: every input ends in good time.
    fuzz::DriveBounds bounds;
    bounds.lastSector = disc.value->leadOut + 75;
    bounds.healedReadCost = [] { tp->clock().Advance(1000); }; // a second a read: loops on time end at once
    auto virtualDrive = std::make_shared<sim::VirtualDrive>(std::move(disc.value), personality);
    virtualDrive->KeepCommandLog(false); // nobody reads it here
    auto drive = std::make_shared<fuzz::MutatingDrive>(virtualDrive, script, bounds);
    const char letter = tp->devices().Attach(drive);
    fuzz::ScriptedSockets sockets(script);
    platform::Sockets* const previousSockets = tp->platform().sockets;
    tp->platform().sockets = &sockets;

    const std::u16string wavPath = [] {
        const std::string path = (tp->directory() / "track.wav").string();
        return std::u16string(path.begin(), path.end());
    }();
    {
        automation::ComPtr<component::IVantaro2> object;
        if (component::Vantaro2Object::Create(component::IID_IVantaro2,
                                              reinterpret_cast<void**>(object.Put())) == automation::S_OK) {
            object->put_driveSpinUpTime(kSpinUpMs);
            for (int n = 0; n < kCallsPerSession && !ops.Empty(); ++n) {
                RunOperation(*tp, *object.Get(), ops, wavPath);
            }
        }
    }
    device::ResetDeviceLayer();
    tp->devices().Detach(letter);
    tp->platform().sockets = previousSockets;
    // Each session puts back the process-wide state it touched (only the
    // virtual clock runs on), so that little of one input reaches the next.
    // Put back here, not when the next input starts: a session that ends
    // holding more memory than it found is run again and followed by a leak
    // scan of the whole heap, which costs more than most sessions.
    files->Clear();
    metadata::ResetCddbSettings();
    metadata::ResetRecentDiscs();
    automation::SetErrorInfo(0, nullptr);
    return 0;
}
