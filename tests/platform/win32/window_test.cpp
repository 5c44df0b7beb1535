/*
 * Checks how Win32-style windows, message queues and waits behave when several threads use them. A
 * window is made with a procedure and a log, messages are posted or sent to it, and the tests
 * compare the log, the answers and the error codes. Posted messages wait for the owner thread to
 * fetch them, while a send from another thread blocks until the owner handles it, so many tests
 * turn on who is waiting for whom. Later tests replace the windows with a fake backend reached
 * through a table of functions, and the last ones check packed words, the enabled state and the
 * focus.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

constexpr UINT kProgress = WM_USER + 10;  // a worker's synchronous progress report
constexpr UINT kEcho = WM_USER + 11;      // answers wParam + 1
constexpr UINT kWhere = WM_USER + 12;     // answers the thread that handles it
constexpr UINT kQuit = WM_USER + 13;      // ends the window thread's loop
constexpr UINT kRelay = WM_USER + 14;     // sends kEcho with wParam to the window in lParam

// Passed as the window's user data, so it must outlive the window. The vector has no lock: another
// thread may read it only when the window's thread can no longer add to it.
struct WindowLog {
    std::vector<UINT> messages;  // touched only on the window's thread
    std::atomic<int> progress{0};
};

// The answers are chosen so that a sender can tell a handled message from a failed send: kEcho
// with 1 gives 2, whereas a send that reaches no window gives 0.
LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* log = static_cast<WindowLog*>(QfWindowUserData(window));
    if (log) log->messages.push_back(message);
    switch (message) {
    case kProgress:
        ++log->progress;
        // Handing lParam back lets the worker add up the answers and so prove that each one
        // reached its own send.
        return static_cast<LRESULT>(lParam);
    case kEcho:
        return static_cast<LRESULT>(wParam + 1);
    case kWhere:
        return GetCurrentThreadId();
    case kRelay:
        // A send within a send: the outer sender gets its answer only after the window in lParam
        // has answered kEcho.
        return SendMessageA(reinterpret_cast<HWND>(lParam), kEcho, wParam, 0);
    case kQuit:
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// A thread that owns a headless window and runs the usual message loop.
class WindowThread {
public:
    // Returns only once the window exists, because the future is filled after creation. The thread
    // id is stored before that, so window() and threadId() are both valid from then on.
    WindowThread() {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made] {
            threadId_ = GetCurrentThreadId();
            // The window has to be made on this thread, since its messages go to the queue of the
            // thread that creates it.
            made.set_value(QfCreateHeadlessWindow(windowProcedure, &log_));
            MSG msg;
            // GetMessageA gives 0 for WM_QUIT and -1 for an error, so comparing with 0 ends the
            // loop in both cases.
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            exitCode_ = static_cast<int>(msg.wParam);
        });
        window_ = ready.get();
    }
    ~WindowThread() { stop(); }
    // Can be called again: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing when a test has already stopped it.
    void stop() {
        if (!thread_.joinable()) return;
        // PostQuitMessage acts on the calling thread's own queue, so the request travels as a
        // message instead. The 3 goes in as wParam, becomes the argument of PostQuitMessage in
        // windowProcedure, and ends up in exitCode_.
        PostMessageA(window_, kQuit, 3, 0);
        thread_.join();
    }
    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    // Read this only after stop(): the thread writes the plain int just before it ends, and the
    // join makes the value visible. Until then it is -1.
    int exitCode() const { return exitCode_; }
    WindowLog& log() { return log_; }

private:
    WindowLog log_;
    HWND window_ = nullptr;
    std::atomic<DWORD> threadId_{0};
    int exitCode_ = -1;
    std::thread thread_;
};

// The tests keep this on their own stack, so they must wait for the worker to end before they
// return.
struct WorkerArgs {
    HWND window;
    HANDLE mutex;  // held while working, as the page thread holds the final mutex
    HANDLE started;
    int reports;
};

// A worker that reports its progress to a window synchronously.
DWORD reportingWorker(LPVOID parameter) {
    auto* args = static_cast<WorkerArgs*>(parameter);
    if (args->mutex) WaitForSingleObject(args->mutex, INFINITE);
    // Signalled only after the mutex is taken and before the first send, so whoever waits for it
    // knows that the worker holds the mutex and is not yet stuck in a send.
    if (args->started) SetEvent(args->started);
    DWORD sum = 0;
    // Each send blocks until the window's thread answers, so the loop advances only while that
    // thread handles its messages. With 50 reports the answers 0 to 49 add up to 1225, which
    // becomes the thread's exit code.
    for (int i = 0; i < args->reports; ++i) sum += static_cast<DWORD>(SendMessageA(args->window, kProgress, 0, i));
    if (args->mutex) ReleaseMutex(args->mutex);
    return sum;
}

}  // namespace

TEST(Window, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
    WindowLog log;
    HWND window = QfCreateHeadlessWindow(windowProcedure, &log);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    for (UINT message : {WM_USER + 1u, WM_USER + 2u, WM_USER + 3u}) EXPECT_TRUE(PostMessageA(window, message, 0, 0));
    PostQuitMessage(5);
    EXPECT_TRUE(PostMessageA(window, WM_USER + 4, 0, 0));  // still before the quit
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 5u);
    // WM_CREATE comes first although nobody posted it: creation calls the procedure directly,
    // without the queue.
    EXPECT_EQ(log.messages, (std::vector<UINT>{WM_CREATE, WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4}));

    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(log.messages.back(), static_cast<UINT>(WM_NCDESTROY));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A live window would answer 2 here, so 0 shows that the procedure did not run.
    EXPECT_EQ(SendMessageA(window, kEcho, 1, 0), 0);
}

TEST(Window, PeekHandlesOneMessageAtATimeWithFilters) {
    WindowLog log;
    HWND first = QfCreateHeadlessWindow(windowProcedure, &log);
    HWND second = QfCreateHeadlessWindow(windowProcedure, &log);
    MSG msg;
    // Creating the windows has left nothing in the queue, so the peeks below see only what the
    // test posts.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    PostMessageA(first, WM_USER + 1, 0, 0);
    PostMessageA(second, WM_USER + 2, 0, 0);
    PostMessageA(first, WM_TIMER, 0, 0);

    // PM_NOREMOVE leaves the message at the head. The two filtered peeks then pass over it, by
    // window and by message range, and the unfiltered one finds it again at the end.
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_TRUE(PeekMessageA(&msg, second, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, first);
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    // Destroying a window drops what was still queued for it.
    PostMessageA(second, WM_USER + 5, 0, 0);
    DestroyWindow(second);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(first);
}

TEST(Window, SendFromAnotherThreadRunsOnTheWindowThread) {
    WindowThread windowThread;
    EXPECT_EQ(SendMessageA(windowThread.window(), kEcho, 41, 0), 42);
    EXPECT_EQ(static_cast<DWORD>(SendMessageA(windowThread.window(), kWhere, 0, 0)), windowThread.threadId());
    // On its own thread a send is a direct call.
    WindowLog log;
    HWND own = QfCreateHeadlessWindow(windowProcedure, &log);
    EXPECT_EQ(static_cast<DWORD>(SendMessageA(own, kWhere, 0, 0)), GetCurrentThreadId());
    DestroyWindow(own);
    windowThread.stop();
    EXPECT_EQ(windowThread.exitCode(), 3);
}

TEST(Window, DestroyWindowBelongsToTheOwnerThread) {
    WindowThread windowThread;
    // The refusal must leave the window working, because windowThread's destructor still posts
    // kQuit to it.
    EXPECT_FALSE(DestroyWindow(windowThread.window()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(windowThread.window()));
}

TEST(Window, WindowOfAnEndedThreadIsGoneAndSendsReturnAtOnce) {
    HWND window = nullptr;
    WindowLog log;
    // The thread ends without destroying its window, so the window has to disappear with its
    // owner.
    std::thread([&] { window = QfCreateHeadlessWindow(windowProcedure, &log); }).join();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(SendMessageA(window, kEcho, 1, 0), 0);
}

TEST(Window, PendingSendEndsWhenTheWindowThreadEnds) {
    std::promise<HWND> made;
    HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WindowLog log;
    std::thread owner([&] {
        made.set_value(QfCreateHeadlessWindow(windowProcedure, &log));
        // A plain wait handles no sent messages, so the send stays pending until this thread ends.
        // An answer of 2 would mean that the procedure had run after all.
        WaitForSingleObject(finish, INFINITE);  // never looks at its messages
    });
    HWND window = made.get_future().get();
    std::thread sender([&] { EXPECT_EQ(SendMessageA(window, kEcho, 1, 0), 0); });
    // Either way the send answers 0; the pause lets it reach the queue first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(finish);
    owner.join();
    sender.join();
    CloseHandle(finish);
}

TEST(Window, WorkerSendingToAPumpingWindowThreadDoesNotDeadlock) {
    WindowLog log;
    HWND window = QfCreateHeadlessWindow(windowProcedure, &log);
    WorkerArgs args{window, nullptr, nullptr, 50};
    HANDLE worker = CreateThread(nullptr, 0, reportingWorker, &args, 0, nullptr);
    // The window thread waits for the worker, which cannot end before its sends are handled.
    EXPECT_EQ(QfWaitPumping(worker, INFINITE), WAIT_OBJECT_0);
    DWORD sum = 0;
    GetExitCodeThread(worker, &sum);
    EXPECT_EQ(sum, 49u * 50u / 2u);
    EXPECT_EQ(log.progress.load(), 50);
    CloseHandle(worker);
    DestroyWindow(window);
}

TEST(Window, ManagerStyleMutexWaitInStepsKeepsTheWorkerMoving) {
    const uint32_t speed = QfClockSpeed();
    QfSetClockSpeed(1000);
    WindowLog log;
    HWND window = QfCreateHeadlessWindow(windowProcedure, &log);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WorkerArgs args{window, mutex, started, 20};
    HANDLE worker = CreateThread(nullptr, 0, reportingWorker, &args, 0, nullptr);
    // A plain wait is enough, as the worker signals before its first send. Without it this thread
    // could take the mutex first and find no progress at all.
    WaitForSingleObject(started, INFINITE);
    // Cancel: take the mutex in 100 ms steps, handling the window's messages between steps.
    int steps = 0;
    DWORD result;
    while ((result = QfWaitPumping(mutex, 100)) == WAIT_TIMEOUT) ++steps;
    // The worker gives up the mutex only after its last report is answered, so owning it means
    // that exactly 20 reports were handled.
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(log.progress.load(), 20);
    ReleaseMutex(mutex);
    // A thousand times fast: a bounded wait here would be a few real milliseconds.
    EXPECT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : {worker, started, mutex}) CloseHandle(h);
    DestroyWindow(window);
    QfSetClockSpeed(speed);
}

TEST(Window, PumpingWaitDispatchesPostedMessagesButKeepsTheQuit) {
    WindowLog log;
    HWND window = QfCreateHeadlessWindow(windowProcedure, &log);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PostMessageA(window, WM_USER + 7, 0, 0);
    PostQuitMessage(9);
    const uint32_t speed = QfClockSpeed();
    QfSetClockSpeed(1000);
    // Nothing sets the event, so the wait runs its full 500 ms, half a real millisecond at this
    // speed. It must leave WM_QUIT queued, or the loop outside such a wait would never learn that
    // it should end.
    EXPECT_EQ(QfWaitPumping(event, 500), WAIT_TIMEOUT);
    QfSetClockSpeed(speed);
    EXPECT_EQ(log.messages.back(), static_cast<UINT>(WM_USER + 7));
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 9u);
    CloseHandle(event);
    DestroyWindow(window);
}

TEST(Window, MsgWaitReturnsForPostedInputAndHandlesSendsMeanwhile) {
    WindowLog log;
    HWND window = QfCreateHeadlessWindow(windowProcedure, &log);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        EXPECT_EQ(SendMessageA(window, kProgress, 0, 5), 5);
        PostMessageA(window, WM_USER + 8, 0, 0);
    });
    // One past the single handle means that input arrived, not the event. The send must have been
    // answered by then, because the join below handles no messages and would otherwise never
    // return.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    worker.join();
    EXPECT_EQ(log.progress.load(), 1);
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 8));
    SetEvent(event);
    // The queue is empty again and the event is set, so even a zero time-out gives the index of
    // the handle.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    CloseHandle(event);
    DestroyWindow(window);
}

TEST(Window, ASendAnsweredBySendingBackToTheWaitingSender) {
    WindowThread other;
    WindowLog log;
    HWND mine = QfCreateHeadlessWindow(windowProcedure, &log);
    // The other thread, while handling this, sends to a window of this thread, which waits in its send.
    EXPECT_EQ(SendMessageA(other.window(), kRelay, 5, reinterpret_cast<LPARAM>(mine)), 6);
    // The echo ran on this thread while it was blocked in its own send: 5 went out with kRelay,
    // and kEcho turned it into 6.
    EXPECT_EQ(log.messages.back(), kEcho);
    DestroyWindow(mine);
}

namespace {

// A stand-in for the Qt layer's windows: one fake window owned by one thread.
struct FakeBackend {
    int widget = 0;  // its address is the window handle
    std::atomic<DWORD> owner{0};
    std::atomic<bool> alive{true};
    std::atomic<int> wakes{0};
    std::atomic<int> pumps{0};
    std::vector<MSG> dispatched;  // touched on the owner thread only
    HWND window() { return reinterpret_cast<HWND>(&widget); }
};
// The table's functions are plain pointers that capture nothing, so they find their state here. It
// must be set for as long as the table is installed.
FakeBackend* fake = nullptr;

const QfWindowBackend fakeTable = {
    [](HWND window) -> BOOL { return window == fake->window() && fake->alive; },
    [](HWND) -> DWORD { return fake->owner; },
    [](const MSG* msg) -> LRESULT {
        fake->dispatched.push_back(*msg);
        // Doubling tells this path from windowProcedure, which adds one: 4 comes back as 8 and 21
        // as 42.
        return static_cast<LRESULT>(msg->wParam * 2);
    },
    [](HWND) -> BOOL {
        fake->alive = false;
        return TRUE;
    },
    [](DWORD threadId) {
        if (threadId == fake->owner) ++fake->wakes;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    []() -> BOOL {
        // Only the owner thread's turns count, so a pumping wait on another thread leaves the
        // counter as it was.
        if (GetCurrentThreadId() != fake->owner) return FALSE;
        ++fake->pumps;
        return TRUE;
    },
};

}  // namespace

TEST(WindowBackend, MessagesToBackendWindowsTravelThroughTheQueues) {
    FakeBackend backend;
    fake = &backend;
    backend.owner = GetCurrentThreadId();
    QfSetWindowBackend(&fakeTable);

    HWND window = backend.window();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(PostMessageA(window, WM_USER + 1, 4, 0));
    EXPECT_EQ(backend.wakes.load(), 1);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(DispatchMessageA(&msg), 8);

    // A worker's send waits until the owner thread's loop takes it.
    std::thread worker([&] { EXPECT_EQ(SendMessageA(window, WM_USER + 2, 21, 0), 42); });
    while (backend.wakes.load() < 2) std::this_thread::yield();
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles the send
    worker.join();
    // The posted message and the worker's send both came through the backend's dispatch function,
    // in that order.
    ASSERT_EQ(backend.dispatched.size(), 2u);
    EXPECT_EQ(backend.dispatched[1].message, static_cast<UINT>(WM_USER + 2));

    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    // The table goes before the pointer is cleared and before backend leaves scope, since its
    // functions use both.
    QfSetWindowBackend(nullptr);
    fake = nullptr;
}

TEST(WindowBackend, APumpingWaitLetsTheBackendHandleItsEvents) {
    FakeBackend backend;
    fake = &backend;
    backend.owner = GetCurrentThreadId();
    QfSetWindowBackend(&fakeTable);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The window thread's toolkit gets its turns while the worker runs.
    std::thread worker([&] {
        while (backend.pumps.load() < 3) std::this_thread::yield();
        SetEvent(event);
    });
    // The event is set only after three pumps, so this wait can end only if it keeps giving the
    // backend its turns.
    EXPECT_EQ(QfWaitPumping(event, INFINITE), WAIT_OBJECT_0);
    worker.join();
    EXPECT_GE(backend.pumps.load(), 3);
    // A plain wait and another thread's pumping wait leave it alone.
    const int before = backend.pumps.load();
    // The event resets only by hand, so it is still set and both waits below succeed.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    std::thread other([&] { EXPECT_EQ(QfWaitPumping(event, INFINITE), WAIT_OBJECT_0); });
    other.join();
    EXPECT_EQ(backend.pumps.load(), before);
    CloseHandle(event);
    QfSetWindowBackend(nullptr);
    fake = nullptr;
}

TEST(Window, CreationRefusedByTheProcedure) {
    // Answering WM_CREATE with -1 refuses the window, so the caller gets null instead of a handle.
    HWND window = QfCreateHeadlessWindow(
        [](HWND, UINT message, WPARAM, LPARAM) -> LRESULT { return message == WM_CREATE ? -1 : 0; }, nullptr);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(QfCreateHeadlessWindow(nullptr, nullptr), nullptr);
}

TEST(WindowWords, PackAndUnpackSizes) {
    // The width goes in the low word and the height in the high one: 585 * 65536 + 700 = 38339260.
    const LPARAM size = MAKELPARAM(700, 585);  // a WM_SIZE with width and height
    EXPECT_EQ(LOWORD(size), 700);
    EXPECT_EQ(HIWORD(size), 585);
    EXPECT_EQ(LOWORD(MAKEWPARAM(0xFFFF, 1)), 0xFFFF);
    EXPECT_EQ(HIWORD(MAKEWPARAM(0xFFFF, 1)), 1);
    EXPECT_EQ(MAKELPARAM(0, 0x8000), static_cast<LPARAM>(0x80000000u));  // a 32-bit quantity, not sign-extended
}

TEST(WindowInput, HeadlessWindowsAreEnabledTopLevelAndTakeTheFocus) {
    const HWND a = QfCreateHeadlessWindow(DefWindowProcA, nullptr);
    const HWND b = QfCreateHeadlessWindow(DefWindowProcA, nullptr);
    EXPECT_TRUE(IsWindowEnabled(a));
    // The result tells whether the window was disabled before the call, not whether the call
    // worked.
    EXPECT_FALSE(EnableWindow(a, FALSE));  // it was enabled
    EXPECT_FALSE(IsWindowEnabled(a));
    EXPECT_TRUE(IsWindowEnabled(b));
    EXPECT_TRUE(EnableWindow(a, TRUE));  // it was disabled
    EXPECT_TRUE(IsWindowEnabled(a));
    EXPECT_EQ(GetParent(a), nullptr);
    EXPECT_NE(GetDesktopWindow(), nullptr);
    // The result is ignored because the earlier focus is unknown. From here on each call returns
    // the window that had the focus before it.
    SetFocus(a);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(SetFocus(a), b);
    // No window: nothing changes.
    SetLastError(0);
    // FALSE is also the answer for a window that was enabled, so only the error code, cleared just
    // before, shows that the handle was refused.
    EXPECT_FALSE(EnableWindow(reinterpret_cast<HWND>(uintptr_t{0x4444}), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindowEnabled(nullptr));
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_FALSE(IsWindowEnabled(a));
}
