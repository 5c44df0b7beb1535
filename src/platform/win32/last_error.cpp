/*
 * Keeps one error code per thread, so threads never overwrite each other's.
 */
#include "win32/types.h"

#include "qf_export.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" QF_EXPORT DWORD GetLastError() { return lastError; }

extern "C" QF_EXPORT void SetLastError(DWORD error) { lastError = error; }
