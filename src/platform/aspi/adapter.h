// A host adapter of the ASPI layer, and the request queue that runs its
// execute requests on the adapter's completion thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <sys/types.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aspi/wnaspi32.h"
#include "win32/process_mark.h"

namespace qfaspi {

// Largest transfer of one request.
constexpr DWORD kMaxTransfer = 0x00FFFFFF;

class Adapter {
public:
    virtual ~Adapter() = default;
    // The adapter's identification for the host adapter inquiry (at most 16 characters).
    virtual std::string Identifier() const = 0;
    // Peripheral type at an address, or -1 when no device answers there.
    virtual int DeviceType(BYTE target, BYTE lun) = 0;
    // Starts an execute request; SS_PENDING, or the status when it ended at once.
    virtual DWORD Execute(SRB_ExecSCSICmd* srb) = 0;
    // Ends a pending request as SS_ABORTED; false when it is not pending here.
    virtual bool Abort(void* srb) = 0;
    // Resets one target; its pending requests end as SS_ABORTED.
    virtual DWORD ResetDevice(BYTE target, BYTE lun) = 0;
};

// What running one request gave.
struct Outcome {
    BYTE status = SS_COMP;
    BYTE haStat = HASTAT_OK;
    BYTE targStat = STATUS_GOOD;
    bool hang = false;  // stays pending until aborted
};

// An adapter whose requests run one after another on its own completion
// thread ("aspi-completion"). Subclasses run the command itself. The queue
// and its thread are the process's that made the adapter: in a child forked
// from it they are not there, and a request ends at once, sent nowhere.
class QueuedAdapter : public Adapter {
public:
    QueuedAdapter();
    ~QueuedAdapter() override;

    DWORD Execute(SRB_ExecSCSICmd* srb) override;
    bool Abort(void* srb) override;

protected:
    // Runs a request on the completion thread; `abort` turns true when the
    // request is to be given up.
    virtual Outcome Run(SRB_ExecSCSICmd* srb, const std::atomic<bool>& abort) = 0;
    // Whether a device answers at this address (requests to others end at once).
    virtual bool HasDevice(BYTE target, BYTE lun) = 0;
    // Ends every pending request of one target as aborted.
    void AbortTarget(BYTE target, BYTE lun);
    // Stops the completion thread; subclasses call it first in their destructor.
    void Shutdown();
    // A simulated device holds the platform clock while it has work, except
    // while it waits on purpose (`SetPacing`): a test's sped-up clock then
    // never runs out a time-out only because the device's thread was not
    // scheduled. Called by the subclass's constructor.
    void HoldClockWhileBusy();
    // The running request waits on purpose (film travel, transfer rate).
    void SetPacing(bool pacing);

private:
    void Work();
    // Whether this process made the adapter, and so runs its thread.
    bool Ours() const;
    // Caller holds mutex_.
    void UpdateClockHold();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<SRB_ExecSCSICmd*> queue_;
    std::vector<SRB_ExecSCSICmd*> hung_;
    std::deque<SRB_ExecSCSICmd*> aborted_;
    SRB_ExecSCSICmd* current_ = nullptr;
    std::atomic<bool> abortCurrent_{false};
    bool stop_ = false;
    bool holdsClockWhileBusy_ = false;
    bool pacing_ = false;
    bool holdingClock_ = false;
    std::thread worker_;
    QfProcessMark owner_;
};

}  // namespace qfaspi
