/*
 * Tests the synchronisation calls of a Win32 layer on a POSIX host: events, mutexes, semaphores,
 * waits on several objects, handles, critical sections, interlocked arithmetic and use across
 * fork. Much of the checking is done with zero time-out waits, which report an object's state at
 * once but also take it: a successful probe resets an auto-reset event, lowers a semaphore and
 * adds a hold on a mutex, so the order of the probes matters. Tests that need a thread to be
 * blocked already poll the object's waiter count before they act. Ownership is probed from a
 * second thread, because the owner's own wait would succeed recursively.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "win32/win32.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs code on a thread of the layer and waits for it to end.
DWORD runOnThread(DWORD (*body)(LPVOID), void* parameter) {
    HANDLE thread = CreateThread(nullptr, 0, body, parameter, 0, nullptr);
    // Expectations rather than assertions: a fatal gtest assertion returns without a value, which
    // does not compile in a function returning DWORD.
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // The code is final because the wait above has seen the thread end, and it is read while the
    // handle is still open.
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

// Speeds up the layer's clock for one test and puts the old speed back afterwards. The speed
// outlives the fixture object, so without the restore later tests in the same process would run
// with it too.
class SyncTimeOut : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = QfClockSpeed();
        QfSetClockSpeed(1000);
    }
    void TearDown() override { QfSetClockSpeed(previous_); }

private:
    uint32_t previous_ = 1;
};

// Waits until `count` threads wait on the object.
void awaitWaiters(HANDLE object, DWORD count) {
    while (QfWaiterCount(object) != count) std::this_thread::yield();
}

}  // namespace

TEST(Event, AutoResetReleasesOneWaitThenResets) {
    // Auto-reset and initially signalled, so the first wait succeeds without a SetEvent and uses
    // the signal up; the second finds nothing.
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    SetEvent(event);  // setting twice still releases one wait
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The second success shows that a wait does not consume a manual-reset event; ResetEvent is
    // what ends the signalled state.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, ManualResetWakesEveryWaiter) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    // No need to wait until the four threads are blocked: the event stays set, so a thread that
    // reaches its wait late passes as well.
    SetEvent(event);
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken.load(), 4);
    CloseHandle(event);
}

TEST(Event, PulseReleasesTheWaitersPresentAndLeavesTheEventReset) {
    for (BOOL manual : {TRUE, FALSE}) {
        HANDLE event = CreateEventA(nullptr, manual, FALSE, nullptr);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
            });
        // A pulse reaches just the threads waiting at that moment. Without this a late thread
        // would miss it and block, and the counts below would be wrong.
        awaitWaiters(event, 3);
        PulseEvent(event);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        // With three waiters, a manual-reset pulse frees 3 and leaves 0; an auto-reset pulse frees
        // 1 and leaves 2.
        const DWORD left = manual ? 0 : 2;  // an auto-reset pulse releases one waiter
        // The released waiters leave; a pulse that released too many would go below `left`.
        while (QfWaiterCount(event) > left) std::this_thread::yield();
        // Gives a wrongly released extra waiter time to leave, so that the check below can catch
        // it. The loop above stops as soon as the count has come down to `left`.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(QfWaiterCount(event), left);
        // Frees the two waiters left in the auto-reset case, going from 2 to 1 to 0. The count
        // must drop before the next SetEvent, since two sets in a row can merge into one signal
        // and leave a thread blocked for good.
        for (DWORD i = 0; i < left; ++i) {
            SetEvent(event);
            awaitWaiters(event, left - 1 - i);
        }
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(woken.load(), 3) << (manual ? "manual" : "auto");
        CloseHandle(event);
    }
}

TEST(Event, PulseWithoutWaitersLeavesNothingBehind) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    PulseEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Mutex, OwnerMayTakeItRecursivelyAndMustReleaseAsOften) {
    // Created already owned, which counts as the first hold; the two waits below add the second
    // and third.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned three times now

    auto tryTake = [](LPVOID m) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(m), 0); };
    // Three holds become two, then one, and the other thread must time out both times. The third
    // release, after the loop, frees the mutex, so a fourth fails.
    for (int release = 0; release < 2; ++release) {
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(runOnThread(tryTake, mutex), WAIT_TIMEOUT);
    }
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST(Mutex, ReleaseByAnotherThreadFailsWithNotOwner) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    // The last error belongs to the calling thread, so it is read there and handed back as the
    // exit code. Zero would mean that the release had succeeded.
    const DWORD error = runOnThread(
        [](LPVOID m) -> DWORD { return ReleaseMutex(static_cast<HANDLE>(m)) ? 0 : GetLastError(); }, mutex);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    // The refused release has left this thread's ownership intact.
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Mutex, OwnerEndingHoldingItAbandonsItToTheNextWaiterOnce) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Ends while owning the mutex twice.
    runOnThread(
        [](LPVOID m) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(m), INFINITE);
            return WaitForSingleObject(static_cast<HANDLE>(m), INFINITE);
        },
        mutex);
    // An abandoned result still grants ownership, so a release must follow. The abandonment is
    // reported once: the next wait gives the ordinary result.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Mutex, AbandonmentWakesAThreadAlreadyWaiting) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE owned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A lambda without captures is needed to convert to the thread function pointer, so the
    // handles travel through the parameter. The struct lives on this stack and must outlast the
    // owner thread, which the wait on `owner` below ensures.
    struct Handles {
        HANDLE mutex, owned, finish;
    } handles{mutex, owned, finish};
    HANDLE owner = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* h = static_cast<Handles*>(p);
            WaitForSingleObject(h->mutex, INFINITE);
            SetEvent(h->owned);
            WaitForSingleObject(h->finish, INFINITE);
            return 7;
        },
        &handles, 0, nullptr);
    // The waiter may start once the mutex is taken; otherwise it could get the mutex first and see
    // a normal result instead of an abandoned one.
    WaitForSingleObject(owned, INFINITE);
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
        // Released by the thread that took it, so that the mutex is not abandoned a second time
        // when this thread ends.
        ReleaseMutex(mutex);
    });
    // The owner may end only when the waiter is blocked. Otherwise the test would cover taking a
    // mutex abandoned earlier, not waking a thread that already waits.
    awaitWaiters(mutex, 1);
    SetEvent(finish);
    waiter.join();
    EXPECT_EQ(WaitForSingleObject(owner, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : {owner, finish, owned, mutex}) CloseHandle(h);
}

TEST(Mutex, ClosingTheLastHandleWhileOwnedIsSafe) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_TRUE(CloseHandle(mutex));
    // The owner thread's end must not reach the freed mutex.
    std::thread([] {
        // Repeated on a short-lived thread so that the owner's end happens within the test; the
        // thread running the test lives on after it.
        HANDLE other = CreateMutexA(nullptr, TRUE, nullptr);
        CloseHandle(other);
    }).join();
}

TEST(Semaphore, CountsAndMaximum) {
    // Starts at 2 with a maximum of 3: two waits bring it to 0 and the third times out.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 2, 3, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Goes from 0 to the maximum of 3 in one call, and `previous` receives the count before the
    // release.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));  // beyond the maximum
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    // A release count of zero is refused too.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    // Exactly three waits succeed, so neither refused release changed the count.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST(Semaphore, RefusesBadCounts) {
    struct Case {
        LONG initial, maximum;
    };
    // A negative initial count, an initial count above the maximum, and a maximum of zero.
    for (Case c : {Case{-1, 1}, Case{2, 1}, Case{0, 0}}) {
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Semaphore, BinarySemaphoreSerialisesThreads) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                WaitForSingleObject(semaphore, INFINITE);
                // `inside` counts the threads between the wait and the release. If the semaphore
                // let two in together, the later one would see 2.
                const int now = ++inside;
                if (now > worst) worst = now;
                --inside;
                ReleaseSemaphore(semaphore, 1, nullptr);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(worst.load(), 1);
    CloseHandle(semaphore);
}

TEST(WaitMultiple, AnyReportsTheFirstSignalledIndex) {
    HANDLE events[3];
    for (HANDLE& event : events) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Set in reverse order to show that the lowest signalled index wins, not the event set first.
    // The events are auto-reset, so index 1 is used up, then index 2, and the third wait times
    // out.
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE event : events) CloseHandle(event);
}

TEST(WaitMultiple, AllTakesNothingUntilEveryObjectIsSignalled) {
    HANDLE objects[2] = {CreateEventA(nullptr, FALSE, TRUE, nullptr), CreateSemaphoreA(nullptr, 0, 1, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(objects[0], 0), WAIT_OBJECT_0);  // the event was not consumed
    // The probe above has used up the event's signal, so it is set again for the wait on both.
    SetEvent(objects[0]);
    // The release may come before or during the wait; the result is the same either way.
    std::thread releaser([&] { ReleaseSemaphore(objects[1], 1, nullptr); });
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, INFINITE), WAIT_OBJECT_0);
    releaser.join();
    // Both time out now, because the successful wait took the event and the semaphore together.
    EXPECT_EQ(WaitForSingleObject(objects[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(objects[1], 0), WAIT_TIMEOUT);
    for (HANDLE object : objects) CloseHandle(object);
}

TEST(WaitMultiple, AbandonedMutexReportsItsIndex) {
    HANDLE objects[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateMutexA(nullptr, FALSE, nullptr)};
    // The thread ends while owning the mutex. It is a std::thread, so abandonment must also work
    // for threads not made by CreateThread.
    std::thread([&] { WaitForSingleObject(objects[1], INFINITE); }).join();
    // The index is added to the abandoned base value, as it is to WAIT_OBJECT_0 for a normal
    // result.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(objects[1]);
    for (HANDLE object : objects) CloseHandle(object);
}

TEST_F(SyncTimeOut, LongTimeOutsEndInClockTime) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE objects[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), mutex};
    const auto start = std::chrono::steady_clock::now();
    // A second thread is needed because this one owns the mutex and its own wait would succeed at
    // once. Neither the mutex nor the event becomes available while `other` runs, so the three
    // waits can end only by time-out.
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_TIMEOUT);      // ASPI command time-out
        EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 60000), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 240000), WAIT_TIMEOUT);
    });
    other.join();
    // The time-outs add up to 30 + 60 + 240 = 330 seconds, so finishing within 5 real seconds
    // shows that they follow the faster clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ReleaseMutex(mutex);
    for (HANDLE object : objects) CloseHandle(object);
}

TEST(Handles, BadHandlesFail) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // No handle is created between the close and these calls, so the old value cannot have been
    // given to a new object.
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_FALSE(SetEvent(mutex));  // not an event
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
    // The layer refuses to create a named event.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
}

TEST(Handles, DuplicateKeepsTheObjectAfterTheFirstHandleCloses) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, event);
    // Signalled through one handle and seen through the other: the state belongs to the object,
    // and closing the first handle does not destroy it.
    SetEvent(event);
    CloseHandle(event);
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    CloseHandle(copy);
}

TEST(Handles, ClosingAHandleAnotherThreadWaitsOnKeepsTheWaitValid) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0); });
    // The waiter blocked through `event` but is counted through `copy`, since the count belongs to
    // the object. It must be waiting before the close, or its wait would start on a closed handle.
    awaitWaiters(copy, 1);
    CloseHandle(event);
    SetEvent(copy);
    waiter.join();
    CloseHandle(copy);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    // Starts as the opposite of the expected result, so the check fails if the thread does not
    // store its answer.
    bool otherGotIn = true;
    std::thread([&] { otherGotIn = TryEnterCriticalSection(&section); }).join();
    EXPECT_FALSE(otherGotIn);
    // Entered twice, so it must be left twice before another thread can get in.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::thread([&] {
        otherGotIn = TryEnterCriticalSection(&section);
        // The thread must give the section back before it ends, as the section has to be free when
        // it is deleted.
        if (otherGotIn) LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(otherGotIn);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnsTheWin32Results) {
    LONG value = 5;
    // Increment and decrement return the new value; the exchange calls return the old one. The
    // value goes 5, 6, 5, 9, 11, stays 11 when compared with 7, and becomes 1 when compared with
    // 11.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 2), 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 11);  // no match: unchanged
    EXPECT_EQ(value, 11);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 11), 11);
    EXPECT_EQ(value, 1);

    LONG counter = 0;
    std::vector<std::thread> threads;
    // Four threads of 10000 increments must give exactly 40000; a lost update would leave less.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 40000);
}

// In a forked child: the parent's other threads, whose stacks held what they
// use, are not there, and the leak check would call that lost.
std::atomic<bool> forkedChild{false};
// LeakSanitizer calls this hook by name and skips its check when the result is not zero. Nothing
// here calls it, so the attributes keep it in the program and visible to the sanitizer.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() { return forkedChild ? 1 : 0; }

// A child forked while another thread is inside the kernel (an event set,
// a wait) ends with its own status: its exit ends its thread's state, which
// takes the kernel's lock, and no thread of the child holds it.
TEST(Fork, AChildForkedWhileAnotherThreadUsesTheKernelEnds) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    WaitForSingleObject(event, 0);  // this thread has a state for its exit to end
    std::atomic<bool> stop{false};
    // Keeps entering and leaving the kernel, so that a fork is likely to happen while this thread
    // is inside it.
    std::thread busy([&] {
        while (!stop) {
            SetEvent(event);
            WaitForSingleObject(event, 0);
        }
    });
    // Without the locks taken across fork a child hangs within the first
    // three rounds; each round forks the whole test process, which takes
    // seconds on a busy machine.
    int hung = 0, wrong = 0;
    // Stops at the first hang, since each one costs the full 30-second deadline.
    for (int round = 0; round < 10 && hung == 0; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Changes the child's copy of the memory; the parent keeps false and its leak check.
            forkedChild = true;
            // Either result will do, as the event's state depends on where the busy thread was at
            // the fork. What counts is that the call returns.
            WaitForSingleObject(event, 0);
            // std::exit runs the calling thread's thread-local destructors and the static ones,
            // which _exit would skip, and that end-of-thread work is what the test is after.
            std::exit(7);
        }
        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // WNOHANG makes waitpid return 0 while the child still runs, so a hang can be timed
        // instead of blocking the parent as well.
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done != child) {
            ++hung;
            kill(child, SIGKILL);
            // Waits without a limit now that the child has been killed, so that no zombie is left
            // behind.
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 7) {
            // The child ended in time, but by a signal or with a status other than 7.
            ++wrong;
        }
    }
    stop = true;
    busy.join();
    CloseHandle(event);
    EXPECT_EQ(hung, 0) << "a child waited for good on its parent's kernel lock";
    EXPECT_EQ(wrong, 0);
}
