// Stands in for the TWAIN source manager TWAIN_32.DLL (built as twain_32.so
// in the Windows folder).
//
// DSM_Entry of TWAIN 1.x for one application: open and close the manager
// (DAT_PARENT), list the sources (MSG_GETFIRST / MSG_GETNEXT), the default
// source, selection (no dialog here: the proposed or default source is
// answered; QF_TWAIN_USERSELECT=cancel answers TWRC_CANCEL), opening and
// closing one source at a time, the manager's status, and every triplet
// addressed to the open source handed to its DS_Entry unchanged. Sources are
// the *.ds files under $QF_TWAIN_DIR when it is set, else under the Windows
// folder's twain_32 tree and the installation folder.
#pragma once

#include "twain.h"

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data);
