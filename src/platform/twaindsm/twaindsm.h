// Stands in for the TWAIN source manager TWAIN_32.DLL (built as twain_32.so
// in the Windows folder).
//
// DSM_Entry for one application, of TWAIN 1.x or 2: open and close the
// manager (DAT_PARENT; the parent window may be null), list the sources
// (MSG_GETFIRST / MSG_GETNEXT), the default source, selection (no dialog
// here: the proposed or default source is answered;
// QF_TWAIN_USERSELECT=cancel answers TWRC_CANCEL), opening and closing one
// source at a time, the manager's status, and every triplet addressed to
// the open source handed to its DS_Entry unchanged.
//
// TWAIN 2: DAT_ENTRYPOINT (this entry and plain calloc/free memory
// functions) for the application, and for a DF_DS2 source before it opens;
// the application's DAT_CALLBACK / DAT_CALLBACK2 receives the source's
// notices (DAT_NULL), else a WM_NULL wakes the parent window.
//
// Sources are the *.ds files under $QF_TWAIN_DIR when it is set, else under
// the Windows folder's twain_32 tree and the installation folder.
#pragma once

#include "twain.h"

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data);
