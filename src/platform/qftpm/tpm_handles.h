// Handles that cross TWAIN. On this platform a TW_HANDLE is a plain pointer:
// the source manager's memory functions when it handed them over with
// DAT_ENTRYPOINT, else calloc; its lock is the pointer itself and the
// receiver frees it with free. The platform layer's global memory blocks
// never cross.
#pragma once

#include <cstddef>

#include "twain.h"

// Takes the memory functions and entry of a TWAIN 2 source manager (null forgets them).
void TpmSetEntryPoint(const TW_ENTRYPOINT* entry);
// The source manager's entry that DAT_ENTRYPOINT gave, or null.
DSMENTRYPROC TpmEntryPointDsm();

// A zeroed block the receiver frees; null when memory is short or the size
// does not fit the source manager's 32-bit count.
TW_HANDLE TpmAlloc(size_t bytes);
void* TpmLock(TW_HANDLE handle);
void TpmUnlock(TW_HANDLE handle);
void TpmFree(TW_HANDLE handle);

// The DSM_Entry of the source manager that loaded this source: the one
// DAT_ENTRYPOINT gave, else the manager that is passing on the request being
// handled (call it while handling MSG_OPENDS), else the suite's own manager
// when it is loaded, else the first loaded module that defines DSM_Entry.
DSMENTRYPROC TpmFindManagerEntry();
