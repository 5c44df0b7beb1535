#include "win32/process_end.h"

#include <atomic>

#include "qf_export.h"

namespace {
// Plain and never destroyed: read by any thread until the very end.
std::atomic<bool> processEnding{false};
}  // namespace

QF_EXPORT void QfMarkProcessEnding() { processEnding = true; }

QF_EXPORT bool QfProcessEnding() { return processEnding; }
