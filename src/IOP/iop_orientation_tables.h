// The page orientation state machine: eight states (four turns, each plain or
// mirrored), the operations between them, and the back-side step chosen by
// the paper's binding edge.
#pragma once

#include <cstdint>

#include "qf_export.h"

// Next state after an operation (Enh_Orient_Type 0 to 6); the state is
// kept when either argument is out of range.
int GetNewImageState(int state, int operation);
// The two operations that produce a state from the scanned page.
void GetOrientActions(int state, int* first, int* second);
// Back-side operation by PaperEdge (0 to 3), orientation parity and binding
// (0 or 1); 0 (none) for a paper edge without a row.
int GetBackSideOperation(int paperEdge, int orientationParity, int binding);
// Degrees between two ICAP_ORIENTATION values.
long GetRotateAngle(unsigned long to, unsigned long from);
// An angle brought into -90, 0, 90, 180.
long NormalizeTurnAngle(long angle);
// The turn operation for an angle of -90, 90 or 180; 0 for 0.
int TurnOperationOfAngle(long angle);

extern "C" {
QF_EXPORT int GetFrontState(int i, int j, int k);
QF_EXPORT int GetBackState(int i, int j, int k);
}
