// The handle table and the kernel objects: events, mutexes, semaphores.
#include <atomic>
#include <new>
#include <unordered_map>

#include <pthread.h>

#include "never_destroyed.h"
#include "qf_export.h"
#include "clock_internal.h"
#include "sync_objects.h"

namespace qfwin32 {
namespace {

struct Kernel {
    std::mutex lock;
    std::condition_variable signal;
};

struct HandleTable {
    std::mutex lock;
    // Handle values are never reused, so a stale handle never reaches a newer object.
    uintptr_t next = 0x100;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

Kernel& kernel() {
    static Kernel& instance = NeverDestroyed<Kernel>();
    takeLocksAcrossFork();
    return instance;
}

HandleTable& handles() {
    static HandleTable& table = NeverDestroyed<HandleTable>();
    takeLocksAcrossFork();
    return table;
}

}  // namespace

// A child made by fork() has only the thread that forked, while the locks may
// be held, and the signal waited on, by threads of the parent it does not
// have: its exit (the ends of its thread's state) would wait on them for
// good. The locks are taken across fork in the order the code nests them, so
// the tables are whole in the child and its thread lets them go; the
// child's signal is made anew, in place, without allocating (another thread
// may have held the allocator).
void takeLocksAcrossFork() {
    static const bool registered = [] {
        pthread_atfork(
            [] {
                handles().lock.lock();
                kernel().lock.lock();
                clockLock().lock();
            },
            [] {
                clockLock().unlock();
                kernel().lock.unlock();
                handles().lock.unlock();
            },
            [] {
                clockLock().unlock();
                // The lock is this thread's, taken above; the signal may still
                // count waiters of the parent's other threads.
                kernel().lock.unlock();
                new (&kernel().signal) std::condition_variable;
                handles().lock.unlock();
            });
        return true;
    }();
    (void)registered;
}

std::mutex& kernelLock() { return kernel().lock; }
std::condition_variable& kernelSignal() { return kernel().signal; }
void kernelChanged() { kernel().signal.notify_all(); }

HANDLE makeHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = handles();
    std::lock_guard guard(table.lock);
    const uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> objectOf(HANDLE handle) {
    HandleTable& table = handles();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

// The last handle may go while a thread still owns the mutex.
MutexObject::~MutexObject() {
    std::lock_guard guard(kernelLock());
    if (owner) std::erase(owner->ownedMutexes, this);
}

bool MutexObject::acquire(ThreadState& thread) {
    if (owner != &thread) {
        owner = &thread;
        recursion = 0;
        thread.ownedMutexes.push_back(this);
    }
    ++recursion;
    const bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
}

void abandonMutex(MutexObject* mutex) {
    mutex->owner = nullptr;
    mutex->recursion = 0;
    mutex->abandoned = true;
}

}  // namespace qfwin32

using namespace qfwin32;

namespace {

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" QF_EXPORT HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name && *name) {
        // Named objects are not shared between processes here; no caller names one.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return makeHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

extern "C" QF_EXPORT BOOL SetEvent(HANDLE handle) {
    auto event = objectAs<EventObject>(handle);
    if (!event) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard guard(kernelLock());
    event->state = true;
    kernelChanged();
    return TRUE;
}

extern "C" QF_EXPORT BOOL ResetEvent(HANDLE handle) {
    auto event = objectAs<EventObject>(handle);
    if (!event) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard guard(kernelLock());
    event->state = false;
    return TRUE;
}

extern "C" QF_EXPORT BOOL PulseEvent(HANDLE handle) {
    auto event = objectAs<EventObject>(handle);
    if (!event) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard guard(kernelLock());
    pulseWaiters(event.get());
    event->state = false;
    kernelChanged();
    return TRUE;
}

extern "C" QF_EXPORT HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    if (name && *name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto mutex = std::make_shared<MutexObject>();
    if (initialOwner) {
        std::lock_guard guard(kernelLock());
        mutex->acquire(currentThread());
    }
    SetLastError(ERROR_SUCCESS);
    return makeHandle(std::move(mutex));
}

extern "C" QF_EXPORT BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = objectAs<MutexObject>(handle);
    if (!mutex) return fail(ERROR_INVALID_HANDLE);
    ThreadState& thread = currentThread();
    std::lock_guard guard(kernelLock());
    if (mutex->owner != &thread) return fail(ERROR_NOT_OWNER);
    if (--mutex->recursion == 0) {
        mutex->owner = nullptr;
        std::erase(thread.ownedMutexes, mutex.get());
        kernelChanged();
    }
    return TRUE;
}

extern "C" QF_EXPORT HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount,
                                             LPCSTR name) {
    if ((name && *name) || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return makeHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

extern "C" QF_EXPORT BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
    auto semaphore = objectAs<SemaphoreObject>(handle);
    if (!semaphore) return fail(ERROR_INVALID_HANDLE);
    if (releaseCount <= 0) return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard guard(kernelLock());
    if (releaseCount > semaphore->maximum - semaphore->count) return fail(ERROR_TOO_MANY_POSTS);
    if (previousCount) *previousCount = semaphore->count;
    semaphore->count += releaseCount;
    kernelChanged();
    return TRUE;
}

extern "C" QF_EXPORT BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& table = handles();
        std::lock_guard guard(table.lock);
        const auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (found == table.objects.end()) return fail(ERROR_INVALID_HANDLE);
        object = std::move(found->second);
        table.objects.erase(found);
    }
    // The object itself lives on while another handle, a waiter or its thread holds it.
    object.reset();
    return TRUE;
}

extern "C" QF_EXPORT HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

extern "C" QF_EXPORT BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD options) {
    auto object = objectOf(source);
    if (!object || !target) return fail(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    *target = makeHandle(object);
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    return TRUE;
}
