/*
 * Turns the content areas of a table into a grid of rows and columns with one cell per distinct
 * span. AnalyzeTableStructure removes specks, takes ruled-line areas out of the child list, and
 * has FindIntervals group the rest into bands and cut those into rows and columns. BuildTableCells
 * then needs the provisional spans that FindIntervals left on the areas: it fixes the boundaries,
 * recomputes the spans, merges areas with equal spans, makes the cells and passes them to
 * RefineTableCells. SortRuledLines works on a table that already has its cells and rebuilds both
 * the cell list and the child list in grid order.
 */
#include "table_structure.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "area_merging.h"
#include "geometry.h"
#include "layout_types.h"
#include "table_contents.h"
#include "table_grid.h"
#include "work_arena.h"

namespace orientocr::layout {

void DropTinySegmentsFromCells(AreaRecord* table);
void UpdateAreaBoxFromSegments(AreaRecord* area);
int16_t TableLineCharHeight(const AreaRecord* table);
void RowSpanOfBox(AreaRecord* area, const InnerRegion* box, int first, int last, const AreaRecord* table);
void ColumnSpanOfBox(AreaRecord* area, const InnerRegion* box, int first, int last, const AreaRecord* table);
void MergeCellsWithSameSpan(AreaRecord* table);

namespace {

using Interval = GridInterval;
using Intervals = GridIntervals;

// Marker in right2 of a cell-content record. A marked record still gives a position, but it yields
// no cut candidates and its edges do not move grid boundaries.
constexpr int16_t kMadeFromBox = -1;

// False for an area without a record as well as for a marked one, so callers may read cellRuns
// without a further null test once this holds.
bool RealRecord(const AreaRecord* a) { return a->cellRuns && a->cellRuns->right2 != kMadeFromBox; }

// Box of an area's cell-content record along an axis (rows: y, columns: x).
int RecLo(const AreaRecord* a, bool cols) {
  // An area without a record falls back to its own box, so the banding code can treat both kinds
  // alike.
  const InnerRegion* r = a->cellRuns;
  return r ? (cols ? r->left : r->top) : (cols ? a->left : a->top);
}
int RecHi(const AreaRecord* a, bool cols) {
  const InnerRegion* r = a->cellRuns;
  return r ? (cols ? r->right : r->bottom) : (cols ? a->right : a->bottom);
}

// Detaches the segments and gives the area the box of its record, so that it still occupies its
// place in the grid. Without a record the old box stays. MergeCellsWithSameSpan clears the flag
// again when it moves segments into such an area.
void Empty(AreaRecord* a) {
  a->firstSegment = a->lastSegment = nullptr;
  a->segmentCount = 0;
  if (a->cellRuns) {
    a->left = a->cellRuns->left;
    a->right = a->cellRuns->right;
    a->top = a->cellRuns->top;
    a->bottom = a->cellRuns->bottom;
    a->width = static_cast<int16_t>(a->right - a->left + 1);
    a->height = static_cast<int16_t>(a->bottom - a->top + 1);
  }
  a->flags |= kAreaMergedCell;
}

// The inclusive form also accepts a distance equal to the limit: with limit 5, values 20 and 25
// are near each other when inclusive and apart otherwise.
bool NearCandidate(const std::vector<int>& c, int v, int limit, bool inclusive) {
  for (int x : c)
    if (inclusive ? std::abs(x - v) <= limit : std::abs(x - v) < limit) return true;
  return false;
}

// A group of areas that overlap along the axis and are cut into intervals together. firstRow is
// the 1-based index of the band's first interval and serves for columns too.
struct Band {
  int lo, hi;
  std::vector<AreaRecord*> children;
  int firstRow = 0;
};

// Bands of children along one axis, in the children's record order.
std::vector<Band> FormBands(std::vector<AreaRecord*>& kids, bool cols) {
  const LayoutParams& p = Params();
  std::vector<Band> bands;
  for (AreaRecord* a : kids) {
    const int lo = RecLo(a, cols), hi = RecHi(a, cols);
    if (!bands.empty()) {
      Band& b = bands.back();
      // Coordinates are inclusive, so inter + 1 is the number of shared pixels: 10..30 against
      // 5..20 gives inter 10 and 11 shared pixels. A gap makes inter negative.
      const int inter = std::min(hi, b.hi) - std::max(lo, b.lo);
      int16_t other = 0;
      const bool join = inter + 1 >= p.L12 || (!cols && OverlapRatioMax(lo, hi, b.lo, b.hi, &other) > 6999);
      if (join) {
        // Only hi has to grow, because the areas arrive sorted by their start and none can begin
        // before the band does. The comparison with just the last band relies on the same order.
        b.hi = std::max(b.hi, hi);
        b.children.push_back(a);
        continue;
      }
    }
    bands.push_back(Band{lo, hi, {a}});
  }
  // Growing hi can make neighbouring bands overlap, so they are compared once more. After a merge
  // i stays put, and the larger band is tested against its new neighbour.
  for (size_t i = 0; i + 1 < bands.size();) {
    Band& u = bands[i];
    Band& d = bands[i + 1];
    const int inter = std::min(u.hi, d.hi) - std::max(u.lo, d.lo);
    int16_t other = 0;
    const int ratio = OverlapRatioMax(u.lo, u.hi, d.lo, d.hi, &other);
    const bool merge = cols ? (inter > p.L24 || ratio > 5000) : (inter + 1 >= p.L12 || ratio > 5000);
    if (merge) {
      u.hi = std::max(u.hi, d.hi);
      u.children.insert(u.children.end(), d.children.begin(), d.children.end());
      bands.erase(bands.begin() + static_cast<long>(i + 1));
    } else {
      ++i;
    }
  }
  return bands;
}

// Cut candidates of a band.
std::vector<int> Candidates(const AreaRecord* table, const Band& band, bool cols, int near, bool pieceInclusive) {
  const LayoutParams& p = Params();
  std::vector<int> c;
  for (const AreaRecord* a : band.children) {
    if (!RealRecord(a)) continue;
    // The candidates lie one pixel outside the record, where a separating line could run. Of
    // several values within the near distance the first one found is kept, so the order of the
    // children matters.
    const int hi = RecHi(a, cols) + 1, lo = RecLo(a, cols) - 1;
    if (!NearCandidate(c, hi, near, cols)) c.push_back(hi);
    if (!NearCandidate(c, lo, near, cols)) c.push_back(lo);
  }
  (void)pieceInclusive;
  if (ComponentNode* node = table->firstComponent) {
    for (BorderPiece* piece = node->borderHead; piece; piece = piece->next) {
      if (!cols && piece->kind == kPieceRulingH) {
        // A long enough ruling that lies wholly inside the band confirms a nearby candidate or
        // becomes one itself. The changed kind stays on the table's piece after this call returns.
        if (piece->x2 - piece->x1 + 1 > p.L6 && piece->y1 >= band.lo && piece->y1 <= band.hi &&
            piece->y2 >= band.lo && piece->y2 <= band.hi) {
          if (NearCandidate(c, piece->y1, near, false)) piece->kind = kPieceRulingUsedH;
          else c.push_back(piece->y1);
          continue;
        }
      }
      if (cols && piece->kind == kPieceRulingV) {
        if (piece->y2 - piece->y1 + 1 > p.L12 && piece->x1 >= band.lo && piece->x1 <= band.hi &&
            piece->x2 >= band.lo && piece->x2 <= band.hi) {
          if (NearCandidate(c, piece->x1, near, false)) piece->kind = kPieceRulingUsedV;
          else c.push_back(piece->x1);
          continue;
        }
      }
      c.push_back(cols ? piece->x1 : piece->y1);
    }
  }
  // AddMarginsAndSplits walks the candidates with one forward index and depends on ascending
  // order.
  std::sort(c.begin(), c.end());
  return c;
}

// Adds an interval for a wide unused margin at either end of the band, then splits wide intervals
// at the candidates. The intervals must come in ascending and disjoint.
void AddMarginsAndSplits(Intervals* rows, const Band& band, const std::vector<int>& cand, bool cols, int splitWidth,
                         int marginLimit, bool marginInclusive) {
  const LayoutParams& p = Params();
  if (rows->empty()) return;
  const int T = band.lo, B = band.hi;
  auto candIn = [&](int a, int b) {
    for (int c : cand)
      if (c >= a && c <= b) return true;
    return false;
  };
  const int firstTop = rows->front().lo;
  // A margin needs both enough room and a candidate near or inside it. With L24 = 3, a band from
  // 100 and a first interval from 130, a candidate in 103..132 is required, and 100..129 is added.
  if ((marginInclusive ? firstTop - T >= marginLimit : firstTop - T > marginLimit) &&
      candIn(T + p.L24, firstTop - 1 + p.L24))
    rows->insert(rows->begin(), Interval{T, firstTop - 1});
  const int lastBottom = rows->back().hi;
  if ((marginInclusive ? B - lastBottom >= marginLimit : B - lastBottom > marginLimit) &&
      candIn(lastBottom + 1 - p.L24, B - p.L24))
    rows->push_back(Interval{lastBottom + 1, B});
  // The index is shared by all intervals: a candidate beyond the current interval is kept for the
  // next one, and those already passed are not tried again.
  size_t ci = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    Interval& r = (*rows)[i];
    const bool wide = cols ? r.hi - r.lo + 1 > splitWidth : r.hi - r.lo + 1 >= splitWidth;
    if (!wide) continue;
    for (; ci < cand.size(); ++ci) {
      const int c = cand[ci];
      if (c < r.lo + p.L24) continue;
      if (c > r.hi - p.L24) break;
      // The remainder is copied before r.hi changes, and r.hi is written before the insert, which
      // invalidates the reference r. For rows the candidate pixel belongs to neither part: 10..50
      // cut at 30 gives 10..29 and 31..50, while columns give 10..30 and 31..50. The remainder is
      // visited next and may be split again.
      const Interval rest{c + 1, r.hi};
      r.hi = cols ? c : c - 1;
      rows->insert(rows->begin() + static_cast<long>(i + 1), rest);
      ++ci;
      break;
    }
  }
}

Intervals RowsOfBand(const AreaRecord* table, const Band& band) {
  const LayoutParams& p = Params();
  const int d = std::min<int>(CellCharHeight, (p.L24 + p.L12) / 2);
  const std::vector<int> cand = Candidates(table, band, false, d, false);
  std::vector<const LineSegment*> segs;
  for (const AreaRecord* a : band.children)
    for (const LineSegment* s = a->firstSegment; s; s = s->next) segs.push_back(s);
  Intervals rows;
  // A band without text still takes up one row, so its empty areas receive a span.
  if (segs.empty()) {
    rows.push_back(Interval{band.lo, band.hi});
    return rows;
  }
  std::stable_sort(segs.begin(), segs.end(), [](const LineSegment* a, const LineSegment* b) { return a->top < b->top; });
  // Segments sorted by top are joined into vertical runs with no shared pixel between them. The
  // maximum is needed because a later segment can end above an earlier one.
  Intervals merged;
  for (const LineSegment* s : segs) {
    if (!merged.empty() && s->top <= merged.back().hi) merged.back().hi = std::max<int>(merged.back().hi, s->bottom);
    else merged.push_back(Interval{s->top, s->bottom});
  }
  for (size_t i = 0; i < merged.size(); ++i) {
    if (i == 0) {
      rows.push_back(merged[0]);
      continue;
    }
    const Interval& m = merged[i];
    // A run opens a new row if it is high enough and far enough below the previous run; otherwise
    // the current row is stretched over it. With d = 8 and L24 = 4, runs 10..20, 22..24 and 40..55
    // give rows 10..24 and 40..55, since the middle run is only 3 high.
    if (m.hi - m.lo + 1 >= d && m.lo - merged[i - 1].hi >= p.L24) rows.push_back(m);
    else rows.back().hi = m.hi;
  }
  AddMarginsAndSplits(&rows, band, cand, false, 2 * p.L24, p.L6, false);
  return rows;
}

Intervals ColumnsOfBand(const AreaRecord* table, const Band& band) {
  const LayoutParams& p = Params();
  int top = 0x7fff, bottom = -0x7fff;
  for (const AreaRecord* a : band.children) {
    top = std::min<int>(top, a->top);
    bottom = std::max<int>(bottom, a->bottom);
  }
  // The smallest gap that separates two columns. A low band takes it from the character height, a
  // taller one from the fixed parameter.
  const int t = bottom - top < 3 * p.L1 ? CellCharHeight * 4 / 5 : p.L12;
  const std::vector<int> cand = Candidates(table, band, true, t, true);
  const int L = band.lo, R = band.hi;
  std::vector<const LineSegment*> segs;
  for (const AreaRecord* a : band.children)
    for (const LineSegment* s = a->firstSegment; s; s = s->next) segs.push_back(s);
  std::stable_sort(segs.begin(), segs.end(), [](const LineSegment* a, const LineSegment* b) { return a->top < b->top; });
  size_t from = 0;
  std::vector<const LineSegment*> heading;
  // Looks for the first segment that starts roughly below its predecessor. If at least three
  // segments remain from there on, the ones before it are kept out of the profile, as a line
  // running across several columns would fill the gaps between them. They are consulted again
  // after the columns are found.
  if (segs.size() > 3) {
    for (size_t i = 1; i < segs.size(); ++i) {
      if (segs[i]->top > segs[i - 1]->bottom - p.L24) {
        if (segs.size() - i >= 3) {
          from = i;
          heading.assign(segs.begin(), segs.begin() + static_cast<long>(i));
        }
        break;
      }
    }
  }
  const int n = std::max(R - L + 1, 1);
  // Projection profile: for each x from L to R, how many components cover it. Zero stretches are
  // the gaps between columns.
  std::vector<int> P(static_cast<size_t>(n), 0);
  for (size_t i = from; i < segs.size(); ++i) {
    for (const ComponentNode* c = segs[i]->first; c; c = c == segs[i]->last ? nullptr : c->next) {
      // Leaves out components that are low yet of middling width, from L24 + 1 to t, so that they
      // cannot bridge a gap.
      if (!(c->height > p.L24 || c->width > t || c->width <= p.L24)) continue;
      for (int x = std::max<int>(c->left, L); x <= std::min<int>(c->right, R); ++x) {
        P[static_cast<size_t>(x - L)] += 1;
        // The large addend lets one number carry both the count and a mark: a single component
        // with this startX gives 10001, which the test for more than 10000 below recognises.
        if (c->startX == -3) P[static_cast<size_t>(x - L)] += 10000;
      }
    }
  }
  Intervals cols;
  bool openEnd = false;
  auto nonzero = [&](int x) { return x >= L && x <= R && P[static_cast<size_t>(x - L)] != 0; };
  for (int x = L; x <= R; ++x) {
    if (!nonzero(x)) continue;
    const int x0 = x;
    bool marked = false;
    while (nonzero(x + 1)) ++x;
    const int x1 = x;
    for (int k = x0; k <= x1; ++k) marked = marked || P[static_cast<size_t>(k - L)] > 10000;
    // If the last column was left open by a narrow run, this completes it and ignores a, so the
    // column keeps its earlier start. Otherwise a new column begins.
    auto open = [&](int a, int b) {
      if (openEnd) {
        cols.back().hi = b;
        openEnd = false;
        return;
      }
      cols.push_back(Interval{a, b});
    };
    // Stretches the last column to b, or starts one at this run if there is none yet.
    auto extend = [&](int b) {
      if (cols.empty()) cols.push_back(Interval{x0, b});
      else cols.back().hi = b;
      openEnd = false;
    };
    // A run wider than L24 counts as text by itself. It joins the previous column when the gap is
    // at most t and otherwise forms its own.
    if (x1 - x0 + 1 > p.L24) {
      if (!cols.empty() && !openEnd && cols.back().hi + t >= x0) extend(x1);
      else open(x0, x1);
      continue;
    }
    // Distances from the start of the narrow run to the nearest ink on either side, preset to just
    // outside the band when there is none. With L = 0 a run starting at 3 has gl = 4, so for t = 6
    // it counts as near on its left even without a neighbour.
    int gl = x0 - (L - 1), gr = (R + 1) - x0;
    for (int k = x0 - 1; k >= L; --k)
      if (nonzero(k)) {
        gl = x0 - k;
        break;
      }
    for (int k = x1 + 1; k <= R; ++k)
      if (nonzero(k)) {
        gr = k - x0;
        break;
      }
    // A narrow run joins whatever is close: with both sides near it bridges them, with the left
    // near it extends that column, with the right near it opens a column for the next run to
    // complete. A marked run counts only in the bridging case.
    if (gl < t && gr < t) extend(x1);
    else if (gl < t) {
      if (!marked) extend(x1);
    } else if (gr < t) {
      if (!marked) {
        if (openEnd) {
          cols.back().hi = x1;
        }
        cols.push_back(Interval{x0, x1});
        openEnd = true;
      }
    } else if (!marked) {
      open(x0, x1);
    }
  }
  // The heading may reach into the gaps found below it, so each gap is reduced to its longest
  // stretch free of heading ink.
  if (cols.size() > 1 && !heading.empty()) {
    std::vector<int> mask(static_cast<size_t>(n), 0);
    for (const LineSegment* s : heading)
      for (const ComponentNode* c = s->first; c; c = c == s->last ? nullptr : c->next)
        for (int x = std::max<int>(c->left, L); x <= std::min<int>(c->right, R); ++x) mask[static_cast<size_t>(x - L)] = 1;
    // Going from right to left keeps the pairs still to be visited at their indices when an entry
    // is erased. Stopping at 1 keeps the unsigned index from wrapping.
    for (size_t i = cols.size() - 1; i >= 1; --i) {
      int bestLo = -1, bestLen = 0;
      for (int x = cols[i - 1].hi + 1; x < cols[i].lo; ++x) {
        if (mask[static_cast<size_t>(x - L)]) continue;
        int e = x;
        while (e + 1 < cols[i].lo && !mask[static_cast<size_t>(e + 1 - L)]) ++e;
        if (e - x + 1 > bestLen) {
          bestLen = e - x + 1;
          bestLo = x;
        }
        x = e;
      }
      // The columns grow up to the free stretch. With columns 0..40 and 80..120, heading ink on
      // 41..55 and t = 10, the stretch 56..79 is 24 wide and the left column becomes 0..55.
      if (bestLen > t) {
        cols[i - 1].hi = std::max(cols[i - 1].hi, bestLo - 1);
        // Without a clear gap, a column at most 2t wide and under a tenth of its right neighbour's
        // width is absorbed by that neighbour.
        cols[i].lo = std::min(cols[i].lo, bestLo + bestLen);
      } else if (cols[i - 1].hi - cols[i - 1].lo + 1 <= 2 * t &&
                 10 * (cols[i - 1].hi - cols[i - 1].lo + 1) < cols[i].hi - cols[i].lo + 1) {
        cols[i - 1].hi = cols[i].hi;
        cols.erase(cols.begin() + static_cast<long>(i));
      }
    }
  }
  // Reached when the profile is empty or holds nothing but marked narrow runs; the band then
  // counts as one column.
  if (cols.empty()) cols.push_back(Interval{L, R});
  AddMarginsAndSplits(&cols, band, cand, true, 2 * t, p.L6, true);
  return cols;
}

// Sorted, trimmed intervals with each band's first interval.
Intervals FindIntervals(const AreaRecord* table, std::vector<AreaRecord*>& kids, bool cols) {
  // Exchange sort by the record's start.
  for (size_t pass = kids.size(); pass > 1; --pass) {
    // The strict comparison keeps areas with equal starts in their given order. The caller's
    // vector is reordered, which is why AnalyzeTableStructure passes copies.
    bool swapped = false;
    for (size_t i = 0; i + 1 < pass; ++i) {
      if (RecLo(kids[i + 1], cols) < RecLo(kids[i], cols)) {
        std::swap(kids[i], kids[i + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  std::vector<Band> bands = FormBands(kids, cols);
  Intervals all;
  for (Band& b : bands) {
    // A provisional index, counted before the intervals of all bands are sorted and trimmed
    // together; it is lowered below where needed.
    b.firstRow = static_cast<int>(all.size()) + 1;
    Intervals part = cols ? ColumnsOfBand(table, b) : RowsOfBand(table, b);
    all.insert(all.end(), part.begin(), part.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  // Makes the intervals disjoint and strictly ascending: one that ends within its predecessor is
  // dropped, one that overlaps it starts after it. For example 10..30, 15..25, 28..50 becomes
  // 10..30, 31..50.
  for (size_t i = 1; i < all.size();) {
    if (all[i].hi <= all[i - 1].hi) {
      all.erase(all.begin() + static_cast<long>(i));
    } else {
      if (all[i].lo <= all[i - 1].hi) all[i].lo = all[i - 1].hi + 1;
      ++i;
    }
  }
  for (Band& b : bands) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].lo <= b.hi && b.lo <= all[i].hi) {
        b.firstRow = std::min(b.firstRow, static_cast<int>(i) + 1);
        break;
      }
    for (AreaRecord* a : b.children) {
      const int lo = RecLo(a, cols), hi = RecHi(a, cols);
      // Spans are 1-based, and 0 means that no interval touches the area. They are provisional:
      // BuildGridBoundaries uses them to place the boundaries and then computes them anew.
      int first = 0, last = 0;
      for (size_t i = static_cast<size_t>(std::max(b.firstRow - 1, 0)); i < all.size(); ++i) {
        if (all[i].lo > hi) break;
        if (all[i].lo <= hi && lo <= all[i].hi) {
          if (!first) first = static_cast<int>(i) + 1;
          last = static_cast<int>(i) + 1;
        }
      }
      if (cols) {
        a->firstColumn = static_cast<int16_t>(first);
        a->lastColumn = static_cast<int16_t>(last);
      } else {
        a->firstRow = static_cast<int16_t>(first);
        a->lastRow = static_cast<int16_t>(last);
      }
    }
  }
  return all;
}

// Places one boundary between each pair of neighbouring intervals, plus the table's own edges at
// both ends. Must run while the areas still own their records, because the record edges decide
// where a boundary goes.
void BuildGridBoundaries(AreaRecord* table, const Intervals& cols, const Intervals& rows) {
  const LayoutParams& p = Params();
  const int nc = static_cast<int>(cols.size()), nr = static_cast<int>(rows.size());
  table->rowLeft = LayoutAllocShorts(static_cast<size_t>(nc + 1), 1);
  table->colTop = LayoutAllocShorts(static_cast<size_t>(nr + 1), 1);
  table->rowLeft[0] = table->left;
  table->rowLeft[nc] = table->right;
  for (int i = 1; i < nc; ++i) {
    const int c = cols[static_cast<size_t>(i - 1)].hi, d = cols[static_cast<size_t>(i)].lo;
    // e becomes the rightmost edge of content ending before the boundary, f the leftmost edge of
    // content starting after it. A record that reaches across by no more than L24 is treated as
    // belonging to the far side.
    int e = c, f = d;
    bool A = false, B = false;
    for (AreaRecord* a = table->firstChild; a; a = a->next) {
      if (!a->cellRuns) continue;
      if (RealRecord(a)) {
        if (a->firstColumn == i + 1 || (a->firstColumn == i && std::abs(a->cellRuns->left - c) <= p.L24))
          f = std::min<int>(f, a->cellRuns->left);
        else if (a->lastColumn == i || (a->lastColumn == i + 1 && std::abs(a->cellRuns->right - d) <= p.L24))
          e = std::max<int>(e, a->cellRuns->right);
      } else if (a->firstColumn == 1 && a->lastColumn == i) {
        // A and B note marked records that cover everything from the table's edge to this
        // boundary. They do not move e or f but decide which side the boundary leans to.
        A = true;
      } else if (a->firstColumn == i + 1 && a->lastColumn == nc) {
        B = true;
      }
    }
    // With e = 104, f = 118, L6 = 20 and neither flag set, the edges are close and the boundary
    // goes to the middle, 111. With L6 = 10 it would be 117, just before the farther edge.
    const int g = std::max(e, f) - 1;
    int v;
    if (std::abs(e - f) < p.L6) {
      if (!A && !B) v = (e + f) / 2;
      else if (B && !A) v = std::min(e, f) + 1;
      else v = g;
    } else {
      v = (B && !A) ? std::min(e, f) + 1 : g;
    }
    // The clamp keeps the boundary between the two intervals, and so in ascending order, however
    // far a record reaches.
    table->rowLeft[i] = static_cast<int16_t>(std::min(d, std::max(c, v)));
  }
  table->colTop[0] = table->top;
  table->colTop[nr] = table->bottom;
  for (int j = 1; j < nr; ++j) {
    const int d = rows[static_cast<size_t>(j - 1)].hi, e = rows[static_cast<size_t>(j)].lo;
    int g = d, f = e;
    for (AreaRecord* a = table->firstChild; a; a = a->next) {
      if (!RealRecord(a)) continue;
      if (a->lastRow == j || (a->lastRow == j + 1 && std::abs(a->cellRuns->bottom - e) <= p.L24)) {
        g = std::max<int>(g, a->cellRuns->bottom);
      } else {
        if (a->firstRow == j + 1) f = std::min<int>(f, a->cellRuns->top);
        if (a->firstRow == j && std::abs(a->cellRuns->top - d) <= p.L24) f = std::min<int>(f, a->cellRuns->top);
      }
    }
    // Rows use the midpoint in every case, again clamped to the gap: a bottom of 54 and a top of
    // 66 give 60.
    table->colTop[j] = static_cast<int16_t>(std::min(e, std::max(d, (g + f) / 2)));
  }
  table->meanSize = static_cast<int16_t>(nc);
  table->segmentCount = static_cast<int16_t>(nr);
  // The final spans follow the real boundaries. An area that hits no row or no column is unlinked,
  // so later code can index the boundary arrays with firstColumn - 1 and firstRow - 1.
  for (AreaRecord* a = table->firstChild; a;) {
    AreaRecord* next = a->next;
    ColumnSpanOfBox(a, a->cellRuns, 1, nc, table);
    RowSpanOfBox(a, a->cellRuns, 1, nr, table);
    if (!a->firstColumn || !a->firstRow) UnlinkAreaFromList(&table->firstChild, &table->lastChild, a);
    a = next;
  }
}

// Shared by rows and columns: finds the strips between boundaries that a box touches, within
// first..last. A null box means the area's own box, and both results are 0 if nothing is hit or
// the boundaries do not exist.
template <bool kCols>
void SpanOfBox(AreaRecord* a, const InnerRegion* box, int first, int last, const AreaRecord* table) {
  const int16_t* bounds = kCols ? table->rowLeft : table->colTop;
  const int lo = box ? (kCols ? box->left : box->top) : (kCols ? a->left : a->top);
  const int hi = box ? (kCols ? box->right : box->bottom) : (kCols ? a->right : a->bottom);
  int f = 0, l = 0;
  if (bounds) {
    for (int r = first; r <= last; ++r) {
      // A boundary pixel belongs to no strip, so a one-pixel box lying exactly on a boundary gets
      // span 0.
      const int s = bounds[r - 1] + 1, e = bounds[r] - 1;
      // A longer box that reaches just the first pixel of a strip does not count as entering it.
      // With boundaries 0, 50, 100, the box 10..51 spans column 1 alone, while 10..52 spans
      // columns 1 to 2.
      if (s >= hi + (lo == hi ? 1 : 0) && !(lo == hi && lo >= s && lo <= e)) break;
      const bool hit = lo == hi ? (lo >= s && lo <= e) : (s <= hi && lo <= e);
      if (hit) {
        if (!f) f = r;
        l = r;
      }
    }
  }
  if (kCols) {
    a->firstColumn = static_cast<int16_t>(f);
    a->lastColumn = static_cast<int16_t>(l);
  } else {
    a->firstRow = static_cast<int16_t>(f);
    a->lastRow = static_cast<int16_t>(l);
  }
}

}  // namespace

// first and last are 1-based and inclusive, and the result replaces the row span stored in the
// area.
void RowSpanOfBox(AreaRecord* area, const InnerRegion* box, int first, int last, const AreaRecord* table) {
  SpanOfBox<false>(area, box, first, last, table);
}

void ColumnSpanOfBox(AreaRecord* area, const InnerRegion* box, int first, int last, const AreaRecord* table) {
  SpanOfBox<true>(area, box, first, last, table);
}

// Shrinks or grows the box to fit the segments exactly. An area without segments keeps its box,
// which may be the one taken from its record.
void UpdateAreaBoxFromSegments(AreaRecord* a) {
  const LineSegment* s = a->firstSegment;
  if (!s) return;
  int l = s->left, r = s->right, t = s->top, b = s->bottom;
  for (; s; s = s->next) {
    l = std::min<int>(l, s->left);
    r = std::max<int>(r, s->right);
    t = std::min<int>(t, s->top);
    b = std::max<int>(b, s->bottom);
  }
  a->left = static_cast<int16_t>(l);
  a->right = static_cast<int16_t>(r);
  a->top = static_cast<int16_t>(t);
  a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1);
  a->height = static_cast<int16_t>(b - t + 1);
}

// Clears specks before the grid is sought, so that they form no rows or columns of their own. The
// height limit h is at most 2 pixels.
void DropTinySegmentsFromCells(AreaRecord* table) {
  const LayoutParams& p = Params();
  const int h = std::min((p.L24 + 1) / 2, 2);
  for (AreaRecord* a = table->firstChild; a; a = a->next) {
    if (a->flags & kAreaRuledLine) continue;
    // Without a record the area cannot take part in the grid; the flag makes AnalyzeTableStructure
    // set it aside with the ruled lines.
    if (!a->cellRuns) {
      a->flags |= kAreaRuledLine;
      continue;
    }
    if (!a->firstSegment) {
      a->flags |= kAreaMergedCell;
      continue;
    }
    bool tiny = true;
    for (const LineSegment* s = a->firstSegment; s && tiny; s = s->next)
      for (const ComponentNode* c = s->first; c && tiny; c = c == s->last ? nullptr : c->next)
        tiny = c->height <= h && c->width <= p.L24;
    // An area made up entirely of specks is emptied but stays in the list, so its place in the
    // table still gets a cell.
    if (tiny) {
      Empty(a);
      continue;
    }
    bool removed = false;
    for (LineSegment* s = a->firstSegment; s;) {
      // The successor is read first because the segment may be unlinked in this step.
      LineSegment* next = s->next;
      if (s->height <= h) {
        RemoveSegmentFromArea(s, a);
        removed = true;
      }
      s = next;
    }
    if (!a->firstSegment) Empty(a);
    else if (removed) UpdateAreaBoxFromSegments(a);
  }
}

// Finds the most common component height, summing three neighbouring heights so that small
// variations count together. Heights 20, 21 and 22 occurring 5, 6 and 4 times give 21 with a sum
// of 15. Ties go to the smaller height, and 0 means that no component was counted.
int16_t TableLineCharHeight(const AreaRecord* table) {
  const int n = std::max<int>(table->height, 3);
  std::vector<int> hist(static_cast<size_t>(n) + 2, 0);
  for (const AreaRecord* a = table->firstChild; a; a = a->next)
    for (const LineSegment* s = a->firstSegment; s; s = s->next)
      for (const ComponentNode* c = s->first; c; c = c == s->last ? nullptr : c->next)
        if (c->height >= 0 && c->height <= n) ++hist[static_cast<size_t>(c->height)];
  int best = 0, at = 0;
  for (int h = 1; h <= table->height - 2; ++h) {
    const int sum = hist[static_cast<size_t>(h - 1)] + hist[static_cast<size_t>(h)] + hist[static_cast<size_t>(h + 1)];
    if (sum > best) {
      best = sum;
      at = h;
    }
  }
  return static_cast<int16_t>(at);
}

// Needs the final spans from BuildGridBoundaries. Afterwards no two areas share the same span, so
// that each cell made from them has its own place in the grid.
void MergeCellsWithSameSpan(AreaRecord* table) {
  for (AreaRecord* a = table->firstChild; a; a = a->next) {
    for (AreaRecord* b = a->next; b;) {
      AreaRecord* next = b->next;
      if (b->firstRow != a->firstRow || b->lastRow != a->lastRow || b->firstColumn != a->firstColumn ||
          b->lastColumn != a->lastColumn) {
        b = next;
        continue;
      }
      // Both records are taken before the areas are merged, so that the union below covers the two
      // original boxes.
      InnerRegion* ra = a->cellRuns;
      InnerRegion* rb = b->cellRuns;
      if (!a->firstSegment && b->firstSegment) {
        a->firstSegment = b->firstSegment;
        a->lastSegment = b->lastSegment;
        a->segmentCount = b->segmentCount;
        // The segments point back to their area and must follow the move. Clearing b's list leaves
        // them with a single owner, and a is no longer empty.
        for (LineSegment* s = a->firstSegment; s; s = s->next) s->area = a;
        b->firstSegment = b->lastSegment = nullptr;
        b->segmentCount = 0;
        a->flags &= static_cast<uint8_t>(~kAreaMergedCell);
        UniteAreaBoxes(b, a);
        UnlinkAreaFromList(&table->firstChild, &table->lastChild, b);
      } else if (a->firstSegment && b->firstSegment) {
        MergeAreas(a, b, table);
      } else {
        UniteAreaBoxes(b, a);
        UnlinkAreaFromList(&table->firstChild, &table->lastChild, b);
      }
      if (ra && rb) {
        // A new record leaves ra and rb unchanged. If either was marked the union is marked too,
        // as its edges can no longer be relied on as content edges.
        auto* r = static_cast<InnerRegion*>(LayoutAllocBottomZeroed(sizeof(InnerRegion)));
        r->left = std::min(ra->left, rb->left);
        r->top = std::min(ra->top, rb->top);
        r->right = std::max(ra->right, rb->right);
        r->bottom = std::max(ra->bottom, rb->bottom);
        r->width = static_cast<int16_t>(r->right - r->left + 1);
        r->height = static_cast<int16_t>(r->bottom - r->top + 1);
        r->right2 = (ra->right2 == kMadeFromBox || rb->right2 == kMadeFromBox) ? kMadeFromBox : r->right;
        a->cellRuns = r;
      }
      b = next;
    }
  }
}

namespace {

// Boundaries come before the merge, which compares the spans computed from them. The counts are
// read from the table after that.
void BuildTableCells(AreaRecord* table, const Intervals& rows, const Intervals& cols) {
  CellCharHeight = TableLineCharHeight(table);
  BuildGridBoundaries(table, cols, rows);
  MergeCellsWithSameSpan(table);
  const int nc = table->meanSize, nr = table->segmentCount;
  // Notes which outer sides of the grid a real record reaches. This has to be finished before the
  // next loop, which moves the records from the areas to the cells.
  bool left = false, right = false, top = false, bottom = false;
  for (const AreaRecord* a = table->firstChild; a; a = a->next) {
    if (!RealRecord(a)) continue;
    left = left || a->firstColumn == 1;
    right = right || a->lastColumn == nc;
    top = top || a->firstRow == 1;
    bottom = bottom || a->lastRow == nr;
  }
  AreaRecord *first = nullptr, *last = nullptr;
  for (AreaRecord* a = table->firstChild; a; a = a->next) {
    AreaRecord* cell = AllocAreas(1);
    // Starts with all four side bits set. They are cleared below for a cell without a real record
    // that lies on an outer side no real record reaches: 8 for left, 2 for right, 4 for top, 1 for
    // bottom. Such a cell in the first column and last row goes from 15 to 7 to 6.
    cell->skewOrBorders = 15;
    const InnerRegion* rec = a->cellRuns;
    if (rec) {
      cell->left = rec->left, cell->right = rec->right, cell->top = rec->top, cell->bottom = rec->bottom;
    } else {
      cell->left = a->left, cell->right = a->right, cell->top = a->top, cell->bottom = a->bottom;
    }
    if (!RealRecord(a)) {
      // A box without a real record may run past its span, so it is cut to one pixel inside the
      // surrounding boundaries.
      cell->left = std::max<int16_t>(cell->left, static_cast<int16_t>(table->rowLeft[a->firstColumn - 1] + 1));
      cell->right = std::min<int16_t>(cell->right, static_cast<int16_t>(table->rowLeft[a->lastColumn] - 1));
      cell->top = std::max<int16_t>(cell->top, static_cast<int16_t>(table->colTop[a->firstRow - 1] + 1));
      cell->bottom = std::min<int16_t>(cell->bottom, static_cast<int16_t>(table->colTop[a->lastRow] - 1));
      if (a->firstColumn == 1 && !left) cell->skewOrBorders = 7;
      if (a->lastColumn == nc && !right) cell->skewOrBorders &= ~2;
      if (a->firstRow == 1 && !top) cell->skewOrBorders &= ~4;
      if (a->lastRow == nr && !bottom) cell->skewOrBorders &= ~1;
    }
    cell->width = static_cast<int16_t>(cell->right - cell->left + 1);
    cell->height = static_cast<int16_t>(cell->bottom - cell->top + 1);
    // The record passes to the cell, leaving it one owner. The area is described by its own box
    // from here on.
    cell->cellRuns = a->cellRuns;
    a->cellRuns = nullptr;
    a->cells = cell;
    cell->kind = kAreaCell;
    cell->firstRow = a->firstRow, cell->lastRow = a->lastRow;
    cell->firstColumn = a->firstColumn, cell->lastColumn = a->lastColumn;
    // The area remains in the table's child list, so its next pointer leads on to areas of other
    // cells. A walk over a cell's contents has to stop at lastChild.
    cell->firstChild = cell->lastChild = a;
    cell->parent = table;
    // The cell keeps the span of the record, while the area gets the span of its own box, searched
    // within the cell's range alone.
    ColumnSpanOfBox(a, nullptr, cell->firstColumn, cell->lastColumn, table);
    RowSpanOfBox(a, nullptr, cell->firstRow, cell->lastRow, table);
    a->skewOrBorders = 0;
    if (last) last->next = cell, cell->prev = last;
    else first = cell;
    last = cell;
  }
  table->cells = first;
  TableGrid grid{table, rows, cols, {}, {}};
  RefineTableCells(grid);
}

}  // namespace

// With no content areas left, both counts become 0 and no boundaries or cells are made.
void AnalyzeTableStructure(AreaRecord* table) {
  DropTinySegmentsFromCells(table);
  std::vector<AreaRecord*> kids, ruled;
  for (AreaRecord* a = table->firstChild; a;) {
    AreaRecord* next = a->next;
    if (a->flags & kAreaRuledLine) {
      // Ruled lines leave the list during the analysis, because the steps below walk the child
      // list and would treat them as content. They return at its end.
      UnlinkAreaFromList(&table->firstChild, &table->lastChild, a);
      ruled.push_back(a);
    } else {
      kids.push_back(a);
    }
    a = next;
  }
  // Each direction sorts its own copy, but both store their spans in the same areas.
  std::vector<AreaRecord*> byRows = kids, byCols = kids;
  const Intervals rows = FindIntervals(table, byRows, false);
  const Intervals cols = FindIntervals(table, byCols, true);
  table->segmentCount = static_cast<int16_t>(rows.size());
  table->meanSize = static_cast<int16_t>(cols.size());
  if (!kids.empty()) BuildTableCells(table, rows, cols);
  for (AreaRecord* a : ruled) AppendAreaToList(&table->firstChild, &table->lastChild, a);
}

// Orders the cells by row and column, orders the contents within each cell, and rebuilds the child
// list from them with the ruled lines last. An area that belongs to no cell and is not flagged as
// a ruled line drops out of the list.
void SortRuledLines(AreaRecord* table) {
  std::vector<AreaRecord*> ruled;
  for (AreaRecord* a = table->firstChild; a;) {
    AreaRecord* next = a->next;
    if (a->flags & kAreaRuledLine) {
      UnlinkAreaFromList(&table->firstChild, &table->lastChild, a);
      ruled.push_back(a);
    }
    a = next;
  }
  // For equal row and column the boxes decide: x comes first if it starts above y's bottom and
  // left of y's right edge while the reverse does not hold. Where both or neither hold, the two
  // count as equal.
  auto before = [](const AreaRecord* x, const AreaRecord* y) {
    if (x->firstRow != y->firstRow) return x->firstRow < y->firstRow;
    if (x->firstColumn != y->firstColumn) return x->firstColumn < y->firstColumn;
    return x->top < y->bottom && x->left < y->right && !(y->top < x->bottom && y->left < x->right);
  };
  // The box rule need not give the strict weak ordering that std::sort requires. Exchanging
  // neighbours in a bounded number of passes ends in any case and keeps equal items in their
  // order.
  auto exchangeSort = [&](std::vector<AreaRecord*>& v) {
    for (size_t pass = v.size(); pass > 1; --pass) {
      bool swapped = false;
      for (size_t i = 0; i + 1 < pass; ++i)
        if (before(v[i + 1], v[i])) {
          std::swap(v[i], v[i + 1]);
          swapped = true;
        }
      if (!swapped) break;
    }
  };
  std::vector<AreaRecord*> cells;
  for (AreaRecord* c = table->cells; c; c = c->next) {
    c->parent = table;
    cells.push_back(c);
  }
  exchangeSort(cells);
  // The contents are copied out before the list is rebuilt, since appending an area to the table
  // rewrites the links that these walks follow.
  std::vector<std::vector<AreaRecord*>> contents(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    for (AreaRecord* a = cells[i]->firstChild; a; a = a == cells[i]->lastChild ? nullptr : a->next) {
      contents[i].push_back(a);
      if (a == cells[i]->lastChild) break;
    }
  }
  table->firstChild = table->lastChild = nullptr;
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i]->prev = i ? cells[i - 1] : nullptr;
    cells[i]->next = i + 1 < cells.size() ? cells[i + 1] : nullptr;
    exchangeSort(contents[i]);
    for (AreaRecord* a : contents[i]) {
      a->cells = cells[i];
      AppendAreaToList(&table->firstChild, &table->lastChild, a);
    }
    // The ends are set again because sorting may have changed which area is first or last. The
    // contents of a cell now lie next to each other in the table's list.
    cells[i]->firstChild = contents[i].empty() ? nullptr : contents[i].front();
    cells[i]->lastChild = contents[i].empty() ? nullptr : contents[i].back();
  }
  table->cells = cells.empty() ? nullptr : cells.front();
  for (AreaRecord* a : ruled) AppendAreaToList(&table->firstChild, &table->lastChild, a);
  int16_t n = 0;
  // Numbers run from 1 in the final order, so ruled lines get the highest ones.
  for (AreaRecord* a = table->firstChild; a; a = a->next) a->sequence = ++n;
}

}  // namespace orientocr::layout
