/*
 * Publishes the end of a request to a caller polling its status byte: the host and target bytes
 * are plain writes, and the release store after them pairs with LoadStatus's acquire load, so
 * whoever sees the new status also sees them.
 */
#include "request_completion.h"

#include <atomic>

#include "win32/sync.h"

namespace qfaspi {

void StoreStatus(BYTE* status, BYTE value) { std::atomic_ref<BYTE>(*status).store(value, std::memory_order_release); }

BYTE LoadStatus(const BYTE* status) {
    return std::atomic_ref<BYTE>(*const_cast<BYTE*>(status)).load(std::memory_order_acquire);
}

void CompleteExecRequest(SRB_ExecSCSICmd* srb, BYTE status, BYTE haStat, BYTE targStat) {
    const BYTE flags = srb->SRB_Flags;
    void* notice = srb->SRB_PostProc;
    srb->SRB_HaStat = haStat;
    srb->SRB_TargStat = targStat;
    StoreStatus(&srb->SRB_Status, status);
    if (!notice) return;
    // Posting wins when both flags are set; with neither flag the notice is ignored.
    if (flags & SRB_POSTING) {
        reinterpret_cast<ASPI_POSTPROC>(notice)(srb);
    } else if (flags & SRB_EVENT_NOTIFY) {
        SetEvent(static_cast<HANDLE>(notice));
    }
}

}  // namespace qfaspi
