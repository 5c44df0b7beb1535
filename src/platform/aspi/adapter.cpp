/*
 * Callers queue execute requests under mutex_, and one completion thread takes them in order, runs
 * each through the subclass's Run with the lock released, and then completes it. Aborting moves a
 * waiting or hung request to aborted_, which the thread empties before it starts new work, while
 * the running request only gets a flag to watch. The same state decides whether the platform clock
 * is held. Execute, Abort and Shutdown check the process first, because a forked child has neither
 * the thread nor a lock it can count on.
 */
#include "adapter.h"

#include <algorithm>
#include <pthread.h>
#include <unistd.h>

#include "request_completion.h"
#include "win32/clock.h"

namespace qfaspi {

QueuedAdapter::QueuedAdapter() {
    owner_.Mark();
    worker_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "aspi-completion");
        Work();
    });
}

// Returns early when the subclass has already shut down, as it must have: the thread calls Run,
// and the subclass's part of the object is gone by now.
QueuedAdapter::~QueuedAdapter() { Shutdown(); }

bool QueuedAdapter::Ours() const { return !owner_.Elsewhere(); }

void QueuedAdapter::Shutdown() {
    // A forked child has no completion thread to stop, and its lock may
    // stand as a thread of the parent held it.
    if (!Ours()) {
        // Destroying a std::thread that is still joinable terminates the process, so the handle is
        // let go without a join.
        if (worker_.joinable()) worker_.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        stop_ = true;
        // Nobody will finish what is still waiting: it ends as aborted.
        for (auto* srb : queue_) aborted_.push_back(srb);
        for (auto* srb : hung_) aborted_.push_back(srb);
        queue_.clear();
        hung_.clear();
        // The running request stays the worker's to complete; the flag asks its Run to return
        // early, and the join below waits for that.
        abortCurrent_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    UpdateClockHold();
}

void QueuedAdapter::HoldClockWhileBusy() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdsClockWhileBusy_ = true;
}

void QueuedAdapter::SetPacing(bool pacing) {
    std::lock_guard<std::mutex> lock(mutex_);
    pacing_ = pacing;
    UpdateClockHold();
}

void QueuedAdapter::UpdateClockHold() {
    // hung_ is left out, so a request that merely hangs does not keep the clock held and a
    // time-out on it can run out.
    const bool busy = !queue_.empty() || current_ || !aborted_.empty();
    const bool hold = holdsClockWhileBusy_ && !stop_ && busy && !pacing_;
    // Acts on changes only, which pairs each hold with one release.
    if (hold == holdingClock_) return;
    holdingClock_ = hold;
    if (hold) {
        QfHoldClock();
    } else {
        QfReleaseClock();
    }
}

DWORD QueuedAdapter::Execute(SRB_ExecSCSICmd* srb) {
    if (!Ours()) {
        CompleteExecRequest(srb, SS_ASPI_IS_SHUTDOWN);
        return SS_ASPI_IS_SHUTDOWN;
    }
    if (!HasDevice(srb->SRB_Target, srb->SRB_Lun)) {
        CompleteExecRequest(srb, SS_NO_DEVICE);
        return SS_NO_DEVICE;
    }
    // Stored before queueing: the worker may finish the request as soon as the lock is free, and a
    // later SS_PENDING would overwrite its final status.
    StoreStatus(&srb->SRB_Status, SS_PENDING);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
            CompleteExecRequest(srb, SS_ABORTED);
            return SS_ABORTED;
        }
        queue_.push_back(srb);
        UpdateClockHold();
    }
    wake_.notify_all();
    return SS_PENDING;
}

bool QueuedAdapter::Abort(void* request) {
    if (!Ours()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
    if (auto it = std::find(queue_.begin(), queue_.end(), srb); it != queue_.end()) {
        queue_.erase(it);
        aborted_.push_back(srb);
    } else if (auto hit = std::find(hung_.begin(), hung_.end(), srb); hit != hung_.end()) {
        hung_.erase(hit);
        aborted_.push_back(srb);
    } else if (current_ == srb) {
        // True means here that the abort was asked for; if Run finishes the command anyway, the
        // request keeps its own status.
        abortCurrent_ = true;
        return true;
    } else {
        return false;
    }
    UpdateClockHold();
    wake_.notify_all();
    return true;
}

void QueuedAdapter::AbortTarget(BYTE target, BYTE lun) {
    if (!Ours()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto matches = [&](SRB_ExecSCSICmd* srb) { return srb->SRB_Target == target && srb->SRB_Lun == lun; };
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (matches(*it)) {
            aborted_.push_back(*it);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = hung_.begin(); it != hung_.end();) {
        if (matches(*it)) {
            aborted_.push_back(*it);
            it = hung_.erase(it);
        } else {
            ++it;
        }
    }
    if (current_ && matches(current_)) abortCurrent_ = true;
    UpdateClockHold();
    wake_.notify_all();
}

void QueuedAdapter::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty() || !aborted_.empty(); });
        if (!aborted_.empty()) {
            SRB_ExecSCSICmd* srb = aborted_.front();
            aborted_.pop_front();
            // Completing without the lock lets whatever it wakes or calls enter Execute or Abort
            // without a deadlock.
            lock.unlock();
            CompleteExecRequest(srb, SS_ABORTED);
            lock.lock();
            UpdateClockHold();
            continue;
        }
        if (!queue_.empty()) {
            SRB_ExecSCSICmd* srb = queue_.front();
            queue_.pop_front();
            current_ = srb;
            // Cleared under the lock that sets current_, so an abort flagged from here on belongs
            // to this request.
            abortCurrent_ = false;
            lock.unlock();
            Outcome outcome = Run(srb, abortCurrent_);
            lock.lock();
            current_ = nullptr;
            const bool abortAsked = abortCurrent_.exchange(false);
            pacing_ = false;
            // Parked until Abort, AbortTarget or Shutdown moves it to aborted_; an abort that came
            // during Run is settled below instead.
            if (outcome.hang && !abortAsked && !stop_) {
                hung_.push_back(srb);
                UpdateClockHold();
                continue;
            }
            if (outcome.hang || (abortAsked && outcome.status == SS_ABORTED)) outcome = Outcome{SS_ABORTED};
            lock.unlock();
            CompleteExecRequest(srb, outcome.status, outcome.haStat, outcome.targStat);
            lock.lock();
            UpdateClockHold();
            continue;
        }
        // Reached with both queues empty, so a stop still completes what Shutdown moved to
        // aborted_.
        if (stop_) break;
    }
}

}  // namespace qfaspi
