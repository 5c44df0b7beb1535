/*
 * Joins the text areas on a block's child list into larger text blocks: areas stacked in reading
 * order, single lines, thin areas crossing others, and areas lying side by side. Each candidate
 * pair must be close enough in the direction of its text and must have no other area, region or
 * rule between it. MergeAreas keeps its first argument and takes the second off the list, so loops
 * fetch the next element before merging, and arrays of areas null the slot of the one that is
 * gone. A kept area grows at once, and later comparisons use its new box.
 */
#include "text_block_merging.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "area_merging.h"
#include "area_relations.h"
#include "area_separators.h"
#include "block_separation.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

int16_t RuleSeparates(const AreaRecord* rule, const AreaRecord* a, const AreaRecord* b, int left, int top, int right,
                      int bottom);
int NotTwoColumns(AreaRecord* a, AreaRecord* b);
int16_t MinLineGapH(const AreaRecord* area);
int16_t MinLineGapV(const AreaRecord* area);

namespace {

// Edges are inclusive, so two areas that share a single row already meet.
bool RowsMeet(const AreaRecord* a, const AreaRecord* b) { return a->top <= b->bottom && b->top <= a->bottom; }
bool ColsMeet(const AreaRecord* a, const AreaRecord* b) { return a->left <= b->right && b->left <= a->right; }
int RowGap(const AreaRecord* a, const AreaRecord* b) { return AxisGap(a->top, a->bottom, b->top, b->bottom); }
int ColGap(const AreaRecord* a, const AreaRecord* b) { return AxisGap(a->left, a->right, b->left, b->right); }

// Two boxes lying side by side over more than the L24 margin of each.
bool SideBySideRows(const AreaRecord* a, const AreaRecord* b) {
  // Both boxes are shrunk by L24 at each end before they are compared, so a small overlap does not
  // count. With a margin of 10, rows 0 to 100 and 95 to 200 are not side by side, while rows 0 to
  // 100 and 60 to 200 are.
  const int m = Params().L24;
  const int at = std::min(a->top + m, static_cast<int>(a->bottom)), ab = std::max(a->bottom - m, static_cast<int>(a->top));
  const int bt = std::min(b->top + m, static_cast<int>(b->bottom)), bb = std::max(b->bottom - m, static_cast<int>(b->top));
  return bt <= ab && at <= bb;
}
bool SideBySideCols(const AreaRecord* a, const AreaRecord* b) {
  const int m = Params().L24;
  const int al = std::min(a->left + m, static_cast<int>(a->right)), ar = std::max(a->right - m, static_cast<int>(a->left));
  const int bl = std::min(b->left + m, static_cast<int>(b->right)), br = std::max(b->right - m, static_cast<int>(b->left));
  return bl <= ar && al <= br;
}

// After the check for other areas, the block's sub-areas are tested against the joint box of a and
// b. An odd kind blocks by its box alone, others only with ink inside, and a rule outside the box
// can still block if it points into the gap.
bool Blocked(AreaRecord* a, AreaRecord* b, AreaRecord* block, bool crossing) {
  if (crossing ? FindCrossingBlocker(a, b, block) : FindBlocker(a, b, block)) return true;
  const int l = std::min(a->left, b->left), t = std::min(a->top, b->top);
  const int r = std::max(a->right, b->right), bt = std::max(a->bottom, b->bottom);
  for (AreaRecord* s = block->firstSub; s; s = s->next) {
    const bool meets = s->left <= r && l <= s->right && s->top <= bt && t <= s->bottom;
    if (meets) {
      if ((s->kind & 1) || RegionInkInBox(s, l, t, r, bt)) return true;
    } else if (RuleSeparates(s, a, b, l, t, r, bt)) {
      return true;
    }
  }
  return false;
}

// Compares pointers along the child list, which shows whether an area held in an array is still
// part of the block.
bool Alive(const AreaRecord* a, const AreaRecord* block) {
  for (const AreaRecord* c = block->firstChild; c; c = c->next)
    if (c == a) return true;
  return false;
}

}  // namespace

// Handles a rule that lies beside the pair instead of between it. It separates when it runs along
// exactly one of the two areas and reaches their common gap, give or take L6. Text direction is
// taken from a alone, so both areas should have the same one.
int16_t RuleSeparates(const AreaRecord* rule, const AreaRecord* a, const AreaRecord* b, int left, int top, int right,
                      int bottom) {
  const LayoutParams& p = Params();
  if (a->direction == kDirectionVertical && (rule->kind & kAreaHorizontalRule) && rule->width > p.L6 &&
      top <= rule->bottom + p.L3 && rule->top - p.L3 <= bottom) {
    const AreaRecord* l = a->left < b->left ? a : b;
    const AreaRecord* r = l == a ? b : a;
    const bool lMeets = l->left <= rule->right && rule->left <= l->right;
    const bool rMeets = r->left <= rule->right && rule->left <= r->right;
    if (lMeets != rMeets) {
      // With L6 at 30 and a rule ending at column 180, a left area ending at 205 is cut off from
      // the right one, while one ending at 215 is not.
      if (lMeets) return l->right <= rule->right + p.L6 ? 1 : 0;
      return r->left >= rule->left - p.L6 ? 1 : 0;
    }
    // A rule under both areas, or under neither, says nothing about the gap between them.
    return 0;
  }
  if (a->direction == kDirectionHorizontal && (rule->kind & kAreaVerticalRule) && rule->height > p.L6 &&
      left <= rule->right + p.L3 && rule->left - p.L3 <= right) {
    const AreaRecord* u = a->top < b->top ? a : b;
    const AreaRecord* d = u == a ? b : a;
    const bool uMeets = u->top <= rule->bottom && rule->top <= u->bottom;
    const bool dMeets = d->top <= rule->bottom && rule->top <= d->bottom;
    if (uMeets != dMeets) {
      if (uMeets) return u->bottom <= rule->bottom + p.L6 ? 1 : 0;
      return d->top >= rule->top - p.L6 ? 1 : 0;
    }
  }
  return 0;
}

// Joins areas of the same known direction that follow each other with their line starts aligned:
// for horizontal text gy limits the gap and gx the shift of the left edges, and for vertical text
// the two swap roles.
void MergeAlignedBlocks(AreaRecord* block, int16_t gx, int16_t gy) {
  for (AreaRecord* a = block->firstChild; a; a = a->next) a->segmentCount = CountTextLines(a);
  for (AreaRecord* a = block->firstChild; a; a = a->next) {
    if (a->direction == kDirectionUndetermined) continue;
    for (AreaRecord* b = block->firstChild; b;) {
      AreaRecord* next = b->next;
      if (b != a && b->direction == a->direction) {
        bool ok;
        if (a->direction == kDirectionHorizontal) {
          ok = !SideBySideRows(a, b) && ColsMeet(a, b) && RowGap(a, b) <= gy && std::abs(a->left - b->left) <= gx;
        } else {
          ok = !SideBySideCols(a, b) && RowsMeet(a, b) && ColGap(a, b) <= gx && std::abs(a->top - b->top) <= gy;
        }
        if (ok && !Blocked(a, b, block, false)) MergeAreas(a, b, block);
      }
      b = next;
    }
  }
}

// Works in two passes: the first adds following lines to each area, the second folds areas with a
// single segment into areas they overlap. Returns 1 if anything was merged.
int16_t MergeAdjacentLines(AreaRecord* block, int16_t gx, int16_t gy) {
  const LayoutParams& p = Params();
  int16_t result = 0;
  // The order by top edge is what allows the horizontal branch below to stop at the first area
  // that starts too far down.
  SortAreaListByTop(&block->firstChild, &block->lastChild);
  const bool extra = HasOption(kOptExtraTextSteps);
  for (AreaRecord* a = block->firstChild; a; a = a->next) {
    if (a->kind == kAreaTextInFigure) continue;
    for (AreaRecord* b = block->firstChild; b;) {
      AreaRecord* next = b->next;
      if (b == a || b->kind == kAreaTextInFigure) {
        b = next;
        continue;
      }
      const int da = a->direction, db = b->direction;
      // An undetermined area may join either direction, but two undetermined areas are never
      // joined here.
      const bool h = (da == kDirectionHorizontal && db != kDirectionVertical) ||
                     (da == kDirectionUndetermined && db == kDirectionHorizontal);
      const bool v = (da == kDirectionVertical && db != kDirectionHorizontal) ||
                     (da == kDirectionUndetermined && db == kDirectionVertical);
      bool ok = false;
      if (h) {
        // Horizontal lines only look downward; an area above gets its turn when the outer loop
        // reaches it.
        if (b->top < a->top) {
          b = next;
          continue;
        }
        if (b->top > a->bottom + gy) break;
        const int rg = RowGap(a, b), cg = ColGap(a, b);
        // A line set far to the right and also clearly lower is left alone. With StdCharSize 40
        // and StdCharSize4 160, a shift of 170 with a gap of 45 is refused, while a gap of 30 can
        // still pass.
        ok = !SideBySideRows(a, b) && ColsMeet(a, b) && rg <= gy &&
             !(b->left > a->left + p.StdCharSize4 && rg >= p.StdCharSize);
        if (ok && extra) {
          // The extra option is stricter with fragments: short pieces need a small gap, and very
          // flat ones must be long enough and nearly touch.
          if (rg > p.L3 && (a->width <= p.L6 || b->width <= p.L6)) ok = false;
          if (a->height <= p.L24 && (a->width <= p.L6 || rg > p.L64 || (rg > 0 && cg > p.L24))) ok = false;
          if (b->height <= p.L24 && !(b->width > p.L6 && rg <= p.L64 && (rg == 0 || cg <= p.L24))) ok = false;
        }
        // A short piece at some distance with no child below it is not pulled into the text above.
        if (ok && rg >= p.L6 && b->width <= p.StdCharSize15 && NoChildBelow(b, block) == 1) ok = false;
      } else if (v) {
        const int rg = RowGap(a, b), cg = ColGap(a, b);
        ok = !SideBySideCols(a, b) && RowsMeet(a, b) && cg <= gx;
        if (ok && extra) {
          if (cg > p.L3 && (a->height <= p.L6 || b->height <= p.L6)) ok = false;
          if (a->width <= p.L24 && (a->height <= p.L6 || cg > p.L64 || (cg > 0 && rg > p.L24))) ok = false;
          if (b->width <= p.L24 && !(b->height > p.L6 && cg <= p.L64 && (cg == 0 || rg <= p.L24))) ok = false;
        }
      }
      if (ok && !Blocked(a, b, block, true)) {
        MergeAreas(a, b, block);
        result = 1;
      }
      b = next;
    }
  }
  for (AreaRecord* a = block->firstChild; a;) {
    AreaRecord* next = a->next;
    if (a->firstSegment && a->firstSegment == a->lastSegment) {
      for (AreaRecord* b = block->firstChild; b; b = b->next) {
        if (b == a) continue;
        int16_t ra = 0, rb = 0;
        RectOverlapRatios(a->left, a->top, a->right, a->bottom, a->width, a->height, b->left, b->top, b->right,
                          b->bottom, b->width, b->height, &ra, &rb);
        // A ratio of 10000 on either side is enough by itself. A partial overlap also needs
        // interleaving lines or a free path between the two, and no region between them.
        if (ra == 10000 || rb == 10000 ||
            (ra >= 1 && (LinesInterleave(a, b) == 1 || !FindBlocker(a, b, block)) &&
             RegionBetweenAreas(a, b, block) == 0)) {
          MergeAreasAndRebuild(a, b, block);
          result = 1;
          break;
        }
      }
    }
    a = next;
  }
  return result;
}

// Joins a thin area to one of the other direction that shares its columns or rows, provided that
// its components match the other's segments. Each area takes in at most one partner per call.
void MergeThinCrossLines(AreaRecord* block) {
  const int S2 = Params().StdCharSize2;
  for (AreaRecord* a = block->firstChild; a;) {
    AreaRecord* next = a->next;
    for (AreaRecord* b = block->firstChild; b; b = b->next) {
      if (b == a) continue;
      if (a->direction == kDirectionHorizontal && a->height < S2 && b->direction == kDirectionVertical &&
          ColsMeet(a, b) && !FindBlocker(b, a, block) && ComponentsMatchSegmentsV(a, b) == 1) {
        MergeAreas(a, b, block);
        // The partner may have been the saved successor, so the next element is read again from
        // the area that was kept.
        next = a->next;
        break;
      }
      if (a->direction == kDirectionVertical && a->width < S2 && b->direction == kDirectionHorizontal &&
          RowsMeet(a, b) && !FindBlocker(b, a, block) && ComponentsMatchSegmentsH(a, b) == 1) {
        MergeAreas(a, b, block);
        next = a->next;
        break;
      }
    }
    a = next;
  }
}

// With fewer than two segments the result is 0, so a single line looks to Decide like a block with
// no space between its lines. The area's height is the upper bound for the search.
int16_t MinLineGapH(const AreaRecord* area) {
  if (!area->firstSegment || !area->firstSegment->next) return 0;
  int gap = area->height;
  for (const LineSegment* s = area->firstSegment; s->next; s = s->next)
    gap = std::min(gap, AxisGap(s->top, s->bottom, s->next->top, s->next->bottom));
  return static_cast<int16_t>(gap);
}

int16_t MinLineGapV(const AreaRecord* area) {
  if (!area->firstSegment || !area->firstSegment->next) return 0;
  int gap = area->width;
  for (const LineSegment* s = area->firstSegment; s->next; s = s->next)
    gap = std::min(gap, AxisGap(s->left, s->right, s->next->left, s->next->right));
  return static_cast<int16_t>(gap);
}

// Answers 1 when the areas may be joined and 0 when their lines look like two separate columns.
// The lines of both are walked in step and paired by position, much like merging two sorted lists.
// The segments of both areas are joined first, which changes the areas themselves.
int NotTwoColumns(AreaRecord* a, AreaRecord* b) {
  const LayoutParams& p = Params();
  const bool vertical = a->direction == kDirectionVertical && b->direction == kDirectionVertical;
  if (!vertical && !(a->direction == kDirectionHorizontal && b->direction == kDirectionHorizontal)) return 1;
  if (vertical) {
    JoinLineSegmentsV(a);
    JoinLineSegmentsV(b);
  } else {
    JoinLineSegmentsH(a);
    JoinLineSegmentsH(b);
  }
  // Oriented line coordinates: lo/hi across the lines, start along them.
  auto lo = [&](const LineSegment* s) { return vertical ? -s->right : s->top; };
  auto hi = [&](const LineSegment* s) { return vertical ? -s->left : s->bottom; };
  auto st = [&](const LineSegment* s) { return vertical ? s->top : s->left; };
  auto en = [&](const LineSegment* s) { return vertical ? s->bottom : s->right; };
  auto thick = [&](const LineSegment* s) { return hi(s) - lo(s) + 1; };
  auto len = [&](const LineSegment* s) { return en(s) - st(s) + 1; };
  const AreaRecord* X = (vertical ? -a->right < -b->right : a->top < b->top) ? a : b;
  const AreaRecord* Y = X == a ? b : a;
  const LineSegment* x = X->firstSegment;
  const LineSegment* y = Y->firstSegment;
  if (!x || !y) return 1;
  // Skips the lines of the earlier block that end, or have their middle, before the other block's
  // first line.
  while (x && (hi(x) < lo(y) || (lo(x) + hi(x)) / 2 < lo(y))) {
    if (lo(x) <= hi(y) && lo(y) <= hi(x) && lo(y) <= (lo(x) + hi(x)) / 2) break;
    x = x->next;
  }
  if (!x || hi(y) < lo(x)) return 0;
  const int m = (p.StdCharSize + p.L24) / 2;
  auto small = [&](const LineSegment* s) { return thick(s) < m && len(s) < p.StdCharSize15; };
  int matched = 0, close = 0;
  const int colGap = vertical ? RowGap(a, b) : ColGap(a, b);
  while (x && y) {
    // A small line without a partner, such as a stray mark, is skipped so that it does not break
    // the pairing.
    if (hi(x) < lo(y) && small(x)) {
      x = x->next;
      continue;
    }
    if (hi(y) < lo(x) && small(y)) {
      y = y->next;
      continue;
    }
    int16_t other = 0;
    const int ov = OverlapRatioMax(lo(x), hi(x), lo(y), hi(y), &other);
    // Two lines are a pair when they mostly cover each other or start within L24 of the same
    // position.
    if (ov > 8000 || std::abs(lo(x) - lo(y)) <= p.L24) {
      ++matched;
      int d;
      if (st(x) >= st(y) && st(x) <= en(y)) d = 0;
      else if (st(x) > st(y)) d = st(x) - en(y);
      else d = st(y) - st(x);
      if (d <= p.StdCharSize15) ++close;
      x = x->next;
      y = y->next;
    } else if (ov > 0) {
      // Lines that only partly overlap do not continue each other; with a visible gap or thin
      // lines, this means two columns.
      if (colGap >= p.L24 || thick(x) < p.StdCharSize || thick(y) < p.StdCharSize) return 0;
      if (lo(x) < lo(y) && lo(y) > hi(x)) x = x->next;
      else if (lo(y) < lo(x) && lo(x) > hi(y)) y = y->next;
      else return 0;
    } else {
      if (hi(x) < lo(y) && small(x)) x = x->next;
      else if (hi(y) < lo(x) && small(y)) y = y->next;
      else return 0;
    }
  }
  const int page = vertical ? CurrentRun.image.height : CurrentRun.image.width;
  const int la = vertical ? a->height : a->width, lb = vertical ? b->height : b->width;
  // Columns need at least 4 paired lines, fewer than half of them close together, a joint length
  // over half the page and similar lengths. With 4 pairs, 2 close ones are enough to allow the
  // merge.
  if (matched < 4 || close >= matched / 2 || la + lb <= page / 2 || SizeRatio(la, lb) > 15) return 1;
  return 0;
}

namespace {

// Side-by-side merge in oriented coordinates: "along" runs with the lines
// (x for horizontal text, y for vertical), "across" from line to line (y,
// or -x so that the right comes first for vertical text).
struct Orient {
  bool v;
  int AL(const AreaRecord* a) const { return v ? a->top : a->left; }
  int AR(const AreaRecord* a) const { return v ? a->bottom : a->right; }
  // The edges swap as well as change sign, which keeps CT at or below CB: an area from column 100
  // to 140 has CT -140 and CB -100.
  int CT(const AreaRecord* a) const { return v ? -a->right : a->top; }
  int CB(const AreaRecord* a) const { return v ? -a->left : a->bottom; }
  int Len(const AreaRecord* a) const { return v ? a->height : a->width; }
  int Thick(const AreaRecord* a) const { return v ? a->width : a->height; }
  bool ShareAcross(const AreaRecord* a, const AreaRecord* b) const { return CT(a) <= CB(b) && CT(b) <= CB(a); }
  bool ShareAlong(const AreaRecord* a, const AreaRecord* b) const { return AL(a) <= AR(b) && AL(b) <= AR(a); }
  int AlongGap(const AreaRecord* a, const AreaRecord* b) const { return AxisGap(AL(a), AR(a), AL(b), AR(b)); }
  int AcrossGap(const AreaRecord* a, const AreaRecord* b) const { return AxisGap(CT(a), CB(a), CT(b), CB(b)); }
  int Page() const { return v ? CurrentRun.image.height : CurrentRun.image.width; }
  int16_t MinGap(const AreaRecord* a) const { return v ? MinLineGapV(a) : MinLineGapH(a); }
};

// Tells whether a sub-area lies in the joint box of all three areas. A text region counts only if
// its runs enter the box, other kinds as soon as their boxes meet.
bool SubBlocksUnion(AreaRecord* block, const AreaRecord* a, const AreaRecord* p, const AreaRecord* n) {
  const int l = std::min({a->left, p->left, n->left}), t = std::min({a->top, p->top, n->top});
  const int r = std::max({a->right, p->right, n->right}), b = std::max({a->bottom, p->bottom, n->bottom});
  for (AreaRecord* s = block->firstSub; s; s = s->next) {
    if (s->kind == kAreaTextRegion) {
      if (RegionRunsHitBox(l, r, t, b, s)) return true;
    } else if (s->left <= r && l <= s->right && s->top <= b && t <= s->bottom) {
      return true;
    }
  }
  return false;
}

// Second-last and second segments of a block.
const LineSegment* SecondLast(const AreaRecord* a) { return a->lastSegment ? a->lastSegment->prev : nullptr; }
const LineSegment* Second(const AreaRecord* a) { return a->firstSegment ? a->firstSegment->next : nullptr; }

// Decides whether A and its neighbour P, gx apart along the lines, belong to one line of text or
// to separate columns. The nearest areas before and after them, U and D, serve as evidence: how
// they lie over the gap shows whether it is a column gutter.
bool Decide(const Orient& o, AreaRecord* block, std::vector<AreaRecord*>& arr, AreaRecord* A, AreaRecord* P, int gx,
            AreaRecord* U, AreaRecord* D) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize, S2 = p.StdCharSize2, S15 = p.StdCharSize15, S4 = p.StdCharSize4;
  const int W = o.Page(), c = W / 2;
  if (CellLayoutMode == 1) return true;
  // A neighbour with something else between it and the pair says nothing about the gap and is
  // ignored.
  if (U && SubBlocksUnion(block, A, P, U)) U = nullptr;
  if (D && SubBlocksUnion(block, A, P, D)) D = nullptr;
  const int nA = CountTextLines(A), nP = CountTextLines(P);
  const int lA = o.Len(A), lP = o.Len(P);
  if (!U && !D) {
    // Without neighbours only clear cases pass: a short piece beside a long one, two single lines
    // close together, or, in horizontal text, two lines followed on the right by one.
    const int r = SizeRatio(lP, lA);
    if (r >= 21 && std::max(lA, lP) > W / 2 && gx < S4 && std::max(nA, nP) <= 2) return true;
    if (nA == 1 && nP == 1 && gx <= S2) return true;
    if (!o.v) {
      const bool twoOne = (o.AL(P) > o.AL(A) && nA == 2 && nP == 1) || (o.AL(A) > o.AL(P) && nA == 1 && nP == 2);
      if (twoOne && gx < S15 && lA + lP > 2 * o.Len(block) / 3) return true;
    }
    return false;
  }
  // iL and iR bound the gap between the two, oL and oR their joint extent. For 100 to 300 and 340
  // to 600 the gap is 300 to 340 and the extent 100 to 600.
  const int iL = std::min(o.AR(A), o.AR(P)), iR = std::max(o.AL(A), o.AL(P));
  const int oL = std::min(o.AL(A), o.AL(P)), oR = std::max(o.AR(A), o.AR(P));
  AreaRecord* N;
  if (U && D) {
    if (!o.v) {
      const bool cond = o.AL(U) >= iL || o.AR(U) <= iR || o.AL(D) >= iL || o.AR(D) <= iR ||
                        std::abs(o.Len(U) - o.Len(D)) >= S4 || o.Thick(D) <= 2 * o.Thick(U);
      N = (o.Len(U) < o.Len(D) && cond) ? D : U;
    } else {
      N = U->width < D->width ? D : U;
    }
  } else {
    N = U ? U : D;
  }
  const int cT = std::min(o.CT(A), o.CT(P)), cB = std::max(o.CB(A), o.CB(P));
  const int vN = AxisGap(o.CT(N), o.CB(N), cT, cB);
  // The chosen neighbour lies wholly on one side of the gap and so does not bridge it; only a
  // short piece near a long one is then accepted.
  if (o.AL(N) > iR || o.AR(N) < iL)
    return SizeRatio(lP, lA) >= 21 && std::max(lA, lP) > W / 2 && gx <= S2;
  if (gx > S2 && o.Thick(A) > 6 * S && o.Thick(P) > 6 * S) return false;
  const int hl = ((S2 + S15) * 3) / 2;
  const int r = SizeRatio(lA, lP);
  if (o.Len(N) > W / 2) {
    // The neighbour covers over half the page. A gap away from the page's centre is unlikely to be
    // a gutter and gets the wider limits here; a gap at the centre goes on to the stricter rules
    // below.
    if (c < iL || c > iR) {
      if (r >= 16) {
        if (gx <= S2) return true;
        if (gx < p.L1 && r > 100 && std::min(lA, lP) < S15) return true;
        if (nA == 1 && nP == 1 && gx < S4) return true;
      }
      const int mA = o.MinGap(A), mP = o.MinGap(P);
      if (std::max(nA, nP) <= 3 && !(std::max(mA, mP) <= p.L24 && std::max(o.Thick(A), o.Thick(P)) > hl))
        return gx < S2;
      return gx <= S / 2;
    }
    if (nA < 3 && nP < 3) {
      if (nA == 1 && nP == 1) return gx <= S2;
      return o.v ? gx <= S15 : gx < S15;
    }
    AreaRecord *X = nullptr, *Y = nullptr;
    if (nA == 1 && nP >= 3) X = A, Y = P;
    else if (nA == 3 && nP == 1) X = P, Y = A;
    if (!X) return false;
    const LineSegment* sl = SecondLast(Y);
    const LineSegment* s2 = Second(Y);
    if (!sl || !s2) return false;
    const int slB = o.v ? -sl->left : sl->bottom, s2T = o.v ? -s2->right : s2->top;
    // The single line must lie level with the inner lines of the longer block, between its second
    // and second-last line, and not just beside its first or last one.
    return gx < p.L1 && o.CT(X) <= slB && s2T <= o.CB(X);
  }
  // A wide pair whose gap misses the centre of the page is joined only if one part is tiny
  // compared with the other.
  if (oR - oL > W / 2 && (c < iL || c > iR))
    return gx < p.L1 && SizeRatio(lA, lP) > 100 && std::min(lA, lP) < S2;
  const int m = std::max(nA, nP);
  // Few lines or a very small gap allow the merge, provided that the neighbour is near or the
  // lengths differ strongly. The line limit is 3 for vertical and 4 for horizontal text.
  if ((m < (o.v ? 4 : 5) || gx <= S2 / 3) && (vN < S4 || r > 19)) {
    if (gx < S2 || (nA == 1 && nP == 1 && gx < S4)) return true;
  }
  AreaRecord *X = nullptr, *Y = nullptr;
  if (nA == 1) {
    if (r > 19 && (gx <= S2 || lA < S4)) return true;
    X = A, Y = P;
  } else if (nP == 1) {
    if (r > 19 && (gx <= S2 || lP < S4)) return true;
    X = P, Y = A;
  }
  // From here on, one of the two must be a single line; two longer blocks stay apart.
  if (!X) return false;
  for (AreaRecord* e : arr) {
    if (!e || e == A || e == P || e->direction == (o.v ? kDirectionHorizontal : kDirectionVertical)) continue;
    if (o.CB(e) < o.CT(Y)) continue;
    // The array is sorted across the lines, so everything after this entry also lies beyond Y.
    if (o.CT(e) > o.CB(Y)) break;
    if (CountTextLines(e) == 1 && (o.v ? (e->top <= N->bottom && N->top <= e->bottom) : o.ShareAlong(e, N)))
      return true;
  }
  return false;
}

// For each area of the given direction, finds the nearest area beside it that no other area
// blocks, along with neighbours before and after it, and merges if the tests agree. The array must
// be sorted by CT, since both early exits depend on that order.
void MergeSideBySide(const Orient& o, AreaRecord* block, std::vector<AreaRecord*>& arr) {
  const uint8_t mine = o.v ? kDirectionVertical : kDirectionHorizontal;
  const uint8_t other = o.v ? kDirectionHorizontal : kDirectionVertical;
  for (size_t i = 0; i < arr.size();) {
    AreaRecord* A = arr[i];
    if (!A || A->direction != mine || !Alive(A, block)) {
      ++i;
      continue;
    }
    AreaRecord *P = nullptr, *U = nullptr, *D = nullptr;
    int best = o.v ? block->height : block->width;
    int gx = 0;
    int nearest = 0x7fff;
    size_t pIndex = 0;
    for (size_t j = 0; j < arr.size(); ++j) {
      AreaRecord* B = arr[j];
      if (j == i || !B || B->direction == other) continue;
      // Entries beyond both A and its following neighbour can neither lie beside A nor be a better
      // neighbour.
      if (D && o.CT(B) > o.CB(D) && o.CT(B) > o.CB(A)) break;
      if (o.ShareAcross(A, B)) {
        const int g = o.AlongGap(A, B);
        if (g < best && !FindCrossingBlocker(A, B, block)) {
          best = g;
          P = B;
          gx = g;
          pIndex = j;
        }
      } else if (o.ShareAlong(A, B)) {
        const int g = o.AcrossGap(A, B);
        if (o.CB(B) < o.CT(A)) {
          if (!U || g < nearest) {
            U = B;
            nearest = std::min(nearest, g);
          }
        } else if (!D || g < nearest) {
          D = B;
          nearest = std::min(nearest, g);
        }
      }
    }
    if (!P) {
      ++i;
      continue;
    }
    int16_t hard = 0;
    AreaRecord* q = FindOverlappingRegion(A, P, block, &hard);
    // NotTwoColumns comes first because it also joins the line segments that Decide then reads for
    // line gaps and inner lines.
    if (NotTwoColumns(A, P) == 1 && (!q || !hard) && Decide(o, block, arr, A, P, gx, U, D)) {
      // The later entry is merged into the earlier one.
      const bool aFirst = i < pIndex;
      AreaRecord* keep = aFirst ? A : P;
      AreaRecord* gone = aFirst ? P : A;
      MergeAreas(keep, gone, block);
      arr[aFirst ? pIndex : i] = nullptr;
      // When A survives, the index stays put, so the grown area looks for its next neighbour at
      // once. When A was absorbed, the loop moves on.
      if (!aFirst) ++i;
      continue;
    }
    ++i;
  }
}

}  // namespace

// Horizontal text is handled first. The list is then collected again for vertical text, because
// the first pass may have removed areas.
void MergeSideBySideBlocks(AreaRecord* block) {
  std::vector<AreaRecord*> arr;
  for (AreaRecord* a = block->firstChild; a; a = a->next)
    if (a->kind != kAreaTextInFigure) arr.push_back(a);
  std::stable_sort(arr.begin(), arr.end(), [](const AreaRecord* x, const AreaRecord* y) { return x->top < y->top; });
  MergeSideBySide(Orient{false}, block, arr);
  std::vector<AreaRecord*> v;
  for (AreaRecord* a = block->firstChild; a; a = a->next)
    if (a->kind != kAreaTextInFigure) v.push_back(a);
  // A falling right edge is the same order as a rising CT for vertical text, as MergeSideBySide
  // requires.
  std::stable_sort(v.begin(), v.end(), [](const AreaRecord* x, const AreaRecord* y) { return x->right > y->right; });
  MergeSideBySide(Orient{true}, block, v);
}

}  // namespace orientocr::layout
