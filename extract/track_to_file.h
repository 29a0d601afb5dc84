// Grabs of the current track into a file in one call: a WAVE file or a raw
// PCM file, with the retry, error-action, safe-mode and synchronisation rules
// of the block reader, progress through GrabBlock and cancellation through
// CancelGrab. The component's members forward to these.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/component_core.h"

namespace kv::extract {

using component::Hresult;

// fileName is the automation text without extension; ".wav" or ".raw" is
// always appended. The name with its extension is cut to 1023 bytes.
Hresult GrabTrackToWav(component::ComponentCore& core, std::u16string_view fileName);
Hresult GrabTrackToRaw(component::ComponentCore& core, std::u16string_view fileName);
Hresult CancelGrab(component::ComponentCore& core);

} // namespace kv::extract
