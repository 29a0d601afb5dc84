// The CD-audio length service: open by "X:", ask one track's length, close.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/devices.h"

namespace kv::platform {

using CdAudioDevice = std::uint32_t; // 0 = open failed

class CdAudio {
public:
    virtual ~CdAudio() = default;
    virtual CdAudioDevice Open(std::string_view driveText /* "D:" */) = 0;
    virtual bool TrackLength(CdAudioDevice device, int track, Msf& out) = 0;
    virtual void Close(CdAudioDevice device) = 0;
};

} // namespace kv::platform
