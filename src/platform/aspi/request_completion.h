// Completing ASPI requests: status bytes first, the request status last with
// release ordering, then the completion notice (posting or event).
#pragma once

#include "aspi/wnaspi32.h"

namespace qfaspi {

// Ends an execute request. The caller may reuse the request as soon as it
// sees the status, so the notice is read from it before the status is stored.
void CompleteExecRequest(SRB_ExecSCSICmd* srb, BYTE status, BYTE haStat = HASTAT_OK, BYTE targStat = STATUS_GOOD);

// Stores a request's status with release ordering.
void StoreStatus(BYTE* status, BYTE value);

// Reads a request's status with acquire ordering.
BYTE LoadStatus(const BYTE* status);

}  // namespace qfaspi
