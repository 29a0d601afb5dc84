// Drive specs from the host configuration and the command line: any text
// makes a drive or is refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/virtual/test_platform.h"
#include "sim/drive_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::platform::TestPlatform tp;
    const std::string_view spec(reinterpret_cast<const char*>(data), size);
    const auto parsed = kv::sim::ParseDriveSpec(spec);
    if (!parsed && parsed.error.empty()) {
        __builtin_trap(); // a refusal always says why
    }
    if (parsed) {
        // Let the scheduled faults (removals, not-ready windows) run.
        tp.clock().Advance(600000);
    }
    return 0;
}
