// Drive specs: one line of text that makes a virtual drive, for the host
// configuration (KV_DRIVES) and the command line.
//
//   SOURCE[,OPTION]...
//   SOURCE  demo | gen[:OPTION] | cue:PATH | empty
//
// Options (README.md, "Virtual drives", lists them all): jitter=K, anchored, offset=N, bad=A-B
// (repeatable), badretries=K, wrongdata=A-B, wrongreads=K, seed=N (faults), readcmd=LIST of
// be10 bef0 be 28 d4 d8 joined with '+' or '|', nodata[=LIST], vendor=,
// product=, revision=, cache=N, overread=N, c2=none|blind|exact, speed=X (top
// speed, in x), timing=0|1,
// spinup=MS, seek=MS, load=MS, notready=A-B (ms), removeat=MS, insertat=MS,
// failtoc=N, mediachanged[=N], mcilen=T:SECTORS, mcifail, readonly,
// pausefails, stricttur, addr=P:T:L; and for generated discs tracks=N, len=L[:L...]
// (sectors, Ns or Nm), data=first|last|none, gap=N, preemph=T[:T...],
// silence=A-B, repeat=A-B@S, discseed=N, audiodatamode=N, pregap=T:L, index=T:L,
// isrc=T:CODE, mcn=DIGITS, cdtext.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/devices.h"
#include "sim/disc.h"
#include "sim/virtual_drive.h"

namespace kv::sim {

// Times in a drive spec (notready, removeat, insertat) count from the platform
// clock's tick at the call. With joining, the table the drive is for: a drive
// without addr= takes the first address free there (targets of port 0
// upward), and one whose addr= a drive there already has is refused.
Parsed<std::shared_ptr<VirtualDrive>> ParseDriveSpec(std::string_view spec,
                                                     platform::Devices* joining = nullptr);

// Installs ParseDriveSpec as the platform's virtual-drive factory, so that the
// host composition attaches the drives that KV_DRIVES names.
void InstallVirtualDriveFactory();

} // namespace kv::sim
