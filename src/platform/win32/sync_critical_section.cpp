// Critical sections (recursive, within the process) and the interlocked helpers.
#include <mutex>

#include "qf_export.h"
#include "win32/sync.h"

namespace {

// Each critical section keeps its lock in impl, a recursive mutex on the heap that
// InitializeCriticalSection must make before any other call and DeleteCriticalSection frees. The
// interlocked helpers use no section; they are sequentially consistent atomic operations on the
// caller's LONG.
std::recursive_mutex* mutexOf(LPCRITICAL_SECTION section) { return static_cast<std::recursive_mutex*>(section->impl); }

}  // namespace

extern "C" QF_EXPORT void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->impl = new std::recursive_mutex;
}

extern "C" QF_EXPORT void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete mutexOf(section);
    section->impl = nullptr;
}

extern "C" QF_EXPORT void EnterCriticalSection(LPCRITICAL_SECTION section) { mutexOf(section)->lock(); }

extern "C" QF_EXPORT BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return mutexOf(section)->try_lock() ? TRUE : FALSE;
}

extern "C" QF_EXPORT void LeaveCriticalSection(LPCRITICAL_SECTION section) { mutexOf(section)->unlock(); }

extern "C" QF_EXPORT LONG InterlockedIncrement(LONG volatile* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

extern "C" QF_EXPORT LONG InterlockedDecrement(LONG volatile* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

extern "C" QF_EXPORT LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

extern "C" QF_EXPORT LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    // Returns the value before the addition, while InterlockedIncrement returns the one after:
    // adding 3 to 5 stores 8 and returns 5.
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

extern "C" QF_EXPORT LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    // On a mismatch the builtin has written the value it found into comparand; on a match
    // comparand already equals it. With 5 in target, comparand 4 and exchange 9, target stays 5
    // and 5 is returned.
    return comparand;
}
