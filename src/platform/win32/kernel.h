// Inside the layer: kernel objects, the handle table, the per-thread state
// and the one lock that guards them all.
//
// Every object's signal state, every message queue and every waiter is
// guarded by kernelLock(). A change that may end a wait calls
// kernelChanged(), which wakes all waiters; each re-checks its own
// condition. One lock keeps waits for several objects (and for objects
// together with messages) simple and free of lock-order problems; the
// system has only a handful of threads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/sync.h"

namespace qfwin32 {

std::mutex& kernelLock();
// Wakes every waiter; call with the lock held.
void kernelChanged();
std::condition_variable& kernelSignal();

struct ThreadState;

// A waitable object behind a HANDLE. The methods are called with the kernel lock held.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Whether a wait by `thread` would be satisfied now.
    virtual bool signalled(const ThreadState& thread) const = 0;
    // Takes the object for a satisfied wait (resets an auto-reset event,
    // takes a mutex or a semaphore count). Returns true when the wait
    // reports the object as abandoned.
    virtual bool acquire(ThreadState& thread) = 0;
};

// Adds an object to the handle table and returns its new handle.
HANDLE makeHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (the caller sets the error).
std::shared_ptr<KernelObject> objectOf(HANDLE handle);
template <class T>
std::shared_ptr<T> objectAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(objectOf(handle));
}

struct MessageQueue;  // window_queue.cpp
class MutexObject;

// What the layer keeps for each thread that uses it.
struct ThreadState {
    DWORD id = 0;
    std::vector<MutexObject*> ownedMutexes;  // guarded by the kernel lock
    std::shared_ptr<MessageQueue> queue;     // made on first use of messages
    bool finished = false;

    ThreadState();
    ~ThreadState();
    // Abandons the mutexes the thread still owns and closes its message
    // queue. Runs when the thread ends; may run earlier, once.
    void finish();
};

ThreadState& currentThread();

// Called with the kernel lock held when a thread ends holding a mutex.
void abandonMutex(MutexObject* mutex);
// Called when a thread ends, without the kernel lock.
void closeMessageQueue(ThreadState& thread);

// How a wait treats the calling thread's messages.
enum class MessageMode {
    none,          // a plain wait
    handleSent,    // messages sent from other threads are handled while waiting
    returnOnInput, // as handleSent, and a posted message ends the wait
    pump,          // as handleSent, and posted messages are dispatched
};

// The waiting engine behind every wait function.
DWORD waitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, MessageMode mode);

// Message hooks used by the waiting engine, from the window code. With the
// kernel lock held: whether the thread has sent or posted messages waiting.
bool hasSentMessages(const ThreadState& thread);
bool hasPostedMessages(const ThreadState& thread, bool includeQuit);
// Without the lock: handles the thread's sent messages; dispatches its posted ones.
void handleSentMessages();
void dispatchPostedMessages();
// Without the lock: the window backend handles its toolkit's events on this
// thread; true when it did (the wait then looks again after a short step).
bool pumpBackendEvents();

}  // namespace qfwin32
