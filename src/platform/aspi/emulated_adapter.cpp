/*
 * Carries ASPI execute requests to the emulated scanner and its answers back. Execute writes the
 * optional trace line on the sender's thread and hands the request to the base class's queue; Run
 * later translates it on the completion thread and turns the result into ASPI statuses, sense data
 * and a residual count.
 */
#include "emulated_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qfaspi {

EmulatedAdapter::EmulatedAdapter(std::shared_ptr<qfemu::ScannerEmulator> scanner, BYTE target, BYTE lun,
                                 std::string trace)
    : scanner_(std::move(scanner)), target_(target), lun_(lun), trace_(std::move(trace)) {
    HoldClockWhileBusy();
}

// The thread must stop before scanner_ is destroyed, since Run uses it.
EmulatedAdapter::~EmulatedAdapter() { Shutdown(); }

std::string EmulatedAdapter::Identifier() const { return scanner_ ? "QF EMULATED BUS" : "EMPTY BUS"; }

bool EmulatedAdapter::HasDevice(BYTE target, BYTE lun) { return scanner_ && target == target_ && lun == lun_; }

int EmulatedAdapter::DeviceType(BYTE target, BYTE lun) { return HasDevice(target, lun) ? DTYPE_SCAN : -1; }

DWORD EmulatedAdapter::ResetDevice(BYTE target, BYTE lun) {
    if (!HasDevice(target, lun)) return SS_NO_DEVICE;
    // Waiting and hung requests are handed over for aborting before the scanner is reset; a
    // running one is only flagged.
    AbortTarget(target, lun);
    scanner_->Reset();
    return SS_COMP;
}

DWORD EmulatedAdapter::Execute(SRB_ExecSCSICmd* srb) {
    if (!trace_.empty() && HasDevice(srb->SRB_Target, srb->SRB_Lun)) {
        // One write per line, appended: lines of several processes do not mix.
        char line[32];
        const int length = std::snprintf(line, sizeof line, "%d %02x\n", int(getpid()), unsigned(srb->CDBByte[0]));
        if (const int fd = open(trace_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
            if (write(fd, line, size_t(length)) != length) std::fprintf(stderr, "wnaspi32: %s: a trace line was cut short\n", trace_.c_str());
            close(fd);
        }
    }
    return QueuedAdapter::Execute(srb);
}

Outcome EmulatedAdapter::Run(SRB_ExecSCSICmd* srb, const std::atomic<bool>& abort) {
    Outcome outcome;
    if (srb->SRB_BufLen > kMaxTransfer) {
        outcome.status = SS_BUFFER_TO_BIG;
        return outcome;
    }
    qfemu::TargetRequest request;
    request.cdb = srb->CDBByte;
    request.cdbLength = srb->SRB_CDBLen;
    request.data = srb->SRB_BufPointer;
    // A length without a buffer counts as no data.
    request.dataLength = srb->SRB_BufPointer ? srb->SRB_BufLen : 0;
    // With no direction flag, a request that has data is taken as a read.
    if (srb->SRB_Flags & SRB_DIR_OUT) {
        request.phase = qfemu::DataPhase::Out;
    } else if ((srb->SRB_Flags & SRB_DIR_IN) || request.dataLength) {
        request.phase = qfemu::DataPhase::In;
    }
    // Points at the base class's flag, so an abort asked for during the command reaches the
    // scanner.
    request.abort = &abort;
    request.pacing = [this](bool pacing) { SetPacing(pacing); };
    scanner_->Execute(request);

    if (request.hang) {
        outcome.hang = true;
        return outcome;
    }
    if (request.aborted) {
        outcome.status = SS_ABORTED;
        return outcome;
    }
    // The length becomes what was not transferred: 100 asked and 60 moved leaves 40. The minimum
    // keeps the unsigned value from wrapping.
    if (srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) srb->SRB_BufLen -= std::min(srb->SRB_BufLen, request.transferred);
    // Cleared so that sense bytes of an earlier command are not taken for this one's.
    std::memset(srb->SenseArea, 0, sizeof srb->SenseArea);
    if (request.phaseError) {
        outcome.status = SS_ERR;
        outcome.haStat = HASTAT_DO_DU;
        return outcome;
    }
    outcome.targStat = request.status;
    if (request.status == STATUS_GOOD) return outcome;
    outcome.status = SS_ERR;
    if (request.status == STATUS_CHKCOND) {
        // Bounded by the room the caller declared, the bytes the scanner gave and the size of the
        // field.
        const size_t n = std::min<size_t>({srb->SRB_SenseLen, request.senseLength, sizeof srb->SenseArea});
        std::memcpy(srb->SenseArea, request.sense, n);
    }
    return outcome;
}

}  // namespace qfaspi
