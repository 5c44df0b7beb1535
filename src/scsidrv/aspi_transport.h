// The driver's road to the scanner: ASPI ("WNASPI32.DLL", loaded at run time
// from the system folder), one command block at a time, with time-outs.
#pragma once

#include <cstdint>

#include "win32/types.h"

enum ScsiDirection : uint16_t {
    SCSI_DIR_IN = 1,   // from the scanner; also commands without data
    SCSI_DIR_OUT = 2,  // to the scanner
};

// One command for the transport.
struct ScsiCommandBlock {
    uint8_t cdb[16];
    uint16_t cdbLength;  // 6 or 10
    uint32_t dataLength;
    void* data;
    uint16_t direction;  // ScsiDirection
    int polled;          // 1: poll the status instead of waiting on the event
    int longTimeout;     // 1: 60 s
    int veryLongTimeout; // 1: 240 s
    // Filled by the transport: the bytes the data phase moved, from ASPI's
    // residual count (0 when the command did not complete).
    uint32_t transferred = 0;
};

// The ASPI device the commands go to, module-wide.
struct AspiDevice {
    uint16_t adapterCount;
    uint16_t hostAdapter;
    uint16_t target;
    uint16_t lun;
    // The 14 sense bytes of the last CHECK CONDITION and the 6 that follow them.
    uint8_t senseCopy[20];
    HANDLE event;  // auto-reset completion notice, created on first use
    HANDLE mutex;  // serialises the requests, created on first use
    uint32_t timeout;
    uint32_t longTimeout;
    uint32_t veryLongTimeout;
    uint16_t targetsPerAdapter;
};

constexpr uint32_t kAspiTimeoutMs = 30000;
constexpr uint32_t kAspiLongTimeoutMs = 60000;
constexpr uint32_t kAspiVeryLongTimeoutMs = 240000;

// The module's ASPI device record (the scanner search points it at each address).
AspiDevice& TheAspiDevice();

// Loads ASPI when needed, counts the adapters and fills the device record.
int InitAspiDevice(uint16_t hostAdapter, uint16_t target, uint16_t lun);

// Runs one command; 0 or a DrvErrorCode, recorded as the last error.
// BUSY, RESERVATION CONFLICT and a unit attention are passing states of the
// device: the command is sent again, a few times, before one of them counts.
int ExecScsiCommand(ScsiCommandBlock* block);

// How often a command is sent again after a passing state, and the pause
// before it is sent again after BUSY or RESERVATION CONFLICT.
constexpr int kTransientRetries = 4;
constexpr uint32_t kBusyRetryPauseMs = 100;

// Frees ASPI and the handles; 0.
int TermAspi();

// Tests put an entry of their own in front of ASPI's SendASPI32Command (it
// passes the request on); null takes it away.
void AspiSetSendCommandForTest(DWORD (*entry)(void* request));
