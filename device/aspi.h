// ASPI request blocks and values, as the external ASPI library and the
// built-in pass-through manager exchange them with the device layer. Their
// one definition is the platform's, which the ASPI module of sim/ shares.
#pragma once
#include "platform/aspi.h"

namespace kv::device {
// The device layer speaks the interface's names as its own.
using namespace kv::platform::aspi;
} // namespace kv::device
