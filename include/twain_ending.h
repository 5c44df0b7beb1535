// What a TWAIN entry of the suite answers once the process's end has begun:
// every request fails, and the status says why.
#pragma once

#include "twain.h"

inline TW_UINT16 TwainAnswerWhileEnding(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (dg != DG_CONTROL || dat != DAT_STATUS || msg != MSG_GET || !data) return TWRC_FAILURE;
    static_cast<pTW_STATUS>(data)->ConditionCode = TWCC_OPERATIONERROR;
    return TWRC_SUCCESS;
}
