// The driver's 48 device capabilities: their containers, limits, set and
// refresh callbacks, and the lookups and stores the exports and the scan
// set-up use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scsidrv_records.h"

// A set callback takes the new value (for a frame the address of four
// numbers) and returns 0 to accept it; a refresh callback updates the container.
using CapSetCallback = int (*)(uintptr_t value);
using CapRefreshCallback = int (*)();

struct DrvCapabilityEntry {
    uint32_t id;
    int32_t containerType;  // DrvContainerType
    uint32_t units;         // 0 none, 3 1/400 inch, 4 dpi
    uint32_t readOnly;
    uint32_t flags;
    CapSetCallback set;
    CapRefreshCallback refresh;
    void* container;
};

constexpr uint32_t kCapabilityCount = 48;

// The table in its order.
const DrvCapabilityEntry* CapabilityTable();

// Finds a capability, running its refresh callback when asked.
int CapLookup(uint32_t id, bool refresh, int* containerType, void** container);
// Stores a value; with notify the read-only check, the set callback and the
// notification apply. Nonzero results other than -6 and -7 are recorded.
int CapStore(uint32_t id, uintptr_t value, bool notify);

// Plain reads without refresh: current and default values (0 for a frame or
// an unknown id), and a frame's four fields (1 for an unknown id).
uint32_t CapCurrent(uint32_t id);
uint32_t CapDefault(uint32_t id);
int CapFrameCopy(uint32_t id, DrvCapFrame* frame);

// The identifier list: 48 zeros until a start that opened the device fills it.
uint32_t* CapabilityIdList();
void FillCapabilityIdList();
bool CapabilityIdListFilled();

// Every value and the identifier list as loading the module leaves them.
void ResetCapabilityTable();
