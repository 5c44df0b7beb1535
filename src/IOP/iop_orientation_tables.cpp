// Tables of the orientation state machine.
#include "iop_orientation_tables.h"

namespace {

// Rows are states, columns operations. Operations 0 and 3 keep the state, 4 and 5 undo each other,
// and 1, 2 and 6 each undo themselves.
constexpr int kNextState[8][7] = {
    {0, 4, 6, 0, 1, 3, 2}, {1, 5, 7, 1, 2, 0, 3}, {2, 6, 4, 2, 3, 1, 0}, {3, 7, 5, 3, 0, 2, 1},
    {4, 0, 2, 4, 7, 5, 6}, {5, 1, 3, 5, 4, 6, 7}, {6, 2, 0, 6, 5, 7, 4}, {7, 3, 1, 7, 6, 4, 5},
};

// Applied in order from state 0 through kNextState, each pair reaches its row's state: for 5,
// operation 1 leads to 4 and operation 5 from there to 5.
constexpr int kOrientActions[8][2] = {{0, 0}, {0, 4}, {0, 6}, {0, 5}, {1, 0}, {1, 5}, {1, 6}, {1, 4}};

// [paper edge][orientation parity][binding]
constexpr int kBackSide[4][2][2] = {
    {{0, 6}, {6, 0}}, {{6, 0}, {0, 6}}, {{0, 0}, {0, 0}}, {{2, 2}, {2, 2}}};

// Only the first index matters here; in kBackState, changing either of the others swaps the row's
// two states, and changing both restores the first.
constexpr int kFrontState[4][2][2] = {{{0, 0}, {0, 0}}, {{2, 2}, {2, 2}}, {{3, 3}, {3, 3}}, {{1, 1}, {1, 1}}};
constexpr int kBackState[4][2][2] = {
    {{4, 6}, {6, 4}}, {{6, 4}, {4, 6}}, {{7, 5}, {5, 7}}, {{5, 7}, {7, 5}}};

bool InTable(int i, int j, int k) { return i >= 0 && i < 4 && j >= 0 && j < 2 && k >= 0 && k < 2; }

}  // namespace

int GetNewImageState(int state, int operation) {
  if (state < 0 || state > 7 || operation < 0 || operation > 6) return state;
  return kNextState[state][operation];
}

// An out-of-range state counts as 0, giving no operations. Either pointer may be null.
void GetOrientActions(int state, int* first, int* second) {
  const int s = state < 0 || state > 7 ? 0 : state;
  if (first) *first = kOrientActions[s][0];
  if (second) *second = kOrientActions[s][1];
}

int GetBackSideOperation(int paperEdge, int orientationParity, int binding) {
  return InTable(paperEdge, orientationParity, binding) ? kBackSide[paperEdge][orientationParity][binding] : 0;
}

// States 0 and 3 are neighbours, so their step is 90 degrees and not 270. The casts come before
// the subtraction because an unsigned difference would wrap.
long GetRotateAngle(unsigned long to, unsigned long from) {
  if (to == 3 && from == 0) return -90;
  if (to == 0 && from == 3) return 90;
  return (static_cast<long>(to) - static_cast<long>(from)) * 90;
}

// The remainder keeps its sign, hence both corrections: 270 becomes -90, and -180 becomes 180.
long NormalizeTurnAngle(long angle) {
  angle %= 360;
  if (angle > 180) angle -= 360;
  if (angle <= -180) angle += 360;
  return angle;
}

// Expects an angle from NormalizeTurnAngle; a raw -180 or 270 would give 0.
int TurnOperationOfAngle(long angle) {
  switch (angle) {
    case -90: return 4;
    case 90: return 5;
    case 180: return 6;
    default: return 0;
  }
}

int GetFrontState(int i, int j, int k) { return InTable(i, j, k) ? kFrontState[i][j][k] : 0; }
int GetBackState(int i, int j, int k) { return InTable(i, j, k) ? kBackState[i][j][k] : 0; }
