// ASPI for Win32 on this platform: the two entry points of "WNASPI32.DLL" and
// the SCSI request blocks (SRBs) they take.
//
// The module stands in for the host adapters' ASPI layer. Its adapters are the
// Linux SCSI generic devices (/dev/sg*, one adapter per SCSI host) and, when
// QF_SCANNER names one, the emulated QF70/QF90 scanner. The suite uses the
// support information, host adapter inquiry, device type, execute SCSI
// command (completion by event or by posting), abort and device reset.
//
// Field order and widths follow ASPI's records; pointers and handles are
// native, so the records are laid out for this platform, not byte-packed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

// Command codes (SRB_Cmd).
#define SC_HA_INQUIRY 0x00
#define SC_GET_DEV_TYPE 0x01
#define SC_EXEC_SCSI_CMD 0x02
#define SC_ABORT_SRB 0x03
#define SC_RESET_DEV 0x04
#define SC_SET_HA_PARMS 0x05
#define SC_GET_DISK_INFO 0x06
#define SC_RESCAN_SCSI_BUS 0x07
#define SC_GETSET_TIMEOUTS 0x08

// Request status (SRB_Status, and bits 8-15 of the support information).
#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ABORT_FAIL 0x03
#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82
#define SS_INVALID_SRB 0xE0
#define SS_OLD_MANAGER 0xE1
#define SS_BUFFER_ALIGN 0xE1
#define SS_ILLEGAL_MODE 0xE2
#define SS_NO_ASPI 0xE3
#define SS_FAILED_INIT 0xE4
#define SS_ASPI_IS_BUSY 0xE5
#define SS_BUFFER_TO_BIG 0xE6
#define SS_MISMATCHED_COMPONENTS 0xE7
#define SS_NO_ADAPTERS 0xE8
#define SS_INSUFFICIENT_RESOURCES 0xE9
#define SS_ASPI_IS_SHUTDOWN 0xEA
#define SS_BAD_INSTALL 0xEB

// Host adapter status (SRB_HaStat).
#define HASTAT_OK 0x00
#define HASTAT_TIMEOUT 0x09
#define HASTAT_COMMAND_TIMEOUT 0x0B
#define HASTAT_MESSAGE_REJECT 0x0D
#define HASTAT_BUS_RESET 0x0E
#define HASTAT_PARITY_ERROR 0x0F
#define HASTAT_REQUEST_SENSE_FAILED 0x10
#define HASTAT_SEL_TO 0x11
#define HASTAT_DO_DU 0x12
#define HASTAT_BUS_FREE 0x13
#define HASTAT_PHASE_ERR 0x14

// SCSI target status (SRB_TargStat).
#define STATUS_GOOD 0x00
#define STATUS_CHKCOND 0x02
#define STATUS_CONDMET 0x04
#define STATUS_BUSY 0x08
#define STATUS_INTERM 0x10
#define STATUS_RESCONF 0x18

// Request flags (SRB_Flags).
#define SRB_POSTING 0x01
#define SRB_ENABLE_RESIDUAL_COUNT 0x04
#define SRB_DIR_SCSI 0x00
#define SRB_DIR_IN 0x08
#define SRB_DIR_OUT 0x10
#define SRB_EVENT_NOTIFY 0x40

// Sense bytes a request asks for by default, and the sense area of a request:
// 20 bytes, so a caller that keeps 20 bytes of sense never reads past it.
#define SENSE_LEN 14
#define SRB_SENSE_AREA_LEN 20

// Peripheral device types (SRB_DeviceType).
#define DTYPE_DASD 0x00
#define DTYPE_SEQD 0x01
#define DTYPE_PRNT 0x02
#define DTYPE_PROC 0x03
#define DTYPE_WORM 0x04
#define DTYPE_CDROM 0x05
#define DTYPE_SCAN 0x06
#define DTYPE_OPTI 0x07
#define DTYPE_JUKE 0x08
#define DTYPE_COMM 0x09
#define DTYPE_UNKNOWN 0x1F

// The header common to every request.
struct SRB_Header {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
};

// SC_HA_INQUIRY: adapter count and the adapter's identification.
struct SRB_HAInquiry {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE HA_Count;
    BYTE HA_SCSI_ID;
    BYTE HA_ManagerId[16];
    BYTE HA_Identifier[16];
    // Bytes 0-1 buffer alignment mask, 2 residual count support (1),
    // 3 targets per bus, 4-7 largest transfer in bytes (little-endian).
    BYTE HA_Unique[16];
    WORD HA_Rsvd1;
};

// SC_GET_DEV_TYPE: the peripheral type at an address.
struct SRB_GDEVBlock {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DeviceType;
    BYTE SRB_Rsvd1;
};

// SC_EXEC_SCSI_CMD. SRB_PostProc is the completion notice: a function
// void(SRB_ExecSCSICmd*) with SRB_POSTING, an event HANDLE with
// SRB_EVENT_NOTIFY. SRB_Status is written last, after the data, the sense
// area and the other status bytes.
struct SRB_ExecSCSICmd {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;  // with SRB_ENABLE_RESIDUAL_COUNT: the residue on completion
    BYTE* SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    void* SRB_PostProc;
    BYTE SRB_Rsvd2[20];
    BYTE CDBByte[16];
    BYTE SenseArea[SRB_SENSE_AREA_LEN];
};

// SC_ABORT_SRB: asks for a pending execute request to end as SS_ABORTED.
struct SRB_Abort {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    void* SRB_ToAbort;
};

// SC_RESET_DEV: resets one target; its pending requests end as SS_ABORTED.
struct SRB_BusDeviceReset {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_Rsvd1[12];
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    void* SRB_PostProc;
    BYTE SRB_Rsvd2[36];
};

static_assert(offsetof(SRB_ExecSCSICmd, SRB_Status) == 1);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(sizeof(SRB_ExecSCSICmd::SenseArea) >= 20);

using LPSRB = void*;
using ASPI_POSTPROC = void (*)(SRB_ExecSCSICmd*);
using GetASPI32SupportInfoFn = DWORD (*)();
using SendASPI32CommandFn = DWORD (*)(LPSRB);

extern "C" {
// Bits 8-15: SS_COMP when ASPI is ready (SS_NO_ADAPTERS without adapters);
// bits 0-7: the number of host adapters.
DWORD GetASPI32SupportInfo();
// Returns the request's status: SS_PENDING for an execute request that runs
// on, or the final status when the request ended at once.
DWORD SendASPI32Command(LPSRB request);
}
