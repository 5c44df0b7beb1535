/*
 * Runs threads through the Win32 calls of win32.h and checks what a waiter learns from the handle:
 * whether it is signalled, and with which exit code. The routines are lambdas without captures,
 * since they must convert to a plain function pointer, so they share state with the test through
 * the LPVOID parameter or static atomics. An event passed as the parameter either holds a thread
 * in its routine or reports that it got there. Where a routine waits on an event, the test sets it
 * and waits for the thread before closing either handle.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "win32/win32.h"

TEST(Thread, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
    // Manual-reset and unsignalled at first: the thread cannot end before SetEvent, so the checks
    // in between meet a running thread on every run.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID e) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(e), INFINITE);
            return 42;
        },
        release, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A timeout of 0 only polls, so the test does not block on a thread that is still held.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(thread);
    CloseHandle(release);
}

TEST(Thread, ClosingTheHandleOfARunningThreadIsFine) {
    static std::atomic<bool> ran{false};
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID e) -> DWORD {
            Sleep(20);
            ran = true;
            // Set after the flag is stored, so a waiter woken by the event finds ran true. With
            // the thread's handle closed, this event is what tells the test that the routine got
            // this far.
            SetEvent(static_cast<HANDLE>(e));
            return 0;
        },
        done, 0, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    CloseHandle(done);
}

TEST(Thread, ExitThreadEndsWithItsCode) {
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            ExitThread(9);
        },
        nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(thread);
}

TEST(Thread, SuspendedThreadWaitsForResume) {
    static std::atomic<bool> started;
    // The static keeps its value when the test is repeated in one process, so it is cleared before
    // the thread exists.
    started = false;
    HANDLE thread = CreateThread(
        nullptr, 64 * 1024,
        [](LPVOID) -> DWORD {
            started = true;
            return 0;
        },
        nullptr, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(started.load());
    // ResumeThread returns the suspend count from before the call: CREATE_SUSPENDED made it 1, and
    // the drop to 0 lets the thread run.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(started.load());
    CloseHandle(thread);
}

TEST(Thread, TerminateOfARunningThreadIsRefused) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, release, 0,
        nullptr);
    EXPECT_FALSE(TerminateThread(thread, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The refused call left the thread waiting on the event, so it has to be released before the
    // handles are closed.
    SetEvent(release);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_TRUE(TerminateThread(thread, 1));  // already ended
    CloseHandle(thread);
    CloseHandle(release);
}

TEST(Thread, WaitForAllThreadsOfAGroup) {
    HANDLE threads[4];
    static std::atomic<int> finished{0};
    finished = 0;
    for (HANDLE& thread : threads)
        thread = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                Sleep(5);
                ++finished;
                return 0;
            },
            nullptr, 0, nullptr);
    // TRUE waits for all four handles; with FALSE the first thread to end would satisfy the wait
    // and finished could still be below 4.
    EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(finished.load(), 4);
    for (HANDLE thread : threads) CloseHandle(thread);
}

// What a thread leaves to run after its routine: the destructors of its
// thread_local objects, here a slow one.
struct SlowThreadEnd {
    static inline std::atomic<bool> done{false};
    ~SlowThreadEnd() {
        // Widens the gap between the routine's end and the thread's last code: a handle signalled
        // at the routine's end would wake the waiter about 50 ms too early, with done still false.
        Sleep(50);
        done = true;
    }
};

// A waiter that sees the handle signalled may take down what the thread
// used (at the process's end, everything): by then none of the thread's code
// may still run, whether its routine returned or called ExitThread.
TEST(Thread, HandleIsSignalledOnlyAfterTheThreadsLastCode) {
    const LPTHREAD_START_ROUTINE ways[] = {
        [](LPVOID) -> DWORD {
            // Constructed when control first passes here, which also registers its destructor to
            // run at this thread's end.
            thread_local SlowThreadEnd end;
            (void)end;
            return 7;
        },
        [](LPVOID) -> DWORD {
            thread_local SlowThreadEnd end;
            (void)end;
            ExitThread(7);
        },
    };
    for (LPTHREAD_START_ROUTINE way : ways) {
        // Cleared for each way, or the second pass would succeed on the true left by the first.
        SlowThreadEnd::done = false;
        HANDLE thread = CreateThread(nullptr, 0, way, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(SlowThreadEnd::done.load());
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 7u);
        CloseHandle(thread);
    }
}
