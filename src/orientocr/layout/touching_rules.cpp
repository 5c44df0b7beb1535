/*
 * Cuts ink that sticks out of a ruled line or frame into new character nodes and shrinks the node
 * to its straight body. SeparateTouchingCharacters picks a cutter from the node's type and touch
 * bits. The rule cutters find the body's edge from profiles or run ends and do nothing when that
 * edge lies past the node's middle. Row cuts call SplitRowsIntoCharacters before KeepRows, because
 * the first still reads the rows that the second drops; SplitRuleColumns does both jobs for column
 * cuts. New characters enter the group's child list, so the walk over the sub list does not meet
 * them.
 */
#include "touching_rules.h"

#include <algorithm>
#include <vector>

#include "element_measures.h"
#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

// Side 1 means text above or left of the rule, side 2 text below or right of it.
constexpr uint16_t kTouchBits = kTypeTouchedSide1 | kTypeTouchedSide2;

// The box comes from the runs, so rows must hold at least one run; otherwise left and right would
// keep their INT16 start values. Row 0 lies on page row top: three rows from top 40 give bottom
// 42.
ComponentNode* NewCharacter(const std::vector<RunRow>& rows, int top, ComponentNode* group) {
  ComponentNode* c = AllocComponentNodes(1);
  int left = INT16_MAX, right = INT16_MIN;
  for (const RunRow& r : rows) {
    for (const auto& run : r) {
      left = std::min<int>(left, run.first);
      right = std::max<int>(right, run.second);
    }
  }
  c->left = static_cast<int16_t>(left);
  c->right = static_cast<int16_t>(right);
  c->top = static_cast<int16_t>(top);
  c->bottom = static_cast<int16_t>(top + static_cast<int>(rows.size()) - 1);
  SetWidthHeight(c);
  MakeRunTables(rows, &c->runStarts, &c->runEnds);
  SetRunRows(c, static_cast<int>(rows.size()));
  c->flags = kNodeRunsNormalised;
  c->type = kTypeCharacter;
  InsertNodeSorted(1, c, group);
  return c;
}

// Keeps rows first..last (relative) of the node and recomputes its box.
void KeepRows(ComponentNode* n, int first, int last) {
  // Moving the table pointers drops the leading rows without a copy; trailing rows are hidden by
  // the smaller height. With top 100, first 4 and last 9 the node becomes rows 104 to 109. The new
  // bottom is counted from the new top, so top is set first.
  n->runStarts += first;
  n->runEnds += first;
  n->runRows = static_cast<int16_t>(n->runRows - first);
  n->top = static_cast<int16_t>(n->top + first);
  n->bottom = static_cast<int16_t>(n->top + (last - first));
  n->height = static_cast<int16_t>(last - first + 1);
  int left = INT16_MAX, right = INT16_MIN;
  for (int r = 0; r < n->height; ++r) {
    if (RowRunCount(n, r) == 0) continue;
    left = std::min(left, FirstRunStart(n, r));
    right = std::max(right, LastRunEnd(n, r));
  }
  // When the kept rows hold no ink, the old left and right stay.
  if (left <= right) {
    n->left = static_cast<int16_t>(left);
    n->right = static_cast<int16_t>(right);
  }
  n->width = static_cast<int16_t>(n->right - n->left + 1);
  // These measures and the profiles belonged to the larger box, so they are dropped here.
  n->inkPercent = 0;
  n->inkCount = 0;
  n->maxRowSpan = 0;
  DropProfiles(n);
}

}  // namespace

// Gathers the runs of the given page rows into pieces and makes a character of each. The range is
// clipped to the node, and an empty range only clears the touch bits. The node's own runs stay as
// they are; the caller removes the rows with KeepRows.
void SplitRowsIntoCharacters(int firstRow, int lastRow, ComponentNode* n, ComponentNode* group) {
  const int a = std::max(0, firstRow - n->top), b = std::min<int>(n->height - 1, lastRow - n->top);
  if (a <= b) {
    const int rows = b - a + 1;
    std::vector<RunRow> runs(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) runs[static_cast<size_t>(r)] = RunsOfRow(n, a + r);
    // One cursor per row marks the next run not yet taken, so each run ends up in exactly one
    // piece.
    std::vector<size_t> cursor(static_cast<size_t>(rows), 0);
    auto left = [&](int r) { return cursor[static_cast<size_t>(r)] < runs[static_cast<size_t>(r)].size(); };
    for (;;) {
      int start = -1;
      for (int r = 0; r < rows && start < 0; ++r)
        if (left(r)) start = r;
      if (start < 0) break;
      std::vector<RunRow> piece(static_cast<size_t>(rows));
      auto take = [&](int r) {
        piece[static_cast<size_t>(r)].push_back(runs[static_cast<size_t>(r)][cursor[static_cast<size_t>(r)]++]);
      };
      auto nextStart = [&](int r) { return runs[static_cast<size_t>(r)][cursor[static_cast<size_t>(r)]].first; };
      take(start);
      // The piece grows through neighbouring rows until a whole sweep adds nothing. A run joins
      // when it starts at or before the last end taken in the row above or below: after an end of
      // 14, a start of 14 joins and 15 does not. Sweeps repeat because a run taken low down can
      // pull in more runs higher up.
      for (bool added = true; added;) {
        added = false;
        for (int r = 0; r < rows; ++r) {
          if (r > 0 && !piece[static_cast<size_t>(r - 1)].empty()) {
            while (left(r) && nextStart(r) <= piece[static_cast<size_t>(r - 1)].back().second) {
              take(r);
              added = true;
            }
          }
          if (r < rows - 1 && !piece[static_cast<size_t>(r + 1)].empty()) {
            while (left(r) && nextStart(r) <= piece[static_cast<size_t>(r + 1)].back().second) {
              take(r);
              added = true;
            }
          }
        }
      }
      int top = 0;
      while (piece[static_cast<size_t>(top)].empty()) ++top;
      int bottom = rows - 1;
      while (piece[static_cast<size_t>(bottom)].empty()) --bottom;
      std::vector<RunRow> kept(piece.begin() + top, piece.begin() + bottom + 1);
      NewCharacter(kept, n->top + a + top, group);
    }
  }
  n->type &= static_cast<uint16_t>(~kTouchBits);
}

// The highest bottom edge over all columns is taken as the rule's underside d. With rows 100 to
// 130 and d = 104, the text starts at row 106 and the body keeps rows 100 to 105. Nothing is cut
// when d + 2 lies below the middle row.
void CutTextOffHorizontalRule(ComponentNode* n, ComponentNode* group) {
  NormalizeRuns(n);
  ComputeElementProfiles(n);
  if (!n->bottomProfile || n->width <= 0) return;
  int d = n->bottom;
  for (int c = 0; c < n->width; ++c) d = std::min<int>(d, n->bottomProfile[c]);
  if ((n->top + n->bottom) / 2 < d + 2) return;
  SplitRowsIntoCharacters(d + 2, n->bottom, n, group);
  KeepRows(n, 0, d + 1 - n->top);
}

// Mirror case: the lowest top edge e marks the rule's upper side, and rows down to e - 2 are text.
// With rows 100 to 130 and e = 126, rows 100 to 124 are split off and 125 to 130 stay.
void CutTextAboveRule(ComponentNode* n, ComponentNode* group) {
  const LayoutParams& p = Params();
  NormalizeRuns(n);
  ComputeElementProfiles(n);
  if (!n->topProfile || n->width <= 0) return;
  int e = n->top;
  for (int c = 0; c < n->width; ++c) e = std::max<int>(e, n->topProfile[c]);
  const int cut = e - 2;
  if (cut <= (n->top + n->bottom) / 2) return;
  int64_t ink = 0;
  int lo = INT16_MAX, hi = INT16_MIN;
  for (int r = 0; r <= cut - n->top; ++r) {
    for (const auto& run : RunsOfRow(n, r)) {
      ink += run.second - run.first + 1;
      lo = std::min<int>(lo, run.first);
      hi = std::max<int>(hi, run.second);
    }
  }
  const int64_t area = static_cast<int64_t>(cut - n->top + 1) * n->width;
  // Ink that comes within L12 of both ends and fills more than half of the area above the rule is
  // taken as a full line of text. The node then moves whole from the sub list to the child list
  // instead of being cut.
  auto denseLine = [&] { return lo - n->left <= p.L12 && n->right - hi <= p.L12 && ink * 100 > area * 50; };
  if (denseLine()) {
    MoveNodeBetweenLists(2, 1, n, group, group);
    return;
  }
  // Characters already in the group that lie over the node count towards the same test with their
  // full box area, so a line that is partly separate is still recognised.
  for (ComponentNode* c = FirstChildNearRow(group, n); c && c->top <= n->bottom; c = c->next) {
    if (c->bottom < n->top || c->left > n->right || c->right < n->left) continue;
    ink += static_cast<int64_t>(c->width) * c->height;
    lo = std::min<int>(lo, c->left <= n->left ? n->left : c->left);
    hi = std::max<int>(hi, c->right >= n->right ? n->right : c->right);
    if (denseLine()) {
      MoveNodeBetweenLists(2, 1, n, group, group);
      return;
    }
  }
  SplitRowsIntoCharacters(n->top, cut, n, group);
  KeepRows(n, cut + 1 - n->top, n->height - 1);
}

void CutTextRightOfRule(ComponentNode* n, ComponentNode* group) {
  NormalizeRuns(n);
  int x = n->right, maxStart = n->left;
  for (int r = 0; r < n->height; ++r) {
    if (RowRunCount(n, r) == 0) continue;
    x = std::min(x, LastRunEnd(n, r));
    maxStart = std::max(maxStart, FirstRunStart(n, r));
  }
  // The cut is at least the largest first start, so the body keeps some ink in each row that has
  // any. With columns 50 to 90, a smallest end of 54 and a largest start of 52, the cut is 55 and
  // text begins at 56.
  const int cut = std::max(x + 1, maxStart);
  if (cut <= (n->left + n->right) / 2) SplitRuleColumns(cut, n, group, kTypeTouchedSide2);
}

void CutTextLeftOfRule(ComponentNode* n, ComponentNode* group) {
  NormalizeRuns(n);
  int x = n->left;
  for (int r = 0; r < n->height; ++r)
    if (RowRunCount(n, r) > 0) x = std::max(x, FirstRunStart(n, r));
  int cut = x - 2;
  for (int r = 0; r < n->height; ++r) {
    if (RowRunCount(n, r) == 0) continue;
    const int end = LastRunEnd(n, r);
    // Lowers the cut until this row keeps its last pixel in the body: a cut of 86 and a row ending
    // at 85 give 84. The cut only falls, so rows already checked stay valid.
    if (end <= cut) cut = end - 1;
  }
  if (cut > (n->left + n->right) / 2) SplitRuleColumns(cut, n, group, kTypeTouchedSide1);
}

void SplitRuleColumns(int cut, ComponentNode* n, ComponentNode* group, int side) {
  NormalizeRuns(n);
  const int h = n->height;
  std::vector<RunRow> oldRows(static_cast<size_t>(h)), newRows(static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) {
    for (const auto& run : RunsOfRow(n, r)) {
      if (run.first <= cut) {
        // A run across the cut is divided: 50 to 70 with cut 55 becomes 50 to 55 and 56 to 70.
        oldRows[static_cast<size_t>(r)].emplace_back(run.first, std::min<int16_t>(run.second, static_cast<int16_t>(cut)));
        if (run.second > cut) newRows[static_cast<size_t>(r)].emplace_back(static_cast<int16_t>(cut + 1), run.second);
      } else {
        newRows[static_cast<size_t>(r)].push_back(run);
      }
    }
  }
  std::vector<RunRow>& text = side == kTypeTouchedSide2 ? newRows : oldRows;
  std::vector<RunRow>& body = side == kTypeTouchedSide2 ? oldRows : newRows;
  for (int r = 0; r < h;) {
    if (text[static_cast<size_t>(r)].empty()) {
      ++r;
      continue;
    }
    // Consecutive rows with text form one character; a blank row ends it. These are placed by
    // n->top, so they must be made before the body's top moves.
    int end = r;
    while (end + 1 < h && !text[static_cast<size_t>(end + 1)].empty()) ++end;
    NewCharacter(std::vector<RunRow>(text.begin() + r, text.begin() + end + 1), n->top + r, group);
    r = end + 1;
  }
  int first = 0, last = h - 1;
  while (first <= last && body[static_cast<size_t>(first)].empty()) ++first;
  while (last >= first && body[static_cast<size_t>(last)].empty()) --last;
  if (first > last) {
    // Nothing of the body is left; keep the node as it was rather than make it empty.
    n->type &= static_cast<uint16_t>(~kTouchBits);
    return;
  }
  std::vector<RunRow> kept(body.begin() + first, body.begin() + last + 1);
  for (size_t r = 1; r < kept.size(); ++r)
    if (kept[r].empty()) kept[r] = kept[r - 1];
  MakeRunTables(kept, &n->runStarts, &n->runEnds);
  SetRunRows(n, static_cast<int>(kept.size()));
  n->flags |= kNodeRunsNormalised;
  n->top = static_cast<int16_t>(n->top + first);
  n->bottom = static_cast<int16_t>(n->top + (last - first));
  n->height = static_cast<int16_t>(last - first + 1);
  // No row is dropped here; the call recomputes left, right and width and clears the old measures.
  KeepRows(n, 0, n->height - 1);
  n->type &= static_cast<uint16_t>(~kTouchBits);
}

void TrimFrameText(ComponentNode* n, ComponentNode* group) {
  const LayoutParams& p = Params();
  NormalizeRuns(n);
  ComputeElementProfiles(n);
  if (!n->topProfile || n->width <= 0) return;
  // Only the middle half of the columns is measured, which leaves the frame's corners and sides
  // out. At width 200 these are columns 49 to 149.
  const int centre = (n->left + n->right) / 2 - n->left;
  const int from = std::max(0, centre - n->width / 4), to = std::min<int>(n->width - 1, centre + n->width / 4);
  int t = n->top, u = n->bottom;
  for (int c = from; c <= to; ++c) {
    t = std::max<int>(t, n->topProfile[c]);
    u = std::min<int>(u, n->bottomProfile[c]);
  }
  // These start values mean no cut: with them KeepRows would get the full range 0 to height - 1.
  int cutTop = n->top - 1, cutBottom = n->bottom + 1;
  if (t - n->top >= p.L12) {
    SplitRowsIntoCharacters(n->top, t - 2, n, group);
    cutTop = t - 2;
  }
  if (n->bottom - u >= p.L12) {
    SplitRowsIntoCharacters(u + 2, n->bottom, n, group);
    cutBottom = u + 2;
  }
  if (cutTop >= n->top || cutBottom <= n->bottom) KeepRows(n, cutTop + 1 - n->top, cutBottom - 1 - n->top);
}

void SeparateTouchingCharacters(ComponentNode* group, uint8_t** image) {
  const LayoutParams& p = Params();
  for (ComponentNode* s = group->subHead; s;) {
    // Read ahead, because CutTextAboveRule may move s out of this list.
    ComponentNode* next = s->next;
    if (s->type & kTypeHorizontalRule) {
      ComputeInkPercent(image, s);
      // A rule this thin, or a completely filled one, has nothing to cut and just loses its bits.
      // Side 2 is tested first, so a node with both bits is cut on that side alone.
      if (s->height > p.L12 + 1 && s->fillPercent != 100) {
        if (s->type & kTypeTouchedSide2) {
          CutTextOffHorizontalRule(s, group);
        } else if (s->type & kTypeTouchedSide1) {
          CutTextAboveRule(s, group);
        }
      } else {
        s->type &= static_cast<uint16_t>(~kTouchBits);
      }
    } else if (s->type & kTypeVerticalRule) {
      ComputeInkPercent(image, s);
      if (s->width > p.L12 + 1 && s->fillPercent != 100) {
        if (s->type & kTypeTouchedSide2) {
          CutTextRightOfRule(s, group);
        } else if (s->type & kTypeTouchedSide1) {
          CutTextLeftOfRule(s, group);
        }
      } else {
        s->type &= static_cast<uint16_t>(~kTouchBits);
      }
    } else if ((s->type & kTypeFrame) && !(s->flags & kNodeNoBorderPieces)) {
      TrimFrameText(s, group);
    }
    s = next;
  }
}

}  // namespace orientocr::layout
