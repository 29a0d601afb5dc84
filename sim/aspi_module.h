// The external ASPI library module ("WNASPI32.DLL" -> libwnaspi32.so).
//
// It serves the drives attached to the current platform (letters C: to Z:)
// as host adapters and targets: adapter = the drive's SCSI port number,
// target and LUN as its address says. Exports (extern "C"):
//
//   std::uint32_t GetASPI32SupportInfo();          adapters in bits 0-7, status in 8-15
//                                                  (SS_COMP, or SS_NO_ADAPTERS with 0)
//   std::uint32_t SendASPI32Command(void* srb);    SC_HA_INQUIRY, SC_GET_DEV_TYPE,
//                                                  SC_EXEC_SCSI_CMD, SC_ABORT_SRB (0x03)
//   void KvAspiSetCompletion(std::int32_t mode, std::int32_t count);
//   void KvAspiSetTargetsPerAdapter(std::uint8_t targets);  HA_Unique[3]; until set, 8 or
//                                                  one more than the highest target id
//   void KvAspiSetResidualCounts(std::int32_t supported);   0: HA_Unique[2] bit 1 clear and
//                                                  SRB_ENABLE_RESIDUAL_COUNT ignored, as some
//                                                  libraries do; otherwise (the default) both kept
//
// Request blocks have the published field order packed to bytes with native
// pointers (88-byte SRB_ExecSCSICmd here). SRB_PostProc carries a
// kv::platform::Event*, set when a request sent with SRB_EVENT_NOTIFY
// completes.
//
// SC_EXEC_SCSI_CMD: the drive runs the command at once (data lands in the
// buffer, its time is charged). GOOD -> SS_COMP; any other status -> SS_ERR
// with the status in SRB_TargStat (CHECK CONDITION 0x02 with the sense bytes
// in SenseArea, up to SRB_SenseLen); a transport failure -> SS_ERR with
// SRB_HaStat 0x11. A transfer shorter than SRB_BufLen sets SRB_HaStat 0x12
// (data underrun); with SRB_ENABLE_RESIDUAL_COUNT, SRB_BufLen becomes the
// residual.
//
// Completion modes (KvAspiSetCompletion, or the KV_ASPI_ASYNC environment
// variable read at load: "never" or a number of milliseconds):
//   mode 0    synchronous: the status is final when SendASPI32Command returns
//   mode > 0  SendASPI32Command returns SS_PENDING; mode ms later (on the
//             virtual clock, by its ScheduleAfter) the status, host
//             and target status and sense are written and the event is set
//   mode < 0  never: SS_PENDING forever, the event is never set
// count limits the mode to the next count SC_EXEC_SCSI_CMD requests, after
// which the module is synchronous again; count < 0 means all of them. On a
// clock that is not virtual, pending completions run synchronously.
// SC_ABORT_SRB (SRB_Abort: header, then the request's address at offset 8)
// withdraws a pending completion: afterwards nothing is written to that
// request; SS_COMP when one was withdrawn, SS_ABORT_FAIL (0x03) otherwise.
#pragma once
#include <cstdint>

#include "platform/aspi.h"

namespace kv::sim {

inline constexpr const char* kAspiModuleFile = "libwnaspi32.so";
inline constexpr std::uint8_t kScAbortSrb = platform::aspi::SC_ABORT_SRB;
inline constexpr std::uint8_t kSsAborted = platform::aspi::SS_ABORTED;
inline constexpr std::uint8_t kSsAbortFail = platform::aspi::SS_ABORT_FAIL;
inline constexpr std::uint8_t kHaStatSelectionTimeout = platform::aspi::HASTAT_SEL_TO;
inline constexpr std::uint8_t kHaStatDataUnderrun = platform::aspi::HASTAT_DO_DU;
inline constexpr std::uint8_t kTargetCheckCondition = platform::aspi::STATUS_CHKCOND;

extern "C" {
using KvAspiSetCompletionFn = void (*)(std::int32_t mode, std::int32_t count);
using KvAspiSetTargetsPerAdapterFn = void (*)(std::uint8_t targets);
using KvAspiSetResidualCountsFn = void (*)(std::int32_t supported);
}
inline constexpr const char* kSetCompletionSymbol = "KvAspiSetCompletion";
inline constexpr const char* kSetTargetsSymbol = "KvAspiSetTargetsPerAdapter";
inline constexpr const char* kSetResidualCountsSymbol = "KvAspiSetResidualCounts";

} // namespace kv::sim
