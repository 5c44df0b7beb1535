// Events, mutexes, semaphores and threads as kernel objects.
#pragma once

#include "kernel.h"

namespace qfwin32 {

class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool state) : manualReset(manualReset), state(state) {}
    bool signalled(const ThreadState&) const override { return state; }
    bool acquire(ThreadState&) override {
        if (!manualReset) state = false;
        return false;
    }
    const bool manualReset;
    bool state;
};

class MutexObject : public KernelObject {
public:
    ~MutexObject() override;
    bool signalled(const ThreadState& thread) const override { return owner == nullptr || owner == &thread; }
    bool acquire(ThreadState& thread) override;
    ThreadState* owner = nullptr;
    uint32_t recursion = 0;
    bool abandoned = false;
};

class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    bool signalled(const ThreadState&) const override { return count > 0; }
    bool acquire(ThreadState&) override {
        --count;
        return false;
    }
    LONG count;
    const LONG maximum;
};

class ThreadJoiner;

class ThreadObject : public KernelObject {
public:
    bool signalled(const ThreadState&) const override { return ended; }
    bool acquire(ThreadState&) override { return false; }
    bool ended = false;
    bool suspended = false;  // created suspended and not yet resumed
    ThreadJoiner* joiner = nullptr;  // joins the thread before its end is signalled
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
};

// Ends the waits of threads waiting for `event` now (all of them for a
// manual-reset event, one for an auto-reset event). Kernel lock held.
void pulseWaiters(EventObject* event);

}  // namespace qfwin32
