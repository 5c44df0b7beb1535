/*
 * Keeps the id of the process that marked it, so a forked child can tell it is another.
 */
#include "win32/process_mark.h"

#include <unistd.h>

void QfProcessMark::Mark() { pid_ = getpid(); }

bool QfProcessMark::MarkOnce() {
    const pid_t self = getpid();
    pid_t marked = 0;
    // A failed exchange loads the stored id into marked, so the marking process's later calls
    // still succeed.
    return pid_.compare_exchange_strong(marked, self) || marked == self;
}

bool QfProcessMark::Elsewhere() const {
    const pid_t marked = pid_.load();
    return marked != 0 && marked != getpid();
}

bool QfProcessMark::Here() const { return pid_.load() == getpid(); }
