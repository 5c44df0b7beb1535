// A module with a large zero-filled thread-local block and little else in its
// writable segment: the block reaches past that segment's end in memory, as
// the loader allows (it copies only the block's initial bytes from the module).
#include "qf_export.h"

namespace {
thread_local char scratch[1 << 16];
}

extern "C" QF_EXPORT int QfTlsAnswer() {
    scratch[sizeof scratch - 1] = 9;
    return scratch[sizeof scratch - 1];
}
