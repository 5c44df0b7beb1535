#include "win32/process_end.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "qf_export.h"

namespace {

// Long enough for an open on a busy machine (modules loaded, settings read,
// the scanner probed) and for a call already woken by the source's own
// handler; bounded, as a call may wait on what never answers.
constexpr auto kEntriesLeaveLimit = std::chrono::seconds(10);

// Plain and never destroyed: read by any thread until the very end.
std::atomic<bool> processEnding{false};

// The calls inside the entries. Never destroyed: a call may still leave
// while exit takes the static objects down.
struct Entries {
    std::mutex lock;
    std::condition_variable left;
    int inside = 0;  // calls inside, on every thread
};

Entries& TheEntries() {
    static Entries* entries = new Entries;
    return *entries;
}

// Calls inside on this thread: a thread that ends the process from inside a
// call (an application's callback) never leaves it.
thread_local int ownEntries = 0;

void EndEntries() {
    Entries& entries = TheEntries();
    std::unique_lock guard(entries.lock);
    processEnding = true;
    entries.left.wait_for(guard, kEntriesLeaveLimit, [&] { return entries.inside == ownEntries; });
}

// Handlers at exit run in the reverse order of their registration: this one,
// made as the layer loads, runs after those of everything loaded later and
// before the libraries' ends.
__attribute__((constructor)) void RegisterAtLoad() { std::atexit(&EndEntries); }

}  // namespace

QF_EXPORT void QfMarkProcessEnding() { processEnding = true; }

QF_EXPORT bool QfProcessEnding() { return processEnding; }

QF_EXPORT bool QfEnterEntry() {
    Entries& entries = TheEntries();
    std::lock_guard guard(entries.lock);
    if (processEnding) return false;
    ++entries.inside;
    ++ownEntries;
    return true;
}

QF_EXPORT void QfLeaveEntry() {
    Entries& entries = TheEntries();
    std::lock_guard guard(entries.lock);
    --entries.inside;
    --ownEntries;
    entries.left.notify_all();
}
