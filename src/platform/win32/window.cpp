// Headless windows, the per-thread message queues, and the messaging calls
// (post, send, peek, get, dispatch) shared with the window backend.
#include "win32/window.h"

#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <unordered_map>

#include "never_destroyed.h"
#include "qf_export.h"
#include "kernel.h"
#include "win32/clock.h"

namespace qfwin32 {

// Keeps a table of headless windows and one message queue per thread, and moves messages between
// them. Posted messages are queued by postToThread and taken by takePosted; a message sent to
// another thread is shared through a SentMessage, whose sender waits until done is set. deliver
// runs a headless window's procedure or hands the message to the backend, which answers for
// windows the table does not know. The kernel lock guards tables and queues, and the guards taken
// here are released before a procedure or backend function runs. closeMessageQueue ends a thread's
// part in all this.
struct SentMessage {
    MSG msg;
    LRESULT result = 0;
    // Set under the kernel lock, by handleSentMessages after result is stored or by
    // closeMessageQueue, which leaves result at 0.
    bool done = false;
};

// Guarded by the kernel lock.
struct MessageQueue {
    DWORD threadId = 0;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // A pending quit is a flag and not an entry in posted, so takePosted can hold it back until no
    // posted message matches.
    bool quitPosted = false;
    int quitCode = 0;
};

namespace {

struct HeadlessWindow {
    WNDPROC procedure;
    void* userData;
    // The thread that created the window. deliver and DestroyWindow refuse any other thread, so
    // the procedure runs on this one.
    DWORD threadId;
    bool alive = true;
    bool enabled = true;
};

// Guarded by the kernel lock. Windows stay in the table after they are
// destroyed, so a window's address (its HWND) is never handed out again.
struct WindowTables {
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
    std::unordered_map<HWND, std::unique_ptr<HeadlessWindow>> windows;
};

WindowTables& tables() {
    // Threads may still close their queues while the process exits, so the tables must not be torn
    // down with the ordinary static objects.
    static WindowTables& instance = NeverDestroyed<WindowTables>();
    return instance;
}

// Callers load this once into a local and test and call through that copy, so a backend set in
// between cannot turn a checked pointer into null.
std::atomic<const QfWindowBackend*> windowBackend{nullptr};

// Kernel lock held.
HeadlessWindow* headlessOf(HWND window) {
    // The pointer stays valid after the lock is released, because entries are not erased and each
    // window has its own allocation. Its fields still need the lock.
    const auto found = tables().windows.find(window);
    return found == tables().windows.end() ? nullptr : found->second.get();
}

// The queue of a thread, made when missing. Kernel lock held.
std::shared_ptr<MessageQueue> queueOfId(DWORD threadId) {
    // operator[] inserts an empty slot for an unknown id, which is filled at once so that no null
    // queue stays in the table.
    auto& slot = tables().queues[threadId];
    if (!slot) {
        slot = std::make_shared<MessageQueue>();
        slot->threadId = threadId;
    }
    return slot;
}

// Kernel lock held.
MessageQueue& ownQueue() {
    ThreadState& thread = currentThread();
    // Another thread may already have made this queue in the table by posting or sending; going
    // through queueOfId picks up that one with its messages instead of a second queue.
    if (!thread.queue) thread.queue = queueOfId(thread.id);
    return *thread.queue;
}

bool matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    // The window value -1 selects only messages without a window, a null window selects
    // everything, and any other value must equal the message's window.
    if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        if (msg.hwnd) return false;
    } else if (window && msg.hwnd != window) {
        return false;
    }
    // Only 0 for both limits means no filter. A minimum of 5 with a maximum of 0 matches nothing.
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes (or reads) the first matching posted message, then a pending quit.
// Kernel lock held.
bool takePosted(MessageQueue& queue, MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove,
                bool includeQuit) {
    // Messages that do not match stay where they are, so a filtered read does not change the order
    // of the others.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!matches(*it, window, filterMin, filterMax)) continue;
        *msg = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    // The quit is looked at only when no posted message matched, and it must pass the filter too:
    // a range of 0x100 to 0x1FF leaves it pending, as WM_QUIT is 0x12. The window argument does
    // not matter here.
    if (includeQuit && queue.quitPosted &&
        ((filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax))) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) queue.quitPosted = false;
        return true;
    }
    return false;
}

// Delivers a message on the calling thread.
LRESULT deliver(const MSG& msg) {
    // Thread messages have no window and so no procedure; the thread's own loop must act on them
    // before dispatching.
    if (!msg.hwnd) return 0;
    WNDPROC procedure = nullptr;
    {
        // The procedure is only looked up under the lock and called after it is released, since it
        // may run long or call back into the messaging functions.
        std::lock_guard guard(kernelLock());
        if (HeadlessWindow* window = headlessOf(msg.hwnd)) {
            // A destroyed window is still in the table, so its late messages end here with 0 and
            // are not offered to the backend.
            if (!window->alive || window->threadId != currentThread().id) return 0;
            procedure = window->procedure;
        }
    }
    if (procedure) return procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    const QfWindowBackend* backend = windowBackend.load();
    return backend && backend->dispatch ? backend->dispatch(&msg) : 0;
}

// The thread that owns a window, 0 when there is none. Without the kernel lock.
DWORD ownerThreadOf(HWND window) {
    {
        std::lock_guard guard(kernelLock());
        // The table decides for headless windows, dead ones included; only a handle it does not
        // know is put to the backend.
        if (HeadlessWindow* headless = headlessOf(window)) return headless->alive ? headless->threadId : 0;
    }
    const QfWindowBackend* backend = windowBackend.load();
    if (backend && backend->isWindow && backend->isWindow(window) && backend->windowThreadId)
        return backend->windowThreadId(window);
    return 0;
}

// Used after kernelChanged(), for a thread that sits in the backend's own event loop and does not
// wait on kernelSignal(). Call it without the kernel lock.
void wake(DWORD threadId) {
    const QfWindowBackend* backend = windowBackend.load();
    if (backend && backend->wakeThread) backend->wakeThread(threadId);
}

BOOL postToThread(DWORD threadId, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard guard(kernelLock());
        // A queue is made here only for the calling thread or for the owner of a window. A thread
        // message to another thread that has no queue yet fails with ERROR_INVALID_THREAD_ID.
        const auto found = tables().queues.find(threadId);
        std::shared_ptr<MessageQueue> queue;
        if (found != tables().queues.end()) {
            queue = found->second;
        } else if (threadId == currentThread().id) {
            ownQueue();
            queue = currentThread().queue;
        } else if (window) {
            // A backend window's thread may not have used messages yet.
            queue = queueOfId(threadId);
        }
        if (!queue || !queue->alive) {
            SetLastError(window ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        queue->posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}});
        kernelChanged();
    }
    wake(threadId);
    return TRUE;
}

}  // namespace

// Needs the kernel lock, like hasPostedMessages. A thread that has not called ownQueue() yet has a
// null queue and reports nothing.
bool hasSentMessages(const ThreadState& thread) { return thread.queue && !thread.queue->sent.empty(); }

// A pumping wait must pass false for includeQuit: dispatchPostedMessages leaves the quit in place,
// so counting it would make waitForObjects loop without ever sleeping.
bool hasPostedMessages(const ThreadState& thread, bool includeQuit) {
    return thread.queue && (!thread.queue->posted.empty() || (includeQuit && thread.queue->quitPosted));
}

void handleSentMessages() {
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard guard(kernelLock());
            ThreadState& thread = currentThread();
            if (!thread.queue || thread.queue->sent.empty()) return;
            sent = thread.queue->sent.front();
            // Taken off the queue before delivery, because the procedure may itself peek or send
            // and so enter this function again; the same message must not be delivered twice.
            thread.queue->sent.pop_front();
        }
        const LRESULT result = deliver(sent->msg);
        // The result is stored before done, both under the lock the sender holds when it reads
        // them; kernelChanged() then has the sender look again.
        std::lock_guard guard(kernelLock());
        sent->result = result;
        sent->done = true;
        kernelChanged();
    }
}

bool pumpBackendEvents() {
    const QfWindowBackend* backend = windowBackend.load();
    // False, also when there is no backend, tells waitForObjects to stop asking for the rest of
    // that wait and to sleep on the kernel signal alone.
    return backend && backend->pumpThread && backend->pumpThread();
}

void dispatchPostedMessages() {
    for (;;) {
        MSG msg;
        {
            std::lock_guard guard(kernelLock());
            // Passing false for includeQuit leaves a pending quit for the thread's own message
            // loop, which would otherwise never learn of it.
            if (!takePosted(ownQueue(), &msg, nullptr, 0, 0, true, false)) return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Called once per thread state, from ThreadState::finish(). Windows of the thread die with it even
// when it never had a queue, which is why they are handled before the null check.
void closeMessageQueue(ThreadState& thread) {
    std::lock_guard guard(kernelLock());
    for (auto& [handle, window] : tables().windows)
        if (window->threadId == thread.id) window->alive = false;
    if (!thread.queue) return;
    MessageQueue& queue = *thread.queue;
    queue.alive = false;
    queue.posted.clear();
    for (auto& sent : queue.sent) sent->done = true;  // the senders get 0
    queue.sent.clear();
    // thread.queue still holds the queue here, so the id read from it stays valid while the
    // table's entry goes; the thread's own reference is dropped last.
    tables().queues.erase(queue.threadId);
    thread.queue.reset();
    kernelChanged();
}

}  // namespace qfwin32

using namespace qfwin32;

extern "C" QF_EXPORT BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // With no window the message goes to the calling thread's own queue, to be found there with a
    // null hwnd.
    if (!window) return postToThread(currentThread().id, nullptr, message, wParam, lParam);
    const DWORD threadId = ownerThreadOf(window);
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return postToThread(threadId, window, message, wParam, lParam);
}

extern "C" QF_EXPORT BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return postToThread(threadId, nullptr, message, wParam, lParam);
}

// On the window's own thread this is a direct call that passes by messages already posted. For
// another thread it blocks without a time limit, until that thread peeks, gets, sends or waits
// with message handling, or ends. A plain WaitForSingleObject on the receiving side does not
// handle it.
extern "C" QF_EXPORT LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD threadId = ownerThreadOf(window);
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const MSG msg{window, message, wParam, lParam, GetTickCount(), {0, 0}};
    if (threadId == currentThread().id) return deliver(msg);

    // Shared, since the sender and the receiving thread both use it and either may let go of it
    // last.
    auto sent = std::make_shared<SentMessage>();
    sent->msg = msg;
    {
        std::lock_guard guard(kernelLock());
        const auto found = tables().queues.find(threadId);
        std::shared_ptr<MessageQueue> queue =
            found != tables().queues.end() ? found->second : queueOfId(threadId);
        if (!queue->alive) return 0;
        queue->sent.push_back(sent);
        kernelChanged();
    }
    wake(threadId);

    // done may already be set by now; the loop tests it under the lock before waiting, so a quick
    // receiver is not missed.
    std::unique_lock lock(kernelLock());
    ThreadState& thread = currentThread();
    while (!sent->done) {
        if (hasSentMessages(thread)) {
            // Another thread sends to this one meanwhile: handle it, or the two would wait for each other.
            lock.unlock();
            handleSentMessages();
            lock.lock();
            continue;
        }
        kernelSignal().wait(lock);
    }
    return sent->result;
}

extern "C" QF_EXPORT BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    // Sent messages are handled on every peek, even when no posted message is found or the filter
    // would exclude them. It must come before the lock, as it runs procedures.
    handleSentMessages();
    std::lock_guard guard(kernelLock());
    return takePosted(ownQueue(), msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0, true) ? TRUE
                                                                                                     : FALSE;
}

extern "C" QF_EXPORT BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // The error value -1 is not zero, so a loop that tests only for nonzero goes on after a
        // failure.
        return -1;
    }
    if (window && window != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // The lock is held from the checks to the wait, which releases it only while sleeping, so a
    // message posted in between cannot be missed.
    std::unique_lock lock(kernelLock());
    ThreadState& thread = currentThread();
    for (;;) {
        if (hasSentMessages(thread)) {
            lock.unlock();
            handleSentMessages();
            lock.lock();
            continue;
        }
        // The quit is included here, so FALSE comes back both for PostQuitMessage and for a
        // WM_QUIT posted as an ordinary message.
        if (takePosted(ownQueue(), msg, window, filterMin, filterMax, true, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        kernelSignal().wait(lock);
    }
}

// Keyboard translation belongs to the window backend; headless windows get no characters.
extern "C" QF_EXPORT BOOL TranslateMessage(const MSG*) { return FALSE; }

extern "C" QF_EXPORT LRESULT DispatchMessageA(const MSG* msg) { return msg ? deliver(*msg) : 0; }

// The 0 also accepts WM_CREATE, as QfCreateHeadlessWindow gives up only on -1.
extern "C" QF_EXPORT LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

extern "C" QF_EXPORT void PostQuitMessage(int exitCode) {
    std::lock_guard guard(kernelLock());
    MessageQueue& queue = ownQueue();
    // Two calls before the quit is read give one WM_QUIT, with the exit code of the second.
    queue.quitPosted = true;
    queue.quitCode = exitCode;
    kernelChanged();
}

extern "C" QF_EXPORT BOOL IsWindow(HWND window) {
    if (!window) return FALSE;
    {
        std::lock_guard guard(kernelLock());
        if (HeadlessWindow* headless = headlessOf(window)) return headless->alive ? TRUE : FALSE;
    }
    const QfWindowBackend* backend = windowBackend.load();
    return backend && backend->isWindow ? backend->isWindow(window) : FALSE;
}

namespace {
// The desktop stands above every top-level window; it is never a window of its own here.
const char desktopWindow = 0;
// The keyboard focus among headless windows, per thread as on the original platform.
thread_local HWND headlessFocus = nullptr;
}  // namespace

extern "C" QF_EXPORT BOOL EnableWindow(HWND window, BOOL enable) {
    {
        std::lock_guard guard(kernelLock());
        if (HeadlessWindow* headless = headlessOf(window); headless && headless->alive) {
            // The return value tells the state before the call: disabling an enabled window twice
            // returns FALSE, then TRUE. For headless windows only the flag changes; no message is
            // sent and deliver does not look at it.
            const bool wasDisabled = !headless->enabled;
            headless->enabled = enable != FALSE;
            return wasDisabled ? TRUE : FALSE;
        }
    }
    const QfWindowBackend* backend = windowBackend.load();
    if (window && backend && backend->enableWindow && backend->isWindow && backend->isWindow(window))
        return backend->enableWindow(window, enable);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

extern "C" QF_EXPORT BOOL IsWindowEnabled(HWND window) {
    {
        std::lock_guard guard(kernelLock());
        if (HeadlessWindow* headless = headlessOf(window); headless && headless->alive)
            return headless->enabled ? TRUE : FALSE;
    }
    const QfWindowBackend* backend = windowBackend.load();
    if (window && backend && backend->isWindowEnabled && backend->isWindow && backend->isWindow(window))
        return backend->isWindowEnabled(window);
    return FALSE;
}

extern "C" QF_EXPORT HWND GetParent(HWND window) {
    {
        std::lock_guard guard(kernelLock());
        // Headless windows have no parent. Destroyed ones are still found in the table, so the
        // backend is not asked about them either.
        if (headlessOf(window)) return nullptr;
    }
    const QfWindowBackend* backend = windowBackend.load();
    if (window && backend && backend->parentWindow && backend->isWindow && backend->isWindow(window))
        return backend->parentWindow(window);
    return nullptr;
}

extern "C" QF_EXPORT HWND GetDesktopWindow() {
    // Only the address counts, as a distinct value that is not null; there is no entry for it in
    // the window table.
    return reinterpret_cast<HWND>(const_cast<char*>(&desktopWindow));
}

extern "C" QF_EXPORT HWND SetFocus(HWND window) {
    // Thread-local, so it is read without the lock and is the calling thread's own earlier focus.
    const HWND previous = headlessFocus;
    {
        std::lock_guard guard(kernelLock());
        if (HeadlessWindow* headless = headlessOf(window); headless && headless->alive) {
            headlessFocus = window;
            return previous;
        }
    }
    const QfWindowBackend* backend = windowBackend.load();
    if (window && backend && backend->setFocus && backend->isWindow && backend->isWindow(window))
        backend->setFocus(window);
    return previous;
}

extern "C" QF_EXPORT BOOL DestroyWindow(HWND window) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard guard(kernelLock());
        HeadlessWindow* headless = headlessOf(window);
        if (headless) {
            if (!headless->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            if (headless->threadId != currentThread().id) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            procedure = headless->procedure;
        }
    }
    // A headless window always has a procedure, since creation refuses null, so null here means
    // the table does not know the handle.
    if (!procedure) {
        const QfWindowBackend* backend = windowBackend.load();
        if (backend && backend->destroyWindow && backend->isWindow && backend->isWindow(window))
            return backend->destroyWindow(window);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Both messages go out while the window is still alive and without the lock, so the procedure
    // can use its handle and its user data one last time.
    procedure(window, WM_DESTROY, 0, 0);
    procedure(window, WM_NCDESTROY, 0, 0);
    std::lock_guard guard(kernelLock());
    // The entry stays and is only marked dead, which keeps the address from being reused as
    // another window's handle.
    headlessOf(window)->alive = false;
    // The caller owns the window, so its queue is the one that holds the window's posted messages;
    // thread messages and those of other windows stay.
    std::erase_if(ownQueue().posted, [&](const MSG& msg) { return msg.hwnd == window; });
    kernelChanged();
    return TRUE;
}

extern "C" QF_EXPORT DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    const DWORD threadId = ownerThreadOf(window);
    // Windows belong to this process, so its own id is given; an unknown or destroyed window gives
    // 0 for both ids.
    if (processId) *processId = threadId ? static_cast<DWORD>(getpid()) : 0;
    return threadId;
}

extern "C" QF_EXPORT DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                                     DWORD milliseconds, DWORD) {
    // The last argument is not read. A posted message or a pending quit ends the wait with
    // WAIT_OBJECT_0 + count, so 2 for two handles; sent messages are handled inside the wait and
    // do not end it.
    return waitForObjects(count, handles, waitAll != FALSE, milliseconds, MessageMode::returnOnInput);
}

namespace {
// The pumping waits this thread is inside; its toolkit's events come in them.
thread_local int pumpingWaits = 0;
}  // namespace

QF_EXPORT DWORD QfWaitPumping(HANDLE handle, DWORD milliseconds) {
    // A count and not a flag, because a procedure run by this wait may start another one: it goes
    // 1, 2, then back to 1, and the outer wait still shows.
    ++pumpingWaits;
    const DWORD result = waitForObjects(1, &handle, false, milliseconds, MessageMode::pump);
    --pumpingWaits;
    return result;
}

QF_EXPORT bool QfInPumpingWait() { return pumpingWaits > 0; }

QF_EXPORT HWND QfCreateHeadlessWindow(WNDPROC procedure, void* userData) {
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND handle;
    {
        std::lock_guard guard(kernelLock());
        // Makes the creating thread's queue before the window is in the table, so other threads
        // can post to the window at once.
        ownQueue();
        auto window = std::make_unique<HeadlessWindow>(HeadlessWindow{procedure, userData, currentThread().id});
        // The object's address serves as the handle, read before the pointer is moved into the
        // table; the move does not change the address.
        handle = reinterpret_cast<HWND>(window.get());
        tables().windows.emplace(handle, std::move(window));
    }
    // The window is in the table already, so the procedure can use its handle during WM_CREATE. On
    // -1 it is destroyed in the usual way and also gets WM_DESTROY and WM_NCDESTROY; the error is
    // set after that.
    if (procedure(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return handle;
}

QF_EXPORT void* QfWindowUserData(HWND window) {
    std::lock_guard guard(kernelLock());
    HeadlessWindow* headless = headlessOf(window);
    // Still answers for a destroyed window, whose entry remains. The pointer is handed back as it
    // was given and is not freed here; a backend window gives null.
    return headless ? headless->userData : nullptr;
}

// Only the pointer is stored, so the structure must outlive its use by every thread. Null takes
// the backend away, and handles outside the table then count as no window.
QF_EXPORT void QfSetWindowBackend(const QfWindowBackend* backend) { windowBackend.store(backend); }
