// Stands in for the maker's TWAIN protocol manager qftpm.dll (built as
// qftpm.so in the installation folder).
//
// The data source module scands.ds loads it, calls tpmOpen with the device
// name and the source's identity, hands it every triplet with tpmDispatch
// and calls tpmClose after MSG_CLOSEDS. Behind the three entry points lies
// the TWAIN data source's state machine, states 4 to 7, over the exported
// Iop_Manager interface: capability negotiation, the user interface,
// events, image information and layout, native and memory transfers,
// pending transfers and custom data.
#pragma once

#include "twain.h"

class Iop_Manager;

extern "C" {
int tpmOpen(const char* deviceName, TW_IDENTITY* sourceIdentity);
TW_UINT16 tpmDispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
void tpmClose();

// Makes the managers that MSG_OPENDS opens (null: the image-operations
// manager itself). Lets a test drive the state machine over a manager of its own.
using TpmManagerFactory = Iop_Manager* (*)();
void tpmSetManagerFactory(TpmManagerFactory factory);
}
