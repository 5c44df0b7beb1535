// WaitForSingleObject, WaitForMultipleObjects and the engine behind every
// wait of the layer, the pumping waits of the window thread included.
#include <algorithm>
#include <chrono>
#include <list>

#include "clock_internal.h"
#include "never_destroyed.h"
#include "qf_export.h"
#include "sync_objects.h"

namespace qfwin32 {
namespace {

struct Waiter {
    const std::vector<std::shared_ptr<KernelObject>>* objects;
    bool waitAll;
    int pulsedIndex = -1;  // set by PulseEvent for the object that ended the wait
};

// The threads now waiting, for PulseEvent; guarded by the kernel lock.
std::list<Waiter*>& waiters() {
    static std::list<Waiter*>& list = NeverDestroyed<std::list<Waiter*>>();
    return list;
}

// Checks the objects and takes them when the wait is satisfied. Kernel lock held.
// Returns the wait result, or WAIT_TIMEOUT when it is not satisfied yet.
DWORD trySatisfy(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, ThreadState& thread) {
    const DWORD count = static_cast<DWORD>(objects.size());
    if (waitAll) {
        for (const auto& object : objects)
            if (!object->signalled(thread)) return WAIT_TIMEOUT;
        DWORD abandonedIndex = count;
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->acquire(thread) && abandonedIndex == count) abandonedIndex = i;
        return abandonedIndex == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandonedIndex;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->signalled(thread)) return objects[i]->acquire(thread) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
    }
    return WAIT_TIMEOUT;
}

}  // namespace

void pulseWaiters(EventObject* event) {
    for (Waiter* waiter : waiters()) {
        if (waiter->waitAll || waiter->pulsedIndex >= 0) continue;
        const auto& objects = *waiter->objects;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i].get() == event) {
                waiter->pulsedIndex = static_cast<int>(i);
                break;
            }
        }
        if (waiter->pulsedIndex >= 0 && !event->manualReset) break;
    }
}

// How often a pumping wait lets the window backend handle its toolkit's events.
constexpr int kBackendPumpStepMs = 15;

DWORD waitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, MessageMode mode) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && mode == MessageMode::none)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Holding the objects keeps them alive while another thread closes their handles.
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = objectOf(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    ThreadState& thread = currentThread();
    const bool forever = milliseconds == INFINITE;
    const uint64_t deadline = forever ? 0 : clockNow() + milliseconds;
    Waiter waiter{&objects, waitAll};
    bool backendPumps = true;  // until the window backend says this thread is not its own

    std::unique_lock lock(kernelLock());
    waiters().push_back(&waiter);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (waiter.pulsedIndex >= 0) {
            result = WAIT_OBJECT_0 + static_cast<DWORD>(waiter.pulsedIndex);
            break;
        }
        if (count > 0) {
            result = trySatisfy(objects, waitAll, thread);
            if (result != WAIT_TIMEOUT) break;
        }
        if (mode != MessageMode::none) {
            if (hasSentMessages(thread)) {
                lock.unlock();
                handleSentMessages();
                lock.lock();
                continue;
            }
            if (mode != MessageMode::handleSent && hasPostedMessages(thread, mode == MessageMode::returnOnInput)) {
                if (mode == MessageMode::returnOnInput) {
                    result = WAIT_OBJECT_0 + count;
                    break;
                }
                lock.unlock();
                dispatchPostedMessages();
                lock.lock();
                continue;
            }
        }
        if (!forever && clockNow() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (mode == MessageMode::pump && backendPumps) {
            lock.unlock();
            backendPumps = pumpBackendEvents();
            lock.lock();
            // The toolkit's windows stay drawn and usable while the thread
            // waits; a change while the lock was free waits out one step at
            // most. A thread the backend does not pump looks again at once
            // and waits plainly from then on.
            if (backendPumps && waiter.pulsedIndex < 0)
                kernelSignal().wait_for(lock, std::chrono::milliseconds(kBackendPumpStepMs));
            continue;
        }
        if (forever)
            kernelSignal().wait(lock);
        else
            kernelSignal().wait_until(lock, realTimeOf(deadline));
    }
    waiters().remove(&waiter);
    return result;
}

}  // namespace qfwin32

using namespace qfwin32;

QF_EXPORT DWORD QfWaiterCount(HANDLE handle) {
    auto object = objectOf(handle);
    if (!object) return 0;
    std::lock_guard guard(kernelLock());
    DWORD count = 0;
    for (const Waiter* waiter : waiters())
        for (const auto& waited : *waiter->objects)
            if (waited == object) {
                ++count;
                break;
            }
    return count;
}

extern "C" QF_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return waitForObjects(1, &handle, false, milliseconds, MessageMode::none);
}

extern "C" QF_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                                  DWORD milliseconds) {
    return waitForObjects(count, handles, waitAll != FALSE, milliseconds, MessageMode::none);
}
