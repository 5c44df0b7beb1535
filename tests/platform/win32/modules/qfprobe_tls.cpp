// A module with a large zero-filled thread-local block and little else in its
// writable segment: the block reaches past that segment's end in memory, as
// the loader allows (it copies only the block's initial bytes from the module).
#include "qf_export.h"

// Exported, so that the module defines a thread-local symbol: its value is
// an offset in the block, past the end of the segment it starts in.
extern "C" QF_EXPORT thread_local char QfTlsScratch[1 << 16];
thread_local char QfTlsScratch[1 << 16];

extern "C" QF_EXPORT int QfTlsAnswer() {
    QfTlsScratch[sizeof QfTlsScratch - 1] = 9;
    return QfTlsScratch[sizeof QfTlsScratch - 1];
}
