// Sequences of scanner commands: finding and identifying the scanner,
// opening, closing, reopening, stopping, starting a scan, the self-test and
// the chunked image read. Each returns 0 or a DrvErrorCode.
#pragma once

#include <cstdint>
#include <functional>

#include "scsi_commands.h"

// Where the search found the scanner, and what a probe saw.
enum ProbeResult : int {
    PROBE_NOT_FOUND = 0,
    PROBE_FOUND = 1,
    // Negative values are failures (DrvErrorCode).
};

// Probes one address: PROBE_FOUND, PROBE_NOT_FOUND or a failure.
using ProbeFunction = std::function<int(uint16_t hostAdapter, uint16_t target)>;

// The search over the given adapter's target 0, then every adapter and
// target. A failing address does not end the search, so that a faulty device
// at a lower address cannot hide the scanner; when nothing is found the first
// failure (or -44 when every address was empty) is recorded and returned.
int FindScanner(uint32_t* hostAdapter, uint32_t* target, uint16_t adapterCount, const ProbeFunction& probe);

// The inquiry probe of one address against the product identity. Every probe
// writes the revision it read as the user's "ProductRev", empty after a
// failed inquiry.
int ProbeTarget(uint16_t hostAdapter, uint16_t target);

// True when the inquiry product field names a model of the series.
// Searches only inside the given bytes.
bool FindModelName(const uint8_t* bytes, size_t count, bool* trn);

int ConnectDevice(uint32_t* hostAdapter, uint32_t* target, uint32_t lun);
int OpenDevice(uint32_t* hostAdapter, uint32_t* target, uint32_t lun);
// Runs every step (stop, release, ASPI termination) and returns the first failure.
int CloseDevice();
int ReopenDevice(uint32_t* hostAdapter, uint32_t* target, uint32_t lun);
int StopDevice();
// divisor: the unit divisor (current x resolution); physicalWidth in pixels at it.
int StartDeviceScan(const ScanParameterBlock& block, const VendorModeBlock& mode, uint16_t divisor,
                    uint32_t physicalWidth);
int SelfTest();
// TEST UNIT READY repeated while it fails, for up to `milliseconds`.
int TestUnitReadyWithin(uint32_t milliseconds);

// Image data in chunks; `got` counts only the bytes the scanner delivered.
int ReadImageData(void* buffer, uint32_t length, uint32_t* got);
// Chunk size of the image read.
uint32_t ImageReadChunk();

// Single commands.
int ReadPageStatus(uint8_t* status);
int ReadImageSize(uint8_t* data16);
int SendClipWindow(const uint8_t* data52);

// The standard inquiry data, read once for the life of the module.
int StandardInquiry(const uint8_t** data);
// The vendor page F0h (read at every open; read here when it never was).
int VendorPage(const uint8_t** data);

bool IsFirmwareAtLeast118();

// Forgets what the sequences kept (inquiry data, vendor page, the stop step).
void ResetDeviceSequences();
// Forgets the inquiry data and the vendor page read from the scanner: the
// module outlives its unloading, and another scanner may answer next time.
void ForgetScannerIdentity();
// The revision text as a number, as the firmware check reads it.
double RevisionNumber(const char* text);
