/*
 * Decides whether text runs in rows or in columns, for one area and for the page. The area vote
 * gathers size statistics over the components, then works through counts of elongated shapes, row
 * and column tests, size spread, neighbour gaps and projection gaps, mostly moving on while the
 * direction is undetermined. The page decision looks for a node holding a large enough share of
 * the components and leaves its result in WritingDirectionMode. The area vote reads that mode and
 * skips its statistics when a direction is set, so a page decision affects just the areas voted on
 * after it.
 */
#include "area_direction.h"

#include <algorithm>
#include <vector>

#include "area_direction_vote.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

bool RowsMeet(const ComponentNode* a, const ComponentNode* b) { return a->top <= b->bottom && b->top <= a->bottom; }
bool ColsMeet(const ComponentNode* a, const ComponentNode* b) { return a->left <= b->right && b->left <= a->right; }

// The maxima cover every component visited, the sums just the character-sized ones. Finish has to
// run after the last AddCharacter, since the means and variances stay 0 until then.
struct ShapeStats {
  int hmax = 0, wmax = 0, nTall = 0, nWide = 0, n = 0;
  const ComponentNode* tall = nullptr;
  int64_t sumH = 0, sumW = 0, sqH = 0, sqW = 0;
  int64_t meanH = 0, meanW = 0, varH = 0, varW = 0;

  void Finish() {
    const LayoutParams& p = Params();
    // With no characters, division by n is impossible, so the mean comes from the resolution,
    // rounded and in hundredths: 300 dpi with factor 1 gives (192000 + 30) / 60 = 3200, or 32
    // pixels.
    if (n == 0) {
      const int64_t f = std::max<int>(p.factor, 1);
      meanH = meanW = (int64_t{p.dpi} * 640 + 30 * f) / (60 * f);
      varH = varW = 0;
      return;
    }
    // Variances are kept in tenths and means in rounded hundredths. Heights 10 and 20 give 2500 -
    // 2250 = 250 for a variance of 25, and 6002 * 5 / 20 = 1500 for a mean of 15.
    varH = sqH * 10 / n - sumH * sumH * 10 / (int64_t{n} * n);
    varW = sqW * 10 / n - sumW * sumW * 10 / (int64_t{n} * n);
    meanH = (n + 200 * sumH) * 5 / (10 * int64_t{n});
    meanW = (n + 200 * sumW) * 5 / (10 * int64_t{n});
  }
  void AddCharacter(int h, int w) {
    ++n;
    sumH += h;
    sumW += w;
    sqH += int64_t{h} * h;
    sqW += int64_t{w} * w;
  }
};

int CountVote(const ShapeStats& s) {
  if (s.nWide > 0 && s.nTall == 0) return kDirectionHorizontal;
  if (s.nTall > 0 && s.nWide == 0) return kDirectionVertical;
  return kDirectionUndetermined;
}

// Box-coverage histograms of the area's components over its columns and rows.
void CoverageHistograms(const AreaRecord* area, std::vector<int>* cols, std::vector<int>* rows) {
  cols->assign(static_cast<size_t>(std::max<int>(area->width, 0)), 0);
  rows->assign(static_cast<size_t>(std::max<int>(area->height, 0)), 0);
  for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
    for (int x = std::max<int>(c->left, area->left); x <= std::min<int>(c->right, area->right); ++x)
      ++(*cols)[static_cast<size_t>(x - area->left)];
    for (int y = std::max<int>(c->top, area->top); y <= std::min<int>(c->bottom, area->bottom); ++y)
      ++(*rows)[static_cast<size_t>(y - area->top)];
  }
}

// A run is a stretch of all-zero or all-nonzero bins, and zero runs at either end count as gaps
// too: {0,0,3,1,0} has 3 runs, 2 gaps and 3 empty bins.
struct RunScan {
  int runs = 0, gaps = 0, empty = 0;
};
RunScan ScanRuns(const std::vector<int>& h) {
  RunScan r;
  for (size_t i = 0; i < h.size(); ++i) {
    const bool zero = h[i] == 0;
    if (i == 0 || zero != (h[i - 1] == 0)) {
      ++r.runs;
      if (zero) ++r.gaps;
    }
    if (zero) ++r.empty;
  }
  return r;
}

// Counts bins at or below a fifth of the maximum, but only between the first and last bin above
// it, so margins are ignored. For {1,10,2,3,9,0} the limit is 2 and just the third bin counts. An
// all-zero histogram gives 0.
int LowCountBetweenPeaks(const std::vector<int>& h) {
  int mx = 0;
  for (int v : h) mx = std::max(mx, v);
  const int limit = mx / 5;
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(h.size()); ++i) {
    if (h[static_cast<size_t>(i)] > limit) {
      if (first < 0) first = i;
      last = i;
    }
  }
  int count = 0;
  for (int i = first; first >= 0 && i <= last; ++i)
    if (h[static_cast<size_t>(i)] <= limit) ++count;
  return count;
}

}  // namespace

// A side must be more than three times the other. If the mode already favours that direction any
// length will do; otherwise the long side must also exceed half of L1.
uint8_t AspectDirection(int width, int height) {
  const LayoutParams& p = Params();
  if (WritingDirectionMode == kWritingHorizontal && 3 * height < width) return kDirectionHorizontal;
  if (WritingDirectionMode == kWritingVertical && 3 * width < height) return kDirectionVertical;
  if (width > p.L1 / 2 && 3 * height < width) return kDirectionHorizontal;
  if (height > p.L1 / 2 && 3 * width < height) return kDirectionVertical;
  return kDirectionUndetermined;
}

// Each component is measured against the tallest one. An empty area counts as a single row, while
// two components stacked over shared columns are rejected at once.
int IsSingleRow(const AreaRecord* area) {
  const ComponentNode* first = area->firstComponent;
  if (!first) return 1;
  if (area->componentCount == 2 && first->next && !RowsMeet(first, first->next) && ColsMeet(first, first->next))
    return 0;
  const ComponentNode* t = first;
  for (const ComponentNode* c = first; c; c = c->next)
    if (c->height > t->height) t = c;
  const int S3 = Params().StdCharSize3;
  for (const ComponentNode* c = first; c; c = c->next) {
    if (c == t) continue;
    // Height of the box around both components. Beside the tallest one it must stay below twice
    // that height, and over shared columns below StdCharSize3 as well. Small marks under a third
    // of the height may instead lie outside by their own height plus one.
    const int span = std::max(c->bottom, t->bottom) - std::min(c->top, t->top) + 1;
    if (!ColsMeet(c, t)) {
      if (c->height < t->height / 3) {
        if (c->bottom < t->top - c->height - 1 || c->top > t->bottom + c->height + 1) return 0;
      } else if (span >= 2 * t->height) {
        return 0;
      }
    } else if (span >= std::min(2 * t->height, S3)) {
      return 0;
    }
  }
  return 1;
}

// Returns 1 for one column, 0 for none, and 2 when many levels hold several components or steps
// are irregular, which the area vote can read as horizontal text. Both walks follow list order.
int IsSingleColumn(const AreaRecord* area) {
  const LayoutParams& p = Params();
  const ComponentNode* first = area->firstComponent;
  if (!first) return 1;
  const int S = p.StdCharSize, S2 = p.StdCharSize2, S15 = p.StdCharSize15;
  if (area->componentCount == 2 && first->next) {
    const ComponentNode* b = first->next;
    if (RowsMeet(first, b) && (first->right < b->left || b->right < first->left)) return 0;
  }
  // Step walk.
  const ComponentNode* cur = first;
  // Extent of the current step, whose rows are those of cur. It grows until it exceeds
  // StdCharSize2, and wideSinceStep then keeps the step from being counted twice.
  int colL = cur->left, colR = cur->right;
  int steps = 0, gaps = 0, far = 0, wide = 0;
  bool lastFar = false, wideSinceStep = false;
  for (const ComponentNode* c = first->next; c; c = c->next) {
    if (c->top > cur->bottom) {
      ++steps;
      if (c->top < cur->bottom + S15 && (c->height <= S || c->height >= S2 || c->width <= S2)) {
        if (c->top > cur->bottom + (S - p.L24)) ++gaps;
        lastFar = false;
      } else {
        ++far;
        lastFar = true;
      }
      cur = c;
      colL = c->left;
      colR = c->right;
      wideSinceStep = false;
    } else if (!lastFar && !wideSinceStep) {
      colL = std::min<int>(colL, c->left);
      colR = std::max<int>(colR, c->right);
      if (colR - colL + 1 > S2) {
        ++wide;
        wideSinceStep = true;
      }
    }
  }
  // Two ordinary steps are tolerated: with 5 steps, 4 far or wide ones give 3 < 4 and the result
  // 2, while 3 do not.
  if (steps > 2 && steps - 2 < far + wide) return 2;
  if (steps > 0 && gaps == steps) return 0;
  // Level walk.
  int levels = 1, overlaps = 0;
  // Here cur follows the lowest bottom edge, so a new level starts below everything in the
  // previous one. overlaps counts levels with more than one component; the result is 2 when at
  // most one of four or more levels holds a single component.
  bool overlapCounted = false;
  cur = first;
  for (const ComponentNode* c = first->next; c; c = c->next) {
    if (c->top > cur->bottom) {
      ++levels;
      cur = c;
      overlapCounted = false;
    } else {
      if (!overlapCounted) {
        ++overlaps;
        overlapCounted = true;
      }
      if (c->bottom > cur->bottom) cur = c;
    }
  }
  if (levels > 3 && levels - 1 <= overlaps) return 2;
  const ComponentNode* w = first;
  for (const ComponentNode* c = first; c; c = c->next)
    if (c->width > w->width) w = c;
  for (const ComponentNode* c = first; c; c = c->next) {
    if (c == w) continue;
    if (!RowsMeet(c, w)) {
      // A component in other rows fails only when it lies wholly beside the widest one, more than
      // L24 away.
      if (c->right < w->left - p.L24 || c->left > w->right + p.L24) return 0;
    } else {
      const int span = std::max(c->right, w->right) - std::min(c->left, w->left) + 1;
      if (span > std::min<int>(2 * w->width, p.StdCharSize3)) return 0;
    }
  }
  return 1;
}

// Yields either mean gap widths in tenths, 30 empty columns in 4 gaps giving 75, or counts of
// thinly covered bins. The two scales differ, so x and y may be compared with each other but not
// with a fixed limit. A larger x speaks for vertical text.
void CountProjectionGaps(const AreaRecord* area, int16_t* x, int16_t* y) {
  const int S2 = Params().StdCharSize2;
  std::vector<int> cols, rows;
  CoverageHistograms(area, &cols, &rows);
  const RunScan c = ScanRuns(cols), r = ScanRuns(rows);
  if (c.runs > 2 && r.runs > 2 && c.gaps > 0 && r.gaps > 0) {
    const int mc = 10 * c.empty / c.gaps;
    const int mr = 10 * r.empty / r.gaps;
    const int W = area->width, H = area->height;
    if ((mr < mc && W - c.empty < (c.gaps + 1) * S2 && (r.gaps + 1) * S2 < H - r.empty) ||
        (mc < mr && H - r.empty < (r.gaps + 1) * S2 && (c.gaps + 1) * S2 < W - c.empty)) {
      *x = static_cast<int16_t>(mc);
      *y = static_cast<int16_t>(mr);
      return;
    }
  }
  *x = static_cast<int16_t>(LowCountBetweenPeaks(cols));
  *y = static_cast<int16_t>(LowCountBetweenPeaks(rows));
}

// Writes the direction only when the votes favour one side; on a tie the caller's value stays, so
// it must be set beforehand.
void VoteByNeighbourGaps(AreaRecord* area) {
  const LayoutParams& p = Params();
  if (CentreAlignedFlag) {
    std::vector<int> cols, rows;
    CoverageHistograms(area, &cols, &rows);
    int cmax = 0, rmax = 0;
    for (int v : cols) cmax = std::max(cmax, v);
    for (int v : rows) rmax = std::max(rmax, v);
    if (cmax < 11 && 2 * cmax < rmax) {
      area->direction = kDirectionHorizontal;
      return;
    }
  }
  // Both fields serve as scratch space for the nearest gaps found, and -1 means no neighbour.
  for (ComponentNode* c = area->firstComponent; c; c = c->next) c->maxColumnSpan = c->maxRowSpan = -1;
  auto lower = [](int16_t* field, int gap) {
    if (*field == -1 || gap < *field) *field = static_cast<int16_t>(gap);
  };
  int n = 0;
  ComponentNode** byLeft = SortedNodesByLeft(area->firstComponent, &n);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (!RowsMeet(byLeft[i], byLeft[j])) continue;
      const int gap = AxisGap(byLeft[i]->left, byLeft[i]->right, byLeft[j]->left, byLeft[j]->right);
      lower(&byLeft[i]->maxRowSpan, gap);
      lower(&byLeft[j]->maxRowSpan, gap);
      break;
    }
  }
  if (byLeft) LayoutFreeTopArray(byLeft, static_cast<size_t>(n));
  ComponentNode** byTop = SortedNodesByTop(area->firstComponent, &n);
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    ComponentNode* c = byTop[i];
    for (int j = i + 1; j < n; ++j) {
      if (!ColsMeet(c, byTop[j])) continue;
      const int gap = AxisGap(c->top, c->bottom, byTop[j]->top, byTop[j]->bottom);
      lower(&c->maxColumnSpan, gap);
      lower(&byTop[j]->maxColumnSpan, gap);
      break;
    }
    // Later pairs involve only nodes further down byTop, so c's gaps are final and it can vote
    // now. A vertical gap of 12 against a horizontal 4 votes for rows; 4 against 12 votes for
    // columns if 4 is within StdCharSize - L24, and otherwise not at all.
    const int v = c->maxColumnSpan, g = c->maxRowSpan;
    if (v == g) continue;
    if (v == -1) ++sum;
    else if (g == -1 || v <= g) sum -= v <= p.StdCharSize - p.L24 ? 1 : 0;
    else ++sum;
  }
  if (byTop) LayoutFreeTopArray(byTop, static_cast<size_t>(n));
  if (sum > 0) area->direction = kDirectionHorizontal;
  else if (sum < 0) area->direction = kDirectionVertical;
}

void VoteAreaDirection(AreaRecord* area, int16_t* tol) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize, S2 = p.StdCharSize2, S3 = p.StdCharSize3, S4 = p.StdCharSize4, S15 = p.StdCharSize15;
  // The incoming estimate has to be read before it is cleared; 20 becomes a limit of 30.
  const int h = *tol != 0 ? *tol * 3 / 2 : S2;
  *tol = 0;
  area->direction = kDirectionUndetermined;
  ComponentNode* first = area->firstComponent;
  if (!first) return;
  if (!first->next) {
    // A lone component moves into a segment, so the area ends with an empty component list and a
    // tolerance of 0. The node itself is still read for its shape.
    LineSegment* seg = NewSegmentFromNode(first);
    first->next = first->prev = nullptr;
    area->firstComponent = area->lastComponent = nullptr;
    area->componentCount = 0;
    InsertSegmentByTop(area, seg);
    area->direction = AspectDirection(first->width, first->height);
    return;
  }
  if (WritingDirectionMode == kWritingHorizontal || WritingDirectionMode == kWritingVertical) {
    area->direction = static_cast<uint8_t>(WritingDirectionMode);
    AreaSizeTolerance(area, tol);
    return;
  }

  ShapeStats s;
  int count = 0;
  for (const ComponentNode* c = first; c; c = c->next) {
    ++count;
    const int hc = c->height, wc = c->width;
    s.hmax = std::max(s.hmax, hc);
    s.wmax = std::max(s.wmax, wc);
    if (hc <= p.L24 || wc <= p.L24) continue;
    if (S <= wc && wc < S4 && hc > 3 * wc) {
      ++s.nTall;
      s.tall = c;
    } else if (S <= hc && hc < S4 && 3 * hc < wc) {
      ++s.nWide;
    }
    if ((hc <= S2 || wc <= S4) && (wc <= S2 || hc <= S4)) s.AddCharacter(hc, wc);
  }
  // A single tall piece below two thirds of the area height, such as 60 of 100, counts only if
  // another component lies above it, or to its left without reaching lower.
  if (s.nTall == 1 && s.tall->height * 3 / 2 < area->height) {
    bool beside = false;
    for (const ComponentNode* c = first; c && !beside; c = c->next) {
      if (c == s.tall) continue;
      if (c->bottom < s.tall->top || (c->right < s.tall->left && c->bottom <= s.tall->bottom)) beside = true;
    }
    if (!beside) s.nTall = 0;
  }
  s.Finish();

  int dir = kDirectionUndetermined;
  // The means are in hundredths, so 200 * S15 stands for twice StdCharSize15. Such small groups
  // skip the size-based tests and go on to the count below.
  const bool fewSmall = s.n < 5 && s.meanH < 200 * S15 && s.meanW < 200 * S15 &&
                        (s.n < 4 || SizeRatio(static_cast<int>(s.meanW), static_cast<int>(s.meanH)) < 20);
  if (!fewSmall) {
    dir = CountVote(s);
    if (dir == kDirectionUndetermined && (s.n < 11 || area->height <= S2 || area->width <= S2)) {
      int a = 0, b = 0;
      if (s.n < 11) {
        if (area->height < h || (area->height < S3 && s.n < 6)) a = IsSingleRow(area);
        if (area->width < h || (area->width < S3 && s.n < 6)) b = IsSingleColumn(area);
      } else {
        if (100 * area->height <= 2 * s.meanH) a = IsSingleRow(area);
        if (100 * area->width <= 2 * s.meanW) b = IsSingleColumn(area);
      }
      if (a == 1 && b == 0) dir = kDirectionHorizontal;
      else if (b == 1 && a == 0) dir = kDirectionVertical;
      else if (b == 2) dir = kDirectionHorizontal;
      // The result so far is stored first because the neighbour vote leaves it alone on a tie.
      // Otherwise that vote overrides the row and column tests.
      if (s.meanH <= 100 * S15 && s.meanW <= 100 * S15 && count >= 50) {
        area->direction = static_cast<uint8_t>(dir);
        VoteByNeighbourGaps(area);
        dir = area->direction;
      }
    }
    if (dir == kDirectionUndetermined) {
      auto verticalTest = [&] { return s.wmax * 3 / 2 <= s.hmax && s.hmax > S2 && s.hmax >= p.L6; };
      if (s.varW < s.varH) {
        if (verticalTest()) dir = kDirectionVertical;
      } else if (s.wmax >= s.hmax * 3 / 2 && s.wmax > S2 && s.wmax >= p.L6) {
        dir = kDirectionHorizontal;
      } else if (s.varW == s.varH && verticalTest()) {
        dir = kDirectionVertical;
      }
    }
  }
  // This matters for the few small components that skipped the block above; for the others the
  // counts have not changed and still give no direction.
  if (dir == kDirectionUndetermined) dir = CountVote(s);
  if (dir == kDirectionUndetermined && area->height > p.L24 && area->width > p.L24 &&
      !(s.n < 3 && area->height <= S15 && area->width <= S2)) {
    const int a = area->height <= h ? IsSingleRow(area) : 0;
    const int b = area->width <= h ? IsSingleColumn(area) : 0;
    if (a == 1 && b == 0) {
      dir = kDirectionHorizontal;
    } else if (a == 0 && b == 1) {
      dir = kDirectionVertical;
    } else if (b == 2) {
      dir = kDirectionHorizontal;
    } else if (!(count == 2 && area->height <= S15 && area->width <= S15)) {
      area->direction = static_cast<uint8_t>(dir);
      VoteByNeighbourGaps(area);
      dir = area->direction;
      if (dir == kDirectionUndetermined) {
        int16_t x = 0, y = 0;
        CountProjectionGaps(area, &x, &y);
        if (y < x && area->height > S2) dir = kDirectionVertical;
        else if (y > x && area->width > S2) dir = kDirectionHorizontal;
      }
    }
  }
  area->direction = static_cast<uint8_t>(dir);
  // One and a half times the mean size across the line, rounded from hundredths and capped at the
  // largest component: a mean of 2000 gives 3050 / 100 = 30. An undetermined direction uses
  // widths.
  int64_t t;
  if (dir == kDirectionHorizontal) t = std::min<int64_t>((s.meanH * 3 / 2 + 50) / 100, s.hmax);
  else t = std::min<int64_t>((s.meanW * 3 / 2 + 50) / 100, s.wmax);
  *tol = static_cast<int16_t>(t);
}

int PageDirectionFromComponents(ComponentNode* node) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize, S2 = p.StdCharSize2, S4 = p.StdCharSize4, S15 = p.StdCharSize15;
  ShapeStats s;
  for (const ComponentNode* c = node->childHead; c; c = c->next) {
    const int hc = c->height, wc = c->width;
    s.hmax = std::max(s.hmax, hc);
    s.wmax = std::max(s.wmax, wc);
    if (hc <= p.L24 || wc <= p.L24) continue;
    if (S <= wc && wc < S2 && hc > 4 * wc) ++s.nTall;
    else if (S <= hc && hc < S2 && 4 * hc < wc) ++s.nWide;
    if ((hc <= S2 || wc <= S4) && (wc <= S2 || hc <= S4)) s.AddCharacter(hc, wc);
  }
  s.Finish();
  const int vote = CountVote(s);
  if (vote != kDirectionUndetermined) return vote;
  if (s.varW >= s.varH * 3 / 2 && s.wmax >= 2 * s.hmax && s.wmax > S15) return kDirectionHorizontal;
  if (s.varH >= s.varW * 3 / 2 && s.hmax >= 2 * s.wmax && s.hmax > S15) return kDirectionVertical;
  // A temporary area borrows the node's child list so that the neighbour vote can run on it. The
  // nodes are shared, so their span fields are overwritten.
  AreaRecord* tmp = AllocAreas(1);
  tmp->left = node->left;
  tmp->right = node->right;
  tmp->top = node->top;
  tmp->bottom = node->bottom;
  tmp->width = node->width;
  tmp->height = node->height;
  tmp->firstComponent = node->childHead;
  tmp->lastComponent = node->childTail;
  tmp->componentCount = static_cast<int16_t>(std::min(CountNodeList(node->childHead), 0x7fff));
  tmp->direction = kDirectionUndetermined;
  VoteByNeighbourGaps(tmp);
  return tmp->direction;
}

// Searches depth first for a node with more than 30 percent of count, or at least 300 children:
// with count 400 it takes 121. A return of 0 means decided, with the direction itself in
// WritingDirectionMode. An undecided candidate also overwrites the mode, its own sub-nodes are not
// tried, and the search continues with its siblings.
int DecidePageDirection(ComponentNode* node, int count) {
  const int k = CountNodeList(node->childHead);
  if (30 * count < 100 * k || k > 299) {
    const int d = PageDirectionFromComponents(node);
    WritingDirectionMode = static_cast<int16_t>(d);
    return (d == kDirectionHorizontal || d == kDirectionVertical) ? 0 : kPageDirectionUndecided;
  }
  for (ComponentNode* sub = node->subHead; sub; sub = sub->next) {
    const int r = DecidePageDirection(sub, count);
    if (r != kPageDirectionUndecided) return r;
  }
  return kPageDirectionUndecided;
}

}  // namespace orientocr::layout
