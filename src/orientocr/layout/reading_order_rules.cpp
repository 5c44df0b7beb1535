/*
 * Puts the members of each tree node into reading order. OrderMembers copies a member list into a
 * scratch array, and OrderByKind picks one rule from the kind of the first copy. The rule sorts
 * and bands the copies, using their marks to track what is placed, and writes seq numbers through
 * source into the tree nodes. RelinkBySequence then rebuilds the list from those numbers before
 * the walk goes down a level. An open workspace is required, and some rules also consult the
 * root's direction or the collected rule boxes.
 */
#include <algorithm>
#include <vector>

#include "reading_order.h"

namespace orientocr::layout {

namespace {

constexpr int kAxisX = 1;  // OverlapPercent along x
constexpr int kAxisY = 0;  // along y
// Overlap is measured against the shorter side, so a small box beside a large one can still reach
// a high percentage.
constexpr int kSmaller = 3;

using Nodes = std::vector<OrderNode*>;

// Sorts copies given by pointer (whole-node copies of a scratch array)
// through a temporary array, as SortAndGroupNodes does.
void SortPtrs(Nodes* v, OrderComparator cmp, int bandKind, int dirFlag, int exact) {
  if (v->size() < 2) return;
  std::vector<OrderNode> tmp;
  tmp.reserve(v->size());
  for (OrderNode* p : *v) {
    tmp.push_back(*p);
    tmp.back().source = p;  // remember the copy the entry came from
  }
  SortAndGroupNodes(tmp.data(), static_cast<int>(tmp.size()), cmp, bandKind, dirFlag, exact);
  // Just the pointers change order. The scratch copies stay in place with their marks, and their
  // own source still leads to the tree node.
  for (size_t i = 0; i < tmp.size(); ++i) (*v)[i] = tmp[i].source;
}

// The entries are scratch copies, so the number goes one step further, to the tree node behind
// each. The counter runs on from band to band.
void Give(const Nodes& v, int* counter) {
  for (OrderNode* c : v)
    if (c->source) c->source->seq = static_cast<int16_t>((*counter)++);
}

Nodes All(OrderNode* copies, int n) {
  Nodes v;
  for (int i = 0; i < n; ++i) v.push_back(&copies[i]);
  return v;
}

// Copies inherit the mark of their tree node, so marks must be freed before a rule relies on them.
// unsetSeq also wipes earlier numbers on the originals.
void FreeAll(OrderNode* copies, int n, bool unsetSeq) {
  for (int i = 0; i < n; ++i) {
    copies[i].mark = kOrderFree;
    if (unsetSeq && copies[i].source) {
      copies[i].source->seq = kOrderUnset;
      copies[i].source->orderMark = kOrderUnset;
    }
  }
}

bool RootVertical() { return OrderState.root && OrderState.root->direction == 1; }

// Pieces follow the group's direction: top to bottom when vertical, otherwise left to right. Kind
// 237 goes by the root's direction instead and runs right to left on a vertical root.
int OrderPiecesRule(OrderNode* group, OrderNode* copies, int n) {
  Nodes v = All(copies, n);
  if (copies[0].kind == 237) {
    if (RootVertical()) SortPtrs(&v, kByRightDesc, 4, 1, 1);
    else SortPtrs(&v, kByLeftAsc, 3, 0, 1);
  } else if (group->direction == 1) {
    SortPtrs(&v, kByTopAsc, 1, 1, 1);
  } else {
    SortPtrs(&v, kByLeftAsc, 3, 0, 1);
  }
  int counter = 0;
  Give(v, &counter);
  return 0;
}

// Repeatedly takes the first unplaced line, gathers the lines sharing its row (or its column in
// vertical text), orders that band and numbers it.
int OrderLinesRule(OrderNode* group, OrderNode* copies, int n) {
  FreeAll(copies, n, true);
  const int kind = copies[0].kind;
  const bool vertical = kind == 255 ? RootVertical() : group->direction == 1;
  Nodes v = All(copies, n);
  if (kind != 245 && vertical) SortPtrs(&v, kByRightDesc, 4, 1, 1);
  else SortPtrs(&v, kByTopAsc, 1, 0, 1);
  int rowAxis, colAxis;
  // Kind 245 is always read in horizontal rows, whatever the group's direction.
  if (kind == 245) {
    rowAxis = kAxisY;
    colAxis = kAxisX;
  } else {
    rowAxis = group->direction == 0 ? kAxisY : kAxisX;
    colAxis = group->direction == 1 ? kAxisY : kAxisX;
  }
  int counter = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->mark != kOrderFree) continue;
    Nodes band{v[i]};
    v[i]->mark = kOrderTaken;
    for (size_t j = i + 1; j < v.size(); ++j) {
      if (v[j]->mark != kOrderFree) continue;
      if (OverlapPercent(v[i], v[j], rowAxis, 10, kSmaller)) {
        band.push_back(v[j]);
        v[j]->mark = kOrderTaken;
      }
    }
    // Joining compared each line with the first one alone, so the band is checked pairwise here.
    // Lines at x 0..100 and 50..150 may share a row yet overlap lengthwise, so the second is freed
    // for a later band. The first entry is never dropped, which guarantees progress.
    for (size_t k = 0; k < band.size(); ++k) {
      for (size_t l = k + 1; l < band.size();) {
        if (OverlapPercent(band[k], band[l], colAxis, 10, kSmaller) ||
            !OverlapPercent(band[k], band[l], rowAxis, 1, kSmaller)) {
          band[l]->mark = kOrderFree;
          band.erase(band.begin() + static_cast<long>(l));
        } else {
          ++l;
        }
      }
    }
    if (rowAxis == kAxisX) SortPtrs(&band, kByTopAsc, 1, 1, 1);
    else SortPtrs(&band, kByLeftAsc, 3, 0, 1);
    Give(band, &counter);
    // A dropped member is read in a later band.
    i = static_cast<size_t>(-1);
    bool any = false;
    for (OrderNode* c : v) any = any || c->mark == kOrderFree;
    if (!any) break;
  }
  return 0;
}

void OrderBandColumns(Nodes* band, int direction) {
  const bool vertical = direction == 1;
  // Band kind 8 lies outside the range that SortAndGroupNodes bands, so this is a plain sort by
  // horizontal centre.
  SortPtrs(band, vertical ? kByLeftRightDesc : kByLeftRightAsc, 8, 0, 1);
  // A separate mark per slot is needed, because the copies' own marks already say taken for the
  // whole band.
  std::vector<int16_t> mark(band->size(), kOrderFree);
  for (size_t i = 0; i < band->size(); ++i) {
    if (mark[i] != kOrderFree) continue;
    OrderNode* p = (*band)[i];
    Nodes column{p};
    mark[i] = kOrderTaken;
    for (size_t j = i + 1; j < band->size(); ++j) {
      if (mark[j] != kOrderFree) continue;
      OrderNode* q = (*band)[j];
      const int taller = std::max(p->height, q->height);
      // Same column means at least 30 percent shared width and clearly different tops: with a
      // taller height of 200, the tops must differ by more than 20.
      if (OverlapPercent(p, q, kAxisX, 30, kSmaller) && std::abs(p->top - q->top) * 100 > 10 * taller) {
        column.push_back(q);
        mark[j] = kOrderTaken;
      }
    }
    // The column is sorted by top and put back into the slots its members held. Members in slots 0
    // and 2 are exchanged if the lower one came first, while slot 1 keeps its node. Excluded slots
    // are finished, so a later column cannot overwrite them.
    SortPtrs(&column, kByTopAsc, 1, direction, 0);
    size_t c = 0;
    for (size_t k = 0; k < band->size() && c < column.size(); ++k) {
      if (mark[k] != kOrderTaken) continue;
      (*band)[k] = column[c++];
      mark[k] = kOrderExcluded;
    }
  }
}

int OrderRegionsRule(OrderNode* group, OrderNode* copies, int n) {
  FreeAll(copies, n, false);
  Nodes v = All(copies, n);
  SortPtrs(&v, kByTopAsc, 1, group->direction, 1);
  int counter = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->mark != kOrderFree) continue;
    Nodes band{v[i]};
    v[i]->mark = kOrderTaken;
    for (size_t j = i + 1; j < v.size(); ++j) {
      if (v[j]->mark != kOrderFree) continue;
      bool all = true;
      // Overlap with every member is required, so a tall region cannot chain two regions that do
      // not share a row themselves.
      for (OrderNode* k : band) all = all && OverlapPercent(k, v[j], kAxisY, 50, kSmaller);
      if (all) {
        band.push_back(v[j]);
        v[j]->mark = kOrderTaken;
      }
    }
    OrderBandColumns(&band, group->direction);
    Give(band, &counter);
  }
  return 0;
}

// Builds rows from the sorted nodes and numbers each in turn. withEveryMember demands overlap with
// the whole row; otherwise matching its first node is enough.
void RowsByOverlap(Nodes& v, OrderNode* group, int percent, bool withEveryMember, int* counter) {
  const bool vertical = group->direction == 1;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->mark != kOrderFree) continue;
    Nodes row{v[i]};
    v[i]->mark = kOrderTaken;
    for (size_t j = i + 1; j < v.size(); ++j) {
      if (v[j]->mark != kOrderFree) continue;
      bool ok = true;
      if (withEveryMember) {
        for (OrderNode* k : row) ok = ok && OverlapPercent(k, v[j], kAxisY, percent, kSmaller);
      } else {
        ok = OverlapPercent(v[i], v[j], kAxisY, percent, kSmaller);
      }
      if (ok) {
        row.push_back(v[j]);
        v[j]->mark = kOrderTaken;
      }
    }
    if (vertical) SortPtrs(&row, kByRightDesc, 4, 1, 0);
    else SortPtrs(&row, kByLeftAsc, 3, 0, 0);
    Give(row, counter);
  }
}

int OrderRowsRule(OrderNode* group, OrderNode* copies, int n) {
  // Kind 292 keeps the numbers already in seq. RelinkBySequence still checks them, so they must
  // form a complete sequence.
  if (group->kind == 292) return 0;
  FreeAll(copies, n, true);
  Nodes v = All(copies, n);
  SortPtrs(&v, kByTopAsc, 1, group->direction, 1);
  int counter = 0;
  // Kind 303 members are numbered ahead of all others, wherever they lie on the page.
  if (group->kind == 302) {
    Nodes heads;
    for (OrderNode* c : v)
      if (c->kind == 303 && c->mark == kOrderFree) {
        heads.push_back(c);
        c->mark = kOrderTaken;
      }
    Give(heads, &counter);
  }
  RowsByOverlap(v, group, 50, true, &counter);
  return 0;
}

int OrderHeadingRows(OrderNode* group, OrderNode* copies, int n) {
  FreeAll(copies, n, true);
  Nodes v = All(copies, n);
  SortPtrs(&v, kByTopAsc, 1, group->direction, 1);
  int counter = 0;
  RowsByOverlap(v, group, 10, false, &counter);
  return 0;
}

// Groups nodes into rows, or into columns for vertical text, but lets a heading stand alone. Kind
// 313 keeps its existing seq values.
int OrderColumnRowsRule(OrderNode* group, OrderNode* copies, int n) {
  if (group->kind == 313) return 0;
  if (group->kind == 293) return OrderHeadingRows(group, copies, n);
  FreeAll(copies, n, false);
  const bool vertical = group->direction == 1;
  Nodes v = All(copies, n);
  if (vertical) SortPtrs(&v, kByRightDesc, 4, 1, 1);
  else SortPtrs(&v, kByTopAsc, 1, 0, 1);
  const int axis = vertical ? kAxisX : kAxisY;
  const int firstDirection = copies[0].direction;
  // Finds the next node in sorted order that lies entirely past k, below it or to its left in
  // vertical text, and is aligned with it by at least 90 percent.
  auto followerOf = [&](size_t at) -> OrderNode* {
    const OrderNode* k = v[at];
    for (size_t j = at + 1; j < v.size(); ++j) {
      const OrderNode* f = v[j];
      if (vertical ? (f->right < k->left && OverlapPercent(k, f, kAxisY, 90, kSmaller))
                   : (f->top > k->bottom && OverlapPercent(k, f, kAxisX, 90, kSmaller)))
        return v[j];
    }
    return nullptr;
  };
  auto indexOf = [&](const OrderNode* k) {
    return static_cast<size_t>(std::find(v.begin(), v.end(), k) - v.begin());
  };
  int counter = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->mark != kOrderFree) continue;
    Nodes row{v[i]};
    v[i]->mark = kOrderTaken;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t j = i + 1; j < v.size(); ++j) {
        OrderNode* p = v[j];
        if (p->mark != kOrderFree) continue;
        bool all = true;
        for (OrderNode* k : row) {
          const bool ov50 = OverlapPercent(k, p, axis, 50, kSmaller);
          const bool ov30 = OverlapPercent(k, p, axis, 30, kSmaller);
          const bool ov10 = OverlapPercent(k, p, axis, 10, kSmaller);
          // Half overlap is enough alone; 30 percent is enough when the pitches differ by no more
          // than a factor of 1.5.
          bool ok = ov50 || (RatioWithin(k->pitch, p->pitch, 150) && ov30);
          // Weak overlap of 10 percent needs support from the node following k: either a rule at
          // least twice as long as the longer side crosses their joint box, or p overlaps that
          // follower too.
          if (!ok && ov10) {
            OrderNode* f = followerOf(indexOf(k));
            if (f) {
              ok = RuleBetween(k, f, firstDirection, nullptr, 200, 1, 0) ||
                   OverlapPercent(p, f, firstDirection == 1 ? kAxisY : kAxisX, 1, kSmaller);
            }
          }
          if (!ok) {
            all = false;
            break;
          }
        }
        if (all) {
          row.push_back(p);
          p->mark = kOrderTaken;
        }
      }
    }
    if (vertical) SortPtrs(&row, kByTopAsc, 1, 1, 0);
    else SortPtrs(&row, kByLeftAsc, 3, 0, 0);
    int16_t kind = 0;
    bool heading = FindType81Kind(row[0], &kind) != 0;
    if (!heading && row.size() >= 2) {
      int sum = 0;
      for (size_t k = 1; k < row.size(); ++k) sum += row[k]->pitch;
      const int mean = sum / static_cast<int>(row.size() - 1);
      // A pitch at least twice the mean of the others marks a heading: 40 against 20 and 18 gives
      // mean 19 and 210 percent.
      heading = mean >= 1 && row[0]->pitch * 100 / mean >= 200;
    }
    if (heading && row.size() >= 2) {
      // The heading is numbered alone and its companions are freed. The scan then restarts from
      // the beginning; the heading stays taken, so each restart has fewer nodes left.
      for (size_t k = 1; k < row.size(); ++k) row[k]->mark = kOrderFree;
      row.erase(row.begin() + 1, row.end());
      Give(row, &counter);
      i = static_cast<size_t>(-1);
      continue;
    }
    Give(row, &counter);
  }
  return 0;
}

}  // namespace

// The seq values must be exactly 0 to n-1. With 0, 2, 2 slot 1 stays empty and the result is -1.
// That check precedes the first link change, so a failure leaves the list as it was.
int RelinkBySequence(OrderNode* parent, OrderNode* copies, int n) {
  if (n <= 1) return 0;
  std::vector<OrderNode*> at(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    OrderNode* s = copies[i].source;
    if (s && s->seq >= 0 && s->seq < n) at[static_cast<size_t>(s->seq)] = s;
  }
  for (OrderNode* s : at)
    if (!s) return -1;
  parent->membersHead = at.front();
  parent->membersTail = at.back();
  for (int i = 0; i < n; ++i) {
    at[static_cast<size_t>(i)]->prev = i > 0 ? at[static_cast<size_t>(i - 1)] : nullptr;
    at[static_cast<size_t>(i)]->next = i + 1 < n ? at[static_cast<size_t>(i + 1)] : nullptr;
  }
  return 0;
}

// The first copy's kind alone selects the rule for the whole list. An unlisted kind fails, even
// for a single member.
int OrderByKind(OrderNode* group, OrderNode* copies, int n) {
  int r;
  switch (copies[0].kind) {
    case 81: case 215: case 216: case 236: case 245: case 255: case 265: case 295: case 305:
      r = OrderLinesRule(group, copies, n);
      break;
    case 211: case 212: case 231: case 232: case 241: case 242: case 251: case 252: case 262: case 272:
    case 282: case 292: case 302:
      r = OrderRegionsRule(group, copies, n);
      break;
    case 213: case 233: case 243: case 253: case 293: case 303: case 313:
      r = OrderRowsRule(group, copies, n);
      break;
    case 214: case 234: case 244: case 254:
      r = OrderColumnRowsRule(group, copies, n);
      break;
    case 217: case 237:
      r = OrderPiecesRule(group, copies, n);
      break;
    default:
      return kOrderFailed;
  }
  if (r != 0) return kOrderFailed;
  return RelinkBySequence(group, copies, n) == 0 ? 0 : kOrderFailed;
}

int OrderMembers(OrderNode* node) {
  if (!node->membersHead) return 0;
  int n = 0;
  for (OrderNode* m = node->membersHead; m; m = m->next) ++n;
  OrderNode* copies = nullptr;
  if (n > OrderState.ws->arraySize || TakeScratchNodes(&copies) != 0) return kOrderFailed;
  int i = 0;
  for (OrderNode* m = node->membersHead; m; m = m->next, ++i) {
    copies[i] = *m;
    copies[i].source = m;
  }
  const int r = OrderByKind(node, copies, n);
  // Released before the recursion, so deep trees do not use up the five scratch arrays.
  ReleaseScratchNodes(copies);
  if (r != 0) return kOrderFailed;
  // This walk already follows the new order. The first failure below ends it, with the levels
  // above staying relinked.
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    const int c = OrderMembers(m);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace orientocr::layout
