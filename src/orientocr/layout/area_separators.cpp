// Separators between areas: a text region or a rule whose ink lies in the
// gap, the overlap or the notch between two operands.
#include "area_separators.h"

#include <algorithm>

#include "area_merging.h"
#include "area_relations.h"
#include "block_tests.h"
#include "element_measures.h"
#include "geometry.h"
#include "layout_types.h"

namespace orientocr::layout {

namespace {

// Both ends count as part of an interval, so [3, 7] and [7, 9] overlap while [3, 6] and [7, 9] do
// not. An inverted interval such as the unused gapLo and gapHi of InOverlap overlaps no ordinary
// range.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

// One side of a test: a box, with the envelope of an area when it has one.
struct Operand {
  // The box is copied when Of makes the operand, while Col and Row read the envelope arrays
  // through env at call time.
  int l, r, t, b;
  const AreaRecord* env;
  // The ink extent of one column. Outside the area's own columns, or without an envelope, the box
  // stands in, so callers may ask for a column of the other operand without a range check. Only
  // colTop is tested, so colBottom must be there whenever colTop is.
  void Col(int x, int* top, int* bottom) const {
    if (env && env->colTop && x >= env->left && x <= env->right) {
      *top = env->colTop[x - env->left];
      *bottom = env->colBottom[x - env->left];
    } else {
      *top = t;
      *bottom = b;
    }
  }
  // The same for one row; rowRight must be there whenever rowLeft is.
  void Row(int y, int* left, int* right) const {
    if (env && env->rowLeft && y >= env->top && y <= env->bottom) {
      *left = env->rowLeft[y - env->top];
      *right = env->rowRight[y - env->top];
    } else {
      *left = l;
      *right = r;
    }
  }
};

Operand Of(const AreaRecord* a) { return {a->left, a->right, a->top, a->bottom, a}; }
// A node brings no envelope, so its plain box answers for every row and column.
Operand Of(const ComponentNode* n) { return {n->left, n->right, n->top, n->bottom, nullptr}; }

// The text region is compared as a whole value, the rules as bits, so a type may carry further
// bits and still pass as a rule. A horizontal rule that touched side 1 is refused unless the
// vertical bit is set too.
bool CanSeparate(const ComponentNode* c) {
  return c->type == kTypeTextRegion || (c->type & kTypeVerticalRule) ||
         ((c->type & kTypeHorizontalRule) && !(c->type & kTypeTouchedSide1));
}

// A node without run tables hands over to its first sub-node. That one may lack runs as well,
// which is why InOverlap checks runStarts again.
ComponentNode* WithRuns(ComponentNode* n) {
  if (n && !n->runStarts && n->subHead) return n->subHead;
  return n;
}

// A run of the candidate on a row in [y0, y1] reaching into [x0, x1].
bool RunsInBox(ComponentNode* c, int x0, int x1, int y0, int y1) {
  // Operands that touch or interlock leave an inverted range here, which means no room for a
  // separator.
  if (x0 > x1 || y0 > y1) return false;
  return NodeRunsInBox(c, x0, x1, y0, y1) != 0;
}

// Looks for ink of the candidate between an upper and a lower operand. With a region, the corner
// test runs over all its sub-areas, not just the candidate, and can answer 1 before the
// candidate's type is looked at. With a parent node, it runs only for a vertical rule.
int VerticalGap(const Operand& a, const Operand& b, ComponentNode* cand, AreaRecord* region, ComponentNode* parent) {
  const Operand& up = a.t <= b.t ? a : b;
  const Operand& lo = a.t <= b.t ? b : a;
  if (region) {
    if (RuleInCornerV(up.l, up.r, up.t, up.b, lo.l, lo.r, lo.t, lo.b, nullptr, region)) return 1;
  } else if (parent && (cand->type & kTypeVerticalRule)) {
    if (RuleInCornerV(up.l, up.r, up.t, up.b, lo.l, lo.r, lo.t, lo.b, parent, nullptr)) return 1;
  }
  if (!CanSeparate(cand)) return -1;
  ComponentNode* c = WithRuns(cand);
  int c0 = std::max(a.l, b.l), c1 = std::min(a.r, b.r);
  int g0 = up.b, g1 = lo.t;
  // Over shared columns the band reaches from the highest bottom of the upper operand to the
  // lowest top of the lower one. Bottoms 10 and 14 with tops 20 and 25 give g0 = 10 and g1 = 25,
  // so rows 11 to 24 are searched.
  if (c0 <= c1) {
    g0 = 0x7fff;
    g1 = -0x7fff;
    for (int x = c0; x <= c1; ++x) {
      int t, bt;
      up.Col(x, &t, &bt);
      g0 = std::min(g0, bt);
      lo.Col(x, &t, &bt);
      g1 = std::max(g1, t);
    }
  } else {
    // Without a shared column the envelopes have nothing to face, so the box edges stay as the gap
    // and the columns widen to the span of both operands.
    c0 = std::min(a.l, b.l);
    c1 = std::max(a.r, b.r);
  }
  return RunsInBox(c, c0, c1, g0 + 1, g1 - 1) ? 1 : 0;
}

// VerticalGap with rows and columns exchanged: the operands are ordered by left edge, and with a
// parent node the corner test is kept for horizontal rules.
int HorizontalGap(const Operand& a, const Operand& b, ComponentNode* cand, AreaRecord* region,
                  ComponentNode* parent) {
  const Operand& lf = a.l <= b.l ? a : b;
  const Operand& rt = a.l <= b.l ? b : a;
  if (region) {
    if (RuleInCornerH(lf.l, lf.r, lf.t, lf.b, rt.l, rt.r, rt.t, rt.b, nullptr, region)) return 1;
  } else if (parent && (cand->type & kTypeHorizontalRule)) {
    if (RuleInCornerH(lf.l, lf.r, lf.t, lf.b, rt.l, rt.r, rt.t, rt.b, parent, nullptr)) return 1;
  }
  if (!CanSeparate(cand)) return -1;
  ComponentNode* c = WithRuns(cand);
  int r0 = std::max(a.t, b.t), r1 = std::min(a.b, b.b);
  int g0 = lf.r, g1 = rt.l;
  // Right edges 30 and 34 facing left edges 40 and 45 give columns 31 to 44, the widest band over
  // the shared rows.
  if (r0 <= r1) {
    g0 = 0x7fff;
    g1 = -0x7fff;
    for (int y = r0; y <= r1; ++y) {
      int l, r;
      lf.Row(y, &l, &r);
      g0 = std::min(g0, r);
      rt.Row(y, &l, &r);
      g1 = std::max(g1, l);
    }
  } else {
    r0 = std::min(a.t, b.t);
    r1 = std::max(a.b, b.b);
  }
  return RunsInBox(c, g0 + 1, g1 - 1, r0, r1) ? 1 : 0;
}

// For operands whose boxes share both rows and columns: their envelopes may still leave gaps in
// single rows or columns, and ink of the candidate in one of these separates them. The steps run
// from corner tests through vetoes for rules to the column and row scans.
int InOverlap(const Operand& a, const Operand& b, ComponentNode* cand, AreaRecord* region) {
  if (region) {
    if (RuleInCornerV(a.l, a.r, a.t, a.b, b.l, b.r, b.t, b.b, nullptr, region)) return 1;
    if (RuleInCornerH(a.l, a.r, a.t, a.b, b.l, b.r, b.t, b.b, nullptr, region)) return 1;
  }
  if (!CanSeparate(cand)) return -1;
  ComponentNode* c = WithRuns(cand);
  if (!c || !c->runStarts) return 0;
  // The scans below take the count in slot 0 of a starts row as valid for the ends row too, so the
  // runs are normalized before they are read.
  NormalizeRuns(c);
  const int c0 = std::max(a.l, b.l), c1 = std::min(a.r, b.r);
  const int r0 = std::max(a.t, b.t), r1 = std::min(a.b, b.b);
  // A rule passing wholly outside both operands where it meets them.
  if ((cand->type & kTypeHorizontalRule) && Overlap(c->left, c->right, c0, c1)) {
    // The rule is judged at the first shared column it reaches. If its top there is 5 and the
    // operands start at 8 and 12, it passes above both and the answer is -1. Without a top profile
    // the veto is skipped.
    const int x = std::max<int>(c->left, c0);
    ComputeElementProfiles(c);
    const int top = c->topProfile ? c->topProfile[x - c->left] : -1;
    const int bottom = c->bottomProfile ? c->bottomProfile[x - c->left] : -1;
    int at, ab, bt, bb;
    a.Col(x, &at, &ab);
    b.Col(x, &bt, &bb);
    if (top >= 0 && ((top < at && top < bt) || (bottom > ab && bottom > bb))) return -1;
  }
  if ((cand->type & kTypeVerticalRule) && Overlap(c->top, c->bottom, r0, r1)) {
    // The same veto for a vertical rule at the first shared row it reaches, using the start of its
    // first run and the end of its last one. The row must have a run, since slot 1 is read.
    const int y = std::max<int>(c->top, r0);
    const int16_t* s = c->runStarts[y - c->top];
    const int16_t* e = c->runEnds[y - c->top];
    int al, ar, bl, br;
    a.Row(y, &al, &ar);
    b.Row(y, &bl, &br);
    if (s[0] > 0 && ((e[s[0]] > ar && e[s[0]] > br) || (s[1] < al && s[1] < bl))) return -1;
  }
  int gapLo = 0x7fff, gapHi = -0x7fff;
  for (int x = c0; x <= c1; ++x) {
    int at, ab, bt, bb;
    a.Col(x, &at, &ab);
    b.Col(x, &bt, &bb);
    // The gap of one column lies between the smaller bottom and the larger top. Extents 2 to 10
    // and 15 to 20 leave rows 11 to 14; extents 2 to 10 and 8 to 20 leave none, as 11 is already
    // past 7.
    const int lo = std::min(ab, bb), hi = std::max(at, bt);
    if (lo + 1 <= hi - 1) {
      gapLo = std::min(gapLo, lo + 1);
      gapHi = std::max(gapHi, hi - 1);
    }
    // Rows are cut to the candidate's box because its run tables are indexed from its top.
    for (int y = std::max<int>(lo + 1, c->top); y <= std::min<int>(hi - 1, c->bottom); ++y) {
      const int16_t* s = c->runStarts[y - c->top];
      const int16_t* e = c->runEnds[y - c->top];
      for (int j = 1; j <= s[0]; ++j)
        if (s[j] <= x && x <= e[j]) return 1;
    }
  }
  for (int y = std::max<int>(r0, c->top); y <= std::min<int>(r1, c->bottom); ++y) {
    int al, ar, bl, br;
    a.Row(y, &al, &ar);
    b.Row(y, &bl, &br);
    int g0, g1;
    // A row has a gap only where one operand ends left of the other; rows where the extents meet
    // are passed over.
    if (ar < bl) {
      g0 = ar;
      g1 = bl;
    } else if (al > br) {
      g0 = br;
      g1 = al;
    } else {
      continue;
    }
    const int16_t* s = c->runStarts[y - c->top];
    const int16_t* e = c->runEnds[y - c->top];
    // A run counts when it starts before the far edge and ends after the near one. Between edges
    // 30 and 40 a run 38 to 45 separates, a run 40 to 45 does not.
    for (int j = 1; j <= s[0]; ++j)
      if (s[j] < g1 && e[j] > g0) return 1;
  }
  // A candidate beside the gaps' rows or the common rows is no separator.
  if (!Overlap(c->top, c->bottom, gapLo, gapHi) || !Overlap(c->top, c->bottom, r0, r1)) return -1;
  return 0;
}

// The three tests by what the operands share; 1 separated, 0 or -1 not.
int TestCandidate(const Operand& a, const Operand& b, ComponentNode* cand, AreaRecord* region, ComponentNode* parent) {
  const bool rows = Overlap(a.t, a.b, b.t, b.b);
  const bool cols = Overlap(a.l, a.r, b.l, b.r);
  // Operands apart in both directions go to the vertical test, because rows are asked first.
  if (!rows) return VerticalGap(a, b, cand, region, parent);
  if (!cols) return HorizontalGap(a, b, cand, region, parent);
  return InOverlap(a, b, cand, region);
}

// A cheap first filter: a candidate that misses the box around both operands is dropped before its
// runs are read.
bool MeetsUnion(const Operand& a, const Operand& b, int l, int r, int t, int bt) {
  return RectsIntersect(std::min(a.l, b.l), std::max(a.r, b.r), std::min(a.t, b.t), std::max(a.b, b.b), l, r, t, bt) != 0;
}

// Tries the first component of each sub-area and stops at the first answer of 1. A group is not
// tested itself; its members are, one level down. The skipped areas are left out at both levels,
// and skipNode keeps an operand from separating itself through the area that holds it.
template <class F>
int SearchSubAreas(AreaRecord* region, const Operand& a, const Operand& b, AreaRecord* skip1, AreaRecord* skip2,
                   const ComponentNode* skipNode, F test) {
  for (AreaRecord* s = region->firstSub; s; s = s->next) {
    if (s == skip1 || s == skip2) continue;
    auto one = [&](AreaRecord* x) {
      if (!x->firstComponent || x->firstComponent == skipNode) return false;
      if (!MeetsUnion(a, b, x->left, x->right, x->top, x->bottom)) return false;
      return test(x->firstComponent) == 1;
    };
    if (s->flags & kAreaGroup) {
      for (AreaRecord* m = s->firstSub; m; m = m->next)
        if (m != skip1 && m != skip2 && one(m)) return 1;
    } else if (one(s)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Finds an element in a notch left by two boxes that are shifted sideways. The four cases are the
// left and right overhangs, below box 1 or above box 2. With box 1 at columns 0 to 50, rows 0 to
// 10, and box 2 at columns 30 to 90, rows 20 to 40, an element ending at column 20 with its top at
// 15 meets the first case. Equal left edges rule out both left cases.
int RuleInCornerV(int l1, int r1, int t1, int b1, int l2, int r2, int t2, int b2, ComponentNode* parent,
                  AreaRecord* region) {
  auto test = [&](int el, int er, int et, int eb) {
    return (er > l1 && er <= l2 && et >= b1 && et < b2) || (er > l2 && er <= l1 && eb > t1 && eb <= t2) ||
           (el >= r1 && el < r2 && eb > t1 && eb <= t2) || (el >= r2 && el < r1 && et >= b1 && et < b2);
  };
  if (parent) {
    for (const ComponentNode* s = parent->subHead; s; s = s->next)
      if (test(s->left, s->right, s->top, s->bottom)) return 1;
  } else if (region) {
    for (const AreaRecord* s = region->firstSub; s; s = s->next)
      if (test(s->left, s->right, s->top, s->bottom)) return 1;
  }
  return 0;
}

// With a left box at columns 0 to 10, rows 0 to 50, and a right box at columns 20 to 40, rows 30
// to 90, an element with left 15 and bottom 25 lies right of the first and above the second. A
// parent takes precedence over a region; with neither the answer is 0.
int RuleInCornerH(int l1, int r1, int t1, int b1, int l2, int r2, int t2, int b2, ComponentNode* parent,
                  AreaRecord* region) {
  // Rows and columns exchanged: box 1 is the left one.
  auto test = [&](int el, int er, int et, int eb) {
    return (eb > t1 && eb <= t2 && el >= r1 && el < r2) || (eb > t2 && eb <= t1 && er > l1 && er <= l2) ||
           (et >= b1 && et < b2 && er > l1 && er <= l2) || (et >= b2 && et < b1 && el >= r1 && el < r2);
  };
  if (parent) {
    for (const ComponentNode* s = parent->subHead; s; s = s->next)
      if (test(s->left, s->right, s->top, s->bottom)) return 1;
  } else if (region) {
    for (const AreaRecord* s = region->firstSub; s; s = s->next)
      if (test(s->left, s->right, s->top, s->bottom)) return 1;
  }
  return 0;
}

int RegionInVerticalGap(AreaRecord* area, ComponentNode* node, ComponentNode* candidate, AreaRecord* region,
                        ComponentNode* parent) {
  return VerticalGap(Of(area), Of(node), candidate, region, parent);
}

int RegionInHorizontalGap(AreaRecord* area, ComponentNode* node, ComponentNode* candidate, AreaRecord* region,
                          ComponentNode* parent) {
  return HorizontalGap(Of(area), Of(node), candidate, region, parent);
}

int RegionInOverlap(AreaRecord* area, ComponentNode* node, ComponentNode* candidate, AreaRecord* region,
                    ComponentNode* parent) {
  (void)parent;  // a parent node alone gives no corner test here
  return InOverlap(Of(area), Of(node), candidate, region);
}

int RegionInVerticalGapAreas(AreaRecord* a, AreaRecord* b, ComponentNode* candidate, AreaRecord* region) {
  return VerticalGap(Of(a), Of(b), candidate, region, nullptr);
}

int RegionInHorizontalGapAreas(AreaRecord* a, AreaRecord* b, ComponentNode* candidate, AreaRecord* region) {
  return HorizontalGap(Of(a), Of(b), candidate, region, nullptr);
}

int RegionInOverlapAreas(AreaRecord* a, AreaRecord* b, ComponentNode* candidate, AreaRecord* region) {
  return InOverlap(Of(a), Of(b), candidate, region);
}

// The region node is passed on as parent, so its sub-nodes serve the corner tests of the two gap
// cases; the overlap case gets no corner test.
int RegionLiesBetween(AreaRecord* area, ComponentNode* node, ComponentNode* region) {
  const Operand a = Of(area), b = Of(node);
  for (ComponentNode* s = region->subHead; s; s = s->next) {
    if (s == node) continue;
    if (!MeetsUnion(a, b, s->left, s->right, s->top, s->bottom)) continue;
    if (TestCandidate(a, b, s, nullptr, region) == 1) return 1;
  }
  return 0;
}

int RegionBetweenAreaAndNode(AreaRecord* line, AreaRecord* other, ComponentNode* node, AreaRecord* region) {
  const Operand a = Of(line), b = Of(node);
  return SearchSubAreas(region, a, b, line, other, node,
                        [&](ComponentNode* c) { return TestCandidate(a, b, c, region, nullptr); });
}

int RegionBetweenAreas(AreaRecord* a, AreaRecord* b, AreaRecord* region) {
  // Missing envelopes are built before Of copies the boxes, or the tests would fall back to plain
  // boxes. Text lines and areas without a component are left as they are.
  for (AreaRecord* x : {a, b})
    if (x->kind != kAreaTextLine && !x->rowLeft && x->firstComponent) RebuildAreaEnvelope(x);
  const Operand oa = Of(a), ob = Of(b);
  return SearchSubAreas(region, oa, ob, a, b, nullptr,
                        [&](ComponentNode* c) { return TestCandidate(oa, ob, c, region, nullptr); });
}

// Merges blocks whose boxes intersect. One envelope inside the other is enough; otherwise nothing
// may separate them, and their lines must interleave or no blocker may be found.
void MergeOverlappingBlocks(AreaRecord* region) {
  for (AreaRecord* x = region->firstChild; x;) {
    // The successor is read first because the merge may take x out of the list.
    AreaRecord* nextBlock = x->next;
    // The early stop relies on children sorted by top; a block listed after a lower one would not
    // be reached.
    for (AreaRecord* y = region->firstChild; y && y->top <= x->bottom; y = y->next) {
      if (y == x) continue;
      if (!RectsIntersect(x->left, x->right, x->top, x->bottom, y->left, y->right, y->top, y->bottom)) continue;
      bool merge = EnvelopeInside(x, y) || EnvelopeInside(y, x);
      if (!merge)
        merge = !RegionBetweenAreas(x, y, region) && (LinesInterleave(x, y) || !FindBlocker(x, y, region));
      if (merge) {
        MergeAreasAndRebuild(x, y, region);
        // After a merge x and y can no longer be compared, so the inner walk ends at once.
        break;
      }
    }
    x = nextBlock;
  }
}

// Merges two blocks, renews the flags and returns the block where the caller's walk goes on. The
// upper block is kept; on equal tops that is b.
AreaRecord* MergeLinePair(AreaRecord* a, AreaRecord* b, AreaRecord* region) {
  const int t = Params().StdCharSize;
  AreaRecord* const aNext = a->next;
  AreaRecord* up = (a->top < b->top) ? a : b;
  AreaRecord* down = up == a ? b : a;
  // One block with a known direction is enough, as long as the other does not contradict it.
  const bool hl = (a->direction == kDirectionHorizontal || b->direction == kDirectionHorizontal) &&
                  a->direction != kDirectionVertical && b->direction != kDirectionVertical;
  const bool vl = (a->direction == kDirectionVertical || b->direction == kDirectionVertical) &&
                  a->direction != kDirectionHorizontal && b->direction != kDirectionHorizontal;
  const bool rows = Overlap(a->top, a->bottom, b->top, b->bottom);
  const bool cols = Overlap(a->left, a->right, b->left, b->right);
  // Blocks side by side in horizontal text, or stacked in vertical text, are merged without a
  // rebuild. The two calls take up in different positions, and up is the one used afterwards.
  if (((hl && rows) || (vl && cols)) && !(rows && cols)) {
    MergeAreas(up, down, region);
  } else {
    MergeAreasAndRebuild(down, up, region);
  }
  ClassifyBlockSize(up);
  // The results are dropped; the calls are made for what they leave on the areas.
  for (AreaRecord* c = region->firstChild; c; c = c->next) IsTextLikeArea(c);
  MarkBlockNearLine(region, up);
  // This comes last so that it overrides the earlier flags. With t = 20, a block of 80 by 80 is
  // small, one of 81 by 40 is not by its size alone.
  if ((up->height <= 4 * t && up->width <= 4 * t) || up->direction == kDirectionUndetermined ||
      !up->firstSegment || up->firstSegment == up->lastSegment)
    up->stepFlags = static_cast<uint8_t>((up->stepFlags & ~kBlockLineStructured) | kBlockSmallSingleLine);
  // When b was kept, a is gone and its saved successor is the way on. When a was kept, a small
  // block is returned itself to be tried again, and otherwise the walk moves past it.
  if (up == b) return aNext;
  if (up->stepFlags & kBlockSmallSingleLine) return up;
  return up->next;
}

// Looks for a child that shares rows with x and columns with y, as one at the crossing of the two
// would. Only x is left out of the search.
int FindCrossChild(AreaRecord* x, AreaRecord* y, AreaRecord* region) {
  for (const AreaRecord* c = region->firstChild; c; c = c->next) {
    if (c == x) continue;
    if (Overlap(c->top, c->bottom, x->top, x->bottom) && Overlap(c->left, c->right, y->left, y->right)) return 1;
  }
  return 0;
}

}  // namespace orientocr::layout
