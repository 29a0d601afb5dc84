// ASPI request blocks and values: the interface between an ASPI library
// module (the external one the device layer loads, or our own in sim/) and
// its callers, as the built-in pass-through manager answers it too.
//
// The field order is that of the published ASPI for Win32 interface, packed
// to bytes. Pointers are native (8 bytes here), so a block is 88 bytes long
// on this platform; every module of the process is built with this header's
// layout. SRB_PostProc carries a kv::platform::Event* that the manager sets
// when a request sent with SRB_EVENT_NOTIFY completes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv::platform {
class Event;
}

namespace kv::platform::aspi {

// Request codes (SRB_Cmd).
inline constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SC_ABORT_SRB = 0x03;

// Request status (SRB_Status and results).
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ABORT_FAIL = 0x03;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_CMD = 0x80;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;
inline constexpr std::uint8_t SS_INVALID_SRB = 0xE0;
inline constexpr std::uint8_t SS_NO_ASPI = 0xE3;
inline constexpr std::uint8_t SS_NO_ADAPTERS = 0xE8;

// Target status (SRB_TargStat): the drive's SCSI status byte.
inline constexpr std::uint8_t STATUS_GOOD = 0x00;
inline constexpr std::uint8_t STATUS_CHKCOND = 0x02;
inline constexpr std::uint8_t STATUS_CONDMET = 0x04;
inline constexpr std::uint8_t STATUS_BUSY = 0x08;
inline constexpr std::uint8_t STATUS_RESCONF = 0x18;
inline constexpr std::uint8_t STATUS_TASKFULL = 0x28;

// Host adapter status (SRB_HaStat): the target did not answer (a failure in
// transport), and the transfer moved fewer (or more) bytes than the
// request's length.
inline constexpr std::uint8_t HASTAT_SEL_TO = 0x11;
inline constexpr std::uint8_t HASTAT_DO_DU = 0x12;

// Request flags (SRB_Flags).
inline constexpr std::uint8_t SRB_ENABLE_RESIDUAL_COUNT = 0x04;
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;
inline constexpr std::uint8_t SRB_EVENT_NOTIFY = 0x40;

// SRB_DeviceType values.
inline constexpr std::uint8_t DTYPE_CDROM = 5;
inline constexpr std::uint8_t DTYPE_UNKNOWN = 0x1F;

// Sense bytes every SCSI command request asks for.
inline constexpr std::uint8_t SENSE_LEN = 14;

#pragma pack(push, 1)

// SC_HA_INQUIRY.
struct SRB_HAInquiry {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t HA_Count;
    std::uint8_t HA_SCSI_ID;
    std::uint8_t HA_ManagerId[16];
    std::uint8_t HA_Identifier[16];
    std::uint8_t HA_Unique[16]; // [3] targets per adapter, [4..7] max transfer (LE)
    std::uint16_t HA_Rsvd1;
};

// SC_GET_DEV_TYPE.
struct SRB_GDEVBlock {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint8_t SRB_DeviceType;
    std::uint8_t SRB_Rsvd1;
};

// SC_EXEC_SCSI_CMD.
struct SRB_ExecSCSICmd {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint16_t SRB_Rsvd1;
    std::uint32_t SRB_BufLen;
    std::uint8_t* SRB_BufPointer;
    std::uint8_t SRB_SenseLen;
    std::uint8_t SRB_CDBLen;
    std::uint8_t SRB_HaStat;
    std::uint8_t SRB_TargStat;
    Event* SRB_PostProc; // set on completion when SRB_EVENT_NOTIFY
    std::uint8_t SRB_Rsvd2[20];
    std::uint8_t CDBByte[16];
    std::uint8_t SenseArea[SENSE_LEN + 2];
};

// SC_ABORT_SRB: withdraws a pending request.
struct SRB_Abort {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    void* SRB_ToAbort;
};

// The header every request begins with.
struct SRB_Header {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
};

#pragma pack(pop)

static_assert(sizeof(SRB_Header) == 8);
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(sizeof(SRB_Abort) == 8 + sizeof(void*));
static_assert(sizeof(SRB_ExecSCSICmd) == 72 + 2 * sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * sizeof(void*));

// The two entry points a manager exports by name: "GetASPI32SupportInfo"
// (adapter count in bits 0-7, status in bits 8-15) and "SendASPI32Command"
// (one request block, any of the three kinds; returns its status).
extern "C" {
using GetASPI32SupportInfoFn = std::uint32_t (*)();
using SendASPI32CommandFn = std::uint32_t (*)(void* srb);
}

inline constexpr const char* kAspiLibraryName = "WNASPI32.DLL";
inline constexpr const char* kGetSupportInfoSymbol = "GetASPI32SupportInfo";
inline constexpr const char* kSendCommandSymbol = "SendASPI32Command";

} // namespace kv::platform::aspi
