// What a host program includes to use KestVantaro2: the automation runtime
// (activation by ProgID, IDispatch, BSTR, VARIANT, SAFEARRAY, error info,
// connection points) and the IVantaro2 interface with its ids and types.
// Link with kestvantaro.pc or the KestVantaro::KestVantaro target.
#pragma once
#include "automation/automation.h"
#include "interface/vantaro2.h"

namespace kv::sim {
// Attaches the virtual drives that KV_DRIVES names (demo, cue:PATH, ...) to
// the drives the component sees. Call it once, before the first object is
// created. In libkv_sim.
void InstallVirtualDriveFactory();
} // namespace kv::sim
