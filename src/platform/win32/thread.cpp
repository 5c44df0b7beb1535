// Threads: CreateThread on POSIX threads, the per-thread state of the layer,
// and what happens when a thread ends (its mutexes are abandoned, its
// message queue closed, then, once none of its code runs any more, its
// handle is signalled).
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "never_destroyed.h"
#include "qf_export.h"
#include "sync_objects.h"
#include "win32/process_mark.h"

namespace qfwin32 {
namespace {

std::atomic<DWORD> nextThreadId{1};

// Thrown by ExitThread on a thread the layer started; caught by its start routine.
struct ThreadExit {
    DWORD code;
};

thread_local bool startedByLayer = false;

struct StartBlock {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

void signalEnd(ThreadObject& object, DWORD exitCode) {
    std::lock_guard guard(kernelLock());
    object.exitCode = exitCode;
    object.ended = true;
    kernelChanged();
}

}  // namespace

// A thread's code still runs after its routine: the destructors of its
// thread_local objects, the C++ run time's and the C library's end. A waiter
// that sees the handle signalled may take down what that code uses (at the
// process's end, everything), so the handle is signalled by this thread once
// the ended thread is joined. It waits on state that is never destroyed, and
// lives as long as the process.
class ThreadJoiner {
public:
    // The process's joiner; a child made by fork() starts its own.
    static ThreadJoiner* Get() {
        static std::mutex& startLock = NeverDestroyed<std::mutex>();
        static ThreadJoiner* joiner = nullptr;
        static QfProcessMark owner;
        std::lock_guard guard(startLock);
        if (!joiner || owner.Elsewhere()) {
            joiner = Start();
            owner.Mark();
        }
        return joiner;
    }

    void Add(pthread_t native, std::shared_ptr<ThreadObject> object, DWORD exitCode) {
        {
            std::lock_guard guard(lock_);
            ended_.push_back(Ended{native, std::move(object), exitCode});
        }
        wake_.notify_one();
    }

private:
    struct Ended {
        pthread_t native{};
        std::shared_ptr<ThreadObject> object;
        DWORD exitCode = 0;
    };

    // Null when no thread can be started; threads then signal their own end.
    static ThreadJoiner* Start() {
        auto* joiner = new ThreadJoiner;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t native;
        const int failure = pthread_create(&native, &attributes, &ThreadJoiner::Main, joiner);
        pthread_attr_destroy(&attributes);
        if (failure != 0) {
            delete joiner;
            return nullptr;
        }
        return joiner;
    }

    static void* Main(void* argument) {
        pthread_setname_np(pthread_self(), "qf-thread-end");
        auto* joiner = static_cast<ThreadJoiner*>(argument);
        for (;;) {
            Ended ended;
            {
                std::unique_lock lock(joiner->lock_);
                joiner->wake_.wait(lock, [joiner] { return !joiner->ended_.empty(); });
                ended = std::move(joiner->ended_.front());
                joiner->ended_.pop_front();
            }
            pthread_join(ended.native, nullptr);
            signalEnd(*ended.object, ended.exitCode);
        }
        return nullptr;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Ended> ended_;
};

namespace {

void* threadMain(void* argument) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    startedByLayer = true;
    ThreadState& state = currentThread();
    {
        std::unique_lock lock(kernelLock());
        state.id = block->thread->id;
        kernelSignal().wait(lock, [&] { return !block->thread->suspended; });
    }
    DWORD exitCode = 0;
    try {
        exitCode = block->start(block->parameter);
    } catch (const ThreadExit& exit) {
        exitCode = exit.code;
    }
    currentThread().finish();
    std::shared_ptr<ThreadObject> object = std::move(block->thread);
    block.reset();
    if (ThreadJoiner* joiner = object->joiner) {
        joiner->Add(pthread_self(), std::move(object), exitCode);
    } else {
        signalEnd(*object, exitCode);
    }
    return nullptr;
}

}  // namespace

ThreadState::ThreadState() : id(nextThreadId.fetch_add(1)) {}

ThreadState::~ThreadState() { finish(); }

void ThreadState::finish() {
    {
        std::lock_guard guard(kernelLock());
        if (finished) return;
        finished = true;
        for (MutexObject* mutex : ownedMutexes) abandonMutex(mutex);
        ownedMutexes.clear();
        kernelChanged();
    }
    closeMessageQueue(*this);
}

namespace {

thread_local ThreadState* current = nullptr;
thread_local bool reaped = false;

// Ends the thread's state when the thread ends. The state itself is a plain
// pointer, so code that runs later on the thread (static destructors at
// process exit) still finds a state instead of a destroyed object.
struct Reaper {
    ~Reaper() {
        if (current) {
            current->finish();
            delete current;
            current = nullptr;
        }
        reaped = true;
    }
};

// States made after the thread's reaper ran; kept until the process ends.
std::vector<ThreadState*>& lateStates() {
    static std::vector<ThreadState*>& states = NeverDestroyed<std::vector<ThreadState*>>();
    return states;
}

}  // namespace

ThreadState& currentThread() {
    if (!current) {
        current = new ThreadState;
        if (!reaped) {
            thread_local Reaper reaper;
            (void)reaper;
        } else {
            std::lock_guard guard(kernelLock());
            lateStates().push_back(current);
        }
    }
    return *current;
}

}  // namespace qfwin32

using namespace qfwin32;

extern "C" QF_EXPORT HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t stackSize, LPTHREAD_START_ROUTINE start,
                                         LPVOID parameter, DWORD flags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    // A thread id is taken from the same counter as the ids of other threads.
    object->id = nextThreadId.fetch_add(1);
    object->suspended = (flags & CREATE_SUSPENDED) != 0;
    auto block = std::make_unique<StartBlock>(StartBlock{object, start, parameter});

    // Joined by the thread that signals its end, when there is one.
    object->joiner = ThreadJoiner::Get();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, object->joiner ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attributes, stackSize);
    }
    pthread_t native;
    const int failure = pthread_create(&native, &attributes, threadMain, block.get());
    pthread_attr_destroy(&attributes);
    if (failure != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block.release();  // the thread owns it now
    if (threadId) *threadId = object->id;
    SetLastError(ERROR_SUCCESS);
    return makeHandle(std::move(object));
}

extern "C" QF_EXPORT DWORD ResumeThread(HANDLE handle) {
    auto thread = objectAs<ThreadObject>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard guard(kernelLock());
    const DWORD previous = thread->suspended ? 1 : 0;
    thread->suspended = false;
    kernelChanged();
    return previous;
}

extern "C" QF_EXPORT BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = objectAs<ThreadObject>(handle);
    if (!thread || !exitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(kernelLock());
    *exitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

extern "C" QF_EXPORT DWORD GetThreadId(HANDLE handle) {
    auto thread = objectAs<ThreadObject>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return thread->id;
}

// Threads cannot be killed safely here (locks, heap, the C++ run time);
// callers ask a thread to stop and wait for it instead.
extern "C" QF_EXPORT BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
    auto thread = objectAs<ThreadObject>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (thread->id == currentThread().id) ExitThread(exitCode);
    {
        std::lock_guard guard(kernelLock());
        if (thread->ended) return TRUE;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

extern "C" QF_EXPORT DWORD GetCurrentThreadId() { return currentThread().id; }

extern "C" QF_EXPORT void ExitThread(DWORD exitCode) {
    if (startedByLayer) throw ThreadExit{exitCode};
    currentThread().finish();
    pthread_exit(nullptr);
}
