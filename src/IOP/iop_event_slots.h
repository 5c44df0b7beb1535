// Driver-event handlers bound to one manager each: the driver's notify
// callback carries no context, so each open manager takes a slot whose
// handler reaches only that manager.
#pragma once

#include "scsidrv_records.h"

struct IopManagerState;

// A free slot for state, or -1 when all are taken.
int IopTakeEventSlot(IopManagerState* state);
void IopReleaseEventSlot(int slot);
DrvNotifyProc IopEventProcOfSlot(int slot);

// The manager the class-wide ScanEventProc works on: the one constructed
// last that still exists.
void IopSetLatestManager(IopManagerState* state);
void IopForgetManager(IopManagerState* state);
IopManagerState* IopLatestManager();
