#include "win32/process_end.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "qf_export.h"
#include "win32/process_mark.h"
#include "never_destroyed.h"

namespace {

// Long enough for an open on a busy machine (modules loaded, settings read,
// the scanner probed) and for what a call waits on once woken (the window
// thread's work, a device command already sent: film travel takes seconds);
// bounded, as a call may wait on a user or a device that answers no more.
constexpr auto kEndLimit = std::chrono::seconds(10);

// Plain and never destroyed: read by any thread until the very end.
std::atomic<bool> processEnding{false};

// The process whose calls the entries count, from its first call on. A child
// forked from it holds copies of the session it made (the open source, its
// threads' records, the locks as they stood) and owns none of them.
QfProcessMark session;

bool ForkedChild() { return session.Elsewhere(); }

// The calls inside the entries and the end's one limit. Never destroyed: a
// call may still leave while exit takes the static objects down.
struct Entries {
    std::mutex lock;
    std::condition_variable left;
    int inside = 0;  // calls inside, on every thread
    bool ending = false;
    std::chrono::steady_clock::time_point deadline;  // once ending
};

Entries& TheEntries() {
    static Entries& entries = NeverDestroyed<Entries>();
    return entries;
}

// Calls inside on this thread: a thread that ends the process from inside a
// call (an application's callback) never leaves it.
thread_local int ownEntries = 0;

// The end begins once; its limit counts from then.
void BeginLocked(Entries& entries) {
    processEnding = true;
    if (entries.ending) return;
    entries.ending = true;
    entries.deadline = std::chrono::steady_clock::now() + kEndLimit;
}

void EndEntries() { QfWaitForEntriesAtEnd(); }

// Handlers at exit run in the reverse order of their registration: this one,
// made as the layer loads, runs after those of everything loaded later and
// before the libraries' ends.
__attribute__((constructor)) void RegisterAtLoad() { std::atexit(&EndEntries); }

}  // namespace

QF_EXPORT void QfMarkProcessEnding() {
    if (ForkedChild()) {
        processEnding = true;
        return;
    }
    Entries& entries = TheEntries();
    std::lock_guard guard(entries.lock);
    BeginLocked(entries);
}

QF_EXPORT bool QfProcessEnding() { return processEnding; }

QF_EXPORT bool QfForkedFromSession() { return ForkedChild(); }

QF_EXPORT bool QfWaitForEntriesAtEnd() {
    // A forked child's count is its parent's: nothing of it is the child's to wait for.
    if (ForkedChild()) {
        processEnding = true;
        return false;
    }
    Entries& entries = TheEntries();
    std::unique_lock guard(entries.lock);
    BeginLocked(entries);
    return entries.left.wait_until(guard, entries.deadline, [&] { return entries.inside == ownEntries; });
}

QF_EXPORT std::chrono::steady_clock::time_point QfEndDeadline() {
    if (ForkedChild()) return std::chrono::steady_clock::now();
    Entries& entries = TheEntries();
    std::lock_guard guard(entries.lock);
    return entries.ending ? entries.deadline : std::chrono::steady_clock::now() + kEndLimit;
}

QF_EXPORT bool QfEnterEntry() {
    // Checked before the lock: in a forked child it may stand as another
    // thread of the parent held it.
    if (!session.MarkOnce()) return false;
    Entries& entries = TheEntries();
    std::lock_guard guard(entries.lock);
    if (processEnding) return false;
    ++entries.inside;
    ++ownEntries;
    return true;
}

QF_EXPORT void QfLeaveEntry() {
    // A call the parent entered and the child leaves (a fork from inside a callback).
    if (ForkedChild()) return;
    Entries& entries = TheEntries();
    std::lock_guard guard(entries.lock);
    --entries.inside;
    --ownEntries;
    entries.left.notify_all();
}
