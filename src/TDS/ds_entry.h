// The data source module scands (scands.ds): DS_Entry, the TWAIN data
// source entry.
//
// The module answers the identity request itself and, while nothing is
// loaded, the status request; every other request loads the protocol
// manager qftpm from the installation folder and is handed to its
// tpmDispatch unchanged. The protocol manager is unloaded after MSG_CLOSEDS.
#pragma once

#include "twain.h"

// The protocol manager's entry points, bound by these names.
using TpmOpenProc = int (*)(const char* deviceName, TW_IDENTITY* sourceIdentity);
using TpmDispatchProc = TW_UINT16 (*)(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                      TW_MEMREF data);
using TpmCloseProc = void (*)();

extern "C" TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
