/*
 * Turns text into a String registry value with its terminating NUL; empty text gives one zero
 * byte.
 */
#include "platform/registry.h"

namespace kv::platform {

RegistryValue StringValue(std::string_view text) {
    RegistryValue value;
    value.type = RegistryValueType::String;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return value;
}

} // namespace kv::platform
