/*
 * Turns a table's raw rows, columns and cells into a consistent grid in which each free slot gets
 * a cell and ruled lines become border bits. RefineTableCells fixes the order: contents are split
 * at grid gaps, boundaries are dropped, merged or added, empty slots are filled, and then the rule
 * maps V and H drive the cell splits and borders. The steps share the table's boundary arrays, the
 * counts, the optional row and column intervals, and one child chain in which a cell owns the
 * stretch from firstChild to lastChild. Spans are 1-based and inclusive.
 */
#include "table_grid.h"

#include <algorithm>
#include <cstdlib>

#include "area_record.h"
#include "element_measures.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "table_contents.h"
#include "work_arena.h"

namespace orientocr::layout {

void RowSpanOfBox(AreaRecord* area, const InnerRegion* box, int first, int last, const AreaRecord* table);
void ColumnSpanOfBox(AreaRecord* area, const InnerRegion* box, int first, int last, const AreaRecord* table);
void UpdateAreaBoxFromSegments(AreaRecord* area);

namespace {

// Stored in right2 of a cell's run record to tell cells made for empty grid slots from the others.
// Extension and rule building treat such cells differently, so a split has to pass the marker on
// to its parts.
constexpr int16_t kMadeFromBox = -1;
// Flag of the areas FillEmptyCellPositions adds for uncovered slots; ClipCellContents uses it to
// find the areas it may cut back to the grid.
constexpr uint8_t kFillerArea = 0x80;

int16_t S16(int v) { return static_cast<int16_t>(v); }

// Rows (cols false) or columns (cols true) of the grid, of a cell or of an area.
struct Axis {
  // Lets one routine serve both directions. On the table record, row boundaries are in colTop with
  // their count in segmentCount, and column boundaries are in rowLeft with their count in
  // meanSize. Unit u lies between Bounds[u - 1] and Bounds[u], so n units need n + 1 entries. The
  // accessors return references, and writing through them changes the record itself.
  bool cols;
  int16_t& First(AreaRecord* a) const { return cols ? a->firstColumn : a->firstRow; }
  int16_t& Last(AreaRecord* a) const { return cols ? a->lastColumn : a->lastRow; }
  int16_t& Lo(AreaRecord* a) const { return cols ? a->left : a->top; }
  int16_t& Hi(AreaRecord* a) const { return cols ? a->right : a->bottom; }
  int16_t& Size(AreaRecord* a) const { return cols ? a->width : a->height; }
  int16_t* Bounds(const TableGrid& g) const { return cols ? g.table->rowLeft : g.table->colTop; }
  int16_t& Count(const TableGrid& g) const { return cols ? g.table->meanSize : g.table->segmentCount; }
  GridIntervals& Intervals(TableGrid& g) const { return cols ? g.cols : g.rows; }
  Axis Other() const { return Axis{!cols}; }
};
constexpr Axis kRows{false};
constexpr Axis kCols{true};

bool MadeFromBox(const AreaRecord* cell) { return cell->cellRuns && cell->cellRuns->right2 == kMadeFromBox; }
bool EmptyContent(const AreaRecord* a) { return (a->flags & kAreaMergedCell) != 0; }

void SetSize(AreaRecord* a) {
  a->width = S16(a->right - a->left + 1);
  a->height = S16(a->bottom - a->top + 1);
}

// A snapshot, so callers can add cells to the chain while looping without visiting the new ones.
std::vector<AreaRecord*> Cells(const TableGrid& g) {
  std::vector<AreaRecord*> v;
  for (AreaRecord* c = g.table->cells; c; c = c->next) v.push_back(c);
  return v;
}

// The cell's stretch of the table's child chain.
std::vector<AreaRecord*> Contents(const AreaRecord* cell) {
  std::vector<AreaRecord*> v;
  for (AreaRecord* a = cell->firstChild; a; a = a->next) {
    v.push_back(a);
    // The chain runs on into the next cell's areas, so the walk has to end at lastChild and not at
    // null.
    if (a == cell->lastChild) break;
  }
  return v;
}

std::vector<AreaRecord*> ChainAreas(const TableGrid& g) {
  std::vector<AreaRecord*> v;
  for (AreaRecord* a = g.table->firstChild; a; a = a->next) v.push_back(a);
  return v;
}

template <class F>
void ForEachComponent(const LineSegment* s, F f) {
  // Components of neighbouring segments can be linked to each other, hence the stop at s->last.
  // The link is read after f returns, so f must not relink c; callers that rechain components
  // collect them in a vector first.
  for (ComponentNode* c = s->first; c; c = c == s->last ? nullptr : c->next) f(c);
}

// pos must already be in the table's chain. lastChild needs no update because something always
// follows a, but a cell whose stretch began at pos keeps its old firstChild until the caller moves
// it.
void InsertBefore(AreaRecord* table, AreaRecord* pos, AreaRecord* a) {
  a->next = pos;
  a->prev = pos->prev;
  if (pos->prev) pos->prev->next = a;
  else table->firstChild = a;
  pos->prev = a;
}

// Takes a content area out of the table's chain; the cell's stretch follows.
void LeaveChain(AreaRecord* table, AreaRecord* cell, AreaRecord* a) {
  if (cell) {
    // The cell's ends are moved while a's links still lead to its neighbours, so this has to come
    // before the unlinking.
    if (cell->firstChild == a && cell->lastChild == a) {
      cell->firstChild = cell->lastChild = nullptr;
    } else if (cell->firstChild == a) {
      cell->firstChild = a->next;
    } else if (cell->lastChild == a) {
      cell->lastChild = a->prev;
    }
  }
  UnlinkAreaFromList(&table->firstChild, &table->lastChild, a);
}

// Rebuilds the child chain cell by cell from the given stretches; areas of
// the old chain that no cell holds follow at the end.
void RelinkCells(AreaRecord* table, const std::vector<AreaRecord*>& cells,
                 const std::vector<std::vector<AreaRecord*>>& lists) {
  std::vector<AreaRecord*> held;
  for (const auto& l : lists) held.insert(held.end(), l.begin(), l.end());
  // Orphans are gathered before the chain's ends are reset, since afterwards the old chain can no
  // longer be walked from the table. cells and lists must have the same length, as lists[i] is the
  // stretch of cells[i].
  std::vector<AreaRecord*> orphans;
  for (AreaRecord* a = table->firstChild; a; a = a->next)
    if (std::find(held.begin(), held.end(), a) == held.end()) orphans.push_back(a);
  table->firstChild = table->lastChild = nullptr;
  for (size_t i = 0; i < cells.size(); ++i) {
    for (AreaRecord* a : lists[i]) {
      a->cells = cells[i];
      AppendAreaToList(&table->firstChild, &table->lastChild, a);
    }
    cells[i]->firstChild = lists[i].empty() ? nullptr : lists[i].front();
    cells[i]->lastChild = lists[i].empty() ? nullptr : lists[i].back();
  }
  for (AreaRecord* a : orphans) AppendAreaToList(&table->firstChild, &table->lastChild, a);
}

// Puts the chain in the order of the cells while keeping each cell's contents in their present
// order.
void RelinkAllCells(TableGrid& g) {
  const std::vector<AreaRecord*> cells = Cells(g);
  std::vector<std::vector<AreaRecord*>> lists;
  for (AreaRecord* c : cells) lists.push_back(Contents(c));
  RelinkCells(g.table, cells, lists);
}

// Overwrites both links of s, so s must have been taken out of its former area first. The area's
// box isn't touched; callers run UpdateAreaBoxFromSegments once the segments are in place.
void AppendSegment(AreaRecord* area, LineSegment* s) {
  s->area = area;
  s->next = nullptr;
  s->prev = area->lastSegment;
  if (area->lastSegment) area->lastSegment->next = s;
  else area->firstSegment = s;
  area->lastSegment = s;
  ++area->segmentCount;
}

// A segment over the given components, chained in that order.
LineSegment* SegmentOf(const std::vector<ComponentNode*>& comps) {
  // comps must not be empty. The components are rechained in vector order, so the links they had
  // within their former segment are gone afterwards.
  LineSegment* s = NewSegmentFromNode(comps.front());
  for (size_t i = 1; i < comps.size(); ++i) {
    ComponentNode* c = comps[i];
    c->prev = s->last;
    c->next = nullptr;
    s->last->next = c;
    s->last = c;
    s->left = std::min(s->left, c->left);
    s->right = std::max(s->right, c->right);
    s->top = std::min(s->top, c->top);
    s->bottom = std::max(s->bottom, c->bottom);
  }
  s->width = S16(s->right - s->left + 1);
  s->height = S16(s->bottom - s->top + 1);
  return s;
}

// Relinks a segment over the given components (none: the segment is empty).
void ResetSegment(LineSegment* s, const std::vector<ComponentNode*>& comps) {
  // With nothing left, the box keeps its old values and the caller is expected to remove the
  // segment. Otherwise a temporary segment does the chaining and s takes over its ends and box,
  // keeping its own place in the area's list.
  if (comps.empty()) {
    s->first = s->last = nullptr;
    return;
  }
  LineSegment* t = SegmentOf(comps);
  s->first = t->first;
  s->last = t->last;
  s->left = t->left, s->right = t->right, s->top = t->top, s->bottom = t->bottom;
  s->width = t->width, s->height = t->height;
}

// In a content area the cells field points back to the owning cell, whereas in the table record it
// heads the cell chain. The caller still has to set box and spans and link the area.
AreaRecord* NewContentArea(AreaRecord* cell, uint8_t flags) {
  AreaRecord* a = AllocAreas(1);
  a->kind = kAreaTextLine;
  a->flags = flags;
  a->cells = cell;
  return a;
}

// Lines of a table content area rebuilt horizontally with the cell height.
void RebuildContentLines(AreaRecord* a) {
  // The line building reads a global writing mode, so it is forced to horizontal for these calls
  // and put back before returning. The segments are flattened first, as the lines are formed
  // afresh from the components with the cell character height.
  const int16_t mode = WritingDirectionMode;
  WritingDirectionMode = kWritingHorizontal;
  FlattenSegments(a);
  a->direction = kDirectionHorizontal;
  BuildLineSegmentsH(a, CellCharHeight);
  MergeAreaSegmentsH(a);
  WritingDirectionMode = mode;
  UpdateAreaBoxFromSegments(a);
}

// Positions outside the vector are ignored. With from = 3 and two entries, marking 2 to 3 sets
// entry 0 alone.
void MarkSpan(std::vector<uint8_t>& covered, int from, int lo, int hi) {
  for (int k = lo; k <= hi; ++k)
    if (k >= from && k - from < static_cast<int>(covered.size())) covered[static_cast<size_t>(k - from)] = 1;
}

bool AllSet(const std::vector<uint8_t>& v) {
  return std::all_of(v.begin(), v.end(), [](uint8_t x) { return x != 0; });
}

// The other cells whose span along ax is `at` (or one further when `before`
// and spanning several) cover the cell's whole span across.
bool NeighboursCover(TableGrid& g, AreaRecord* cell, const Axis& ax, bool endsAt, int at) {
  // Marks, across the axis, which of the cell's units are taken by such neighbours. For a cell in
  // rows 2-3, one neighbour covering rows 1-2 and another covering row 3 together mark both
  // entries, so the answer is true. An empty span counts as covered.
  const Axis o = ax.Other();
  const int from = o.First(cell);
  std::vector<uint8_t> covered(static_cast<size_t>(std::max(o.Last(cell) - from + 1, 0)), 0);
  for (AreaRecord* q = g.table->cells; q; q = q->next) {
    if (q == cell) continue;
    const bool multi = ax.First(q) < ax.Last(q);
    const bool hit = endsAt ? (ax.Last(q) == at || (ax.Last(q) == at + 1 && multi))
                            : (ax.First(q) == at || (ax.First(q) == at - 1 && multi));
    if (!hit) continue;
    MarkSpan(covered, from, std::max(o.First(q), o.First(cell)), std::min(o.Last(q), o.Last(cell)));
  }
  return AllSet(covered);
}

// Lets a cell give up its first or last unit when it reaches into it by no more than L24, its real
// contents stay clear of it, and neighbours fill it. Empty placeholder areas don't hold the span,
// but a placeholder at firstChild follows the cell's new box. Cells with one unit or a span
// outside the grid are left alone.
void ShrinkCellSpan(TableGrid& g, AreaRecord* cell, const Axis& ax) {
  const LayoutParams& p = Params();
  const int16_t* B = ax.Bounds(g);
  if (!B || ax.First(cell) < 1 || ax.Last(cell) > ax.Count(g) || ax.First(cell) >= ax.Last(cell)) return;
  const std::vector<AreaRecord*> contents = Contents(cell);
  // First row (column): the cell barely reaches into it.
  const int f = ax.First(cell);
  const int a = B[f];
  const int into = a - ax.Lo(cell);
  // B[f] is the far boundary of the first unit. A negative value means the cell starts beyond it,
  // so the unit is given up without asking the neighbours; zero changes nothing.
  if (into < 0) {
    ++ax.First(cell);
  } else if (into > 0 && into <= p.L24) {
    int b = ax.Hi(cell);
    for (AreaRecord* c : contents)
      if (!EmptyContent(c)) b = std::min<int>(b, ax.Lo(c));
    if (b >= a && NeighboursCover(g, cell, ax, true, f)) {
      ++ax.First(cell);
      // With the boundary at 100, a cell starting at 97 and contents from 104 on, the new start is
      // min(101, 104) = 101. Contents starting exactly at 100 would hold it at 100.
      ax.Lo(cell) = S16(std::min(a + 1, b));
      SetSize(cell);
      AreaRecord* e = cell->firstChild;
      if (e && EmptyContent(e)) {
        ax.First(e) = std::max(ax.First(e), ax.First(cell));
        ax.Lo(e) = S16(std::min(ax.Lo(cell) + 1, static_cast<int>(ax.Hi(e))));
        SetSize(e);
      }
    }
  }
  // Last row (column), when the cell still spans several.
  const int l = ax.Last(cell);
  // The first part may have reduced the span to one unit, in which case nothing more can be given
  // up. A cell reaching past the outer boundary of its last unit is left as it is.
  if (ax.First(cell) >= l || ax.Hi(cell) > B[l]) return;
  const int d = B[l - 1];
  const int over = ax.Hi(cell) - d;
  if (over <= 0 || over > p.L24) return;
  int e = ax.Lo(cell);
  for (AreaRecord* c : contents)
    if (!EmptyContent(c)) e = std::max<int>(e, ax.Hi(c));
  if (e > d || !NeighboursCover(g, cell, ax, false, l)) return;
  --ax.Last(cell);
  // With the boundary at 200, a cell ending at 203 and contents ending at 190, the new end is
  // max(190, 199) = 199.
  ax.Hi(cell) = S16(std::max(e, d - 1));
  SetSize(cell);
  AreaRecord* fc = cell->firstChild;
  if (fc && EmptyContent(fc)) {
    ax.Last(fc) = std::min(ax.Last(fc), ax.Last(cell));
    ax.Hi(fc) = S16(std::max(static_cast<int>(ax.Lo(fc)), ax.Hi(cell) - 1));
    SetSize(fc);
  }
}

// Columns go first, so the neighbour tests for rows already see the narrowed column spans.
void ShrinkAllSpans(TableGrid& g) {
  for (AreaRecord* c = g.table->cells; c; c = c->next)
    if (c->firstColumn < c->lastColumn) ShrinkCellColumnSpan(g, c);
  for (AreaRecord* c = g.table->cells; c; c = c->next)
    if (c->firstRow < c->lastRow) ShrinkCellRowSpan(g, c);
}

// Every cell and content area of the table.
std::vector<AreaRecord*> SpanHolders(const TableGrid& g) {
  std::vector<AreaRecord*> v = Cells(g);
  const std::vector<AreaRecord*> chain = ChainAreas(g);
  v.insert(v.end(), chain.begin(), chain.end());
  return v;
}

// Boundary i of the axis goes: units i and i + 1 become one.
void RemoveBoundary(TableGrid& g, const Axis& ax, int i) {
  int16_t* B = ax.Bounds(g);
  int16_t& n = ax.Count(g);
  GridIntervals& iv = ax.Intervals(g);
  for (int k = i; k < n; ++k) B[k] = B[k + 1];
  // The intervals are maintained only while their number matches the count, so this test must run
  // before n is lowered. Entry i - 1 is unit i, which takes over the end of unit i + 1.
  if (static_cast<int>(iv.size()) == n) {
    iv[static_cast<size_t>(i - 1)].hi = iv[static_cast<size_t>(i)].hi;
    iv.erase(iv.begin() + i);
  }
  --n;
  for (AreaRecord* a : SpanHolders(g)) {
    if (ax.Last(a) > i) --ax.Last(a);
    if (ax.First(a) > i) --ax.First(a);
  }
}

bool SpansOverlap(AreaRecord* a, AreaRecord* b, const Axis& ax) {
  return ax.First(a) <= ax.Last(b) && ax.First(b) <= ax.Last(a);
}

// Keeps a boundary when a cell ends there or when two contents of one cell meet there. For
// columns, a cell ending at i isn't enough if the next column is no wider than L6; then another
// cell in shared rows must begin beyond i.
void RemoveUnusedBoundaries(TableGrid& g, const Axis& ax) {
  const LayoutParams& p = Params();
  const Axis o = ax.Other();
  for (int i = 1; i < ax.Count(g);) {
    const int16_t* B = ax.Bounds(g);
    const int n = ax.Count(g);
    bool stays = false;
    for (AreaRecord* c = g.table->cells; c && !stays; c = c->next) {
      const bool covers = ax.First(c) <= i && i <= ax.Last(c);
      if (covers && ax.Last(c) == i) {
        if (!ax.cols) {
          stays = true;
        } else if (i == n || B[i + 1] - B[i] > p.L6) {
          stays = true;
        } else {
          for (AreaRecord* q = g.table->cells; q && !stays; q = q->next)
            stays = q != c && SpansOverlap(q, c, o) && ax.First(q) > i;
        }
      }
      // Also keeps a column boundary for an empty cell of exactly two columns that reaches no more
      // than L24 into the first of them, provided that column is wider than L6.
      if (!stays && ax.cols && ax.First(c) == i && ax.Last(c) == i + 1 && c->firstChild &&
          EmptyContent(c->firstChild) && ax.Lo(c) < B[i] && B[i] - ax.Lo(c) <= p.L24 && B[i] - B[i - 1] > p.L6)
        stays = true;
      if (!stays && covers && (ax.cols || ax.Last(c) != i)) {
        const std::vector<AreaRecord*> contents = Contents(c);
        // Contents ending at i and others of the same cell starting at i + 1 also need the
        // boundary, unless the later one begins beyond the first one's end across the axis.
        for (AreaRecord* a : contents) {
          if (ax.Last(a) != i) continue;
          for (AreaRecord* b : contents)
            if (b != a && ax.First(b) == i + 1 && o.First(b) <= o.Last(a)) stays = true;
        }
      }
    }
    // After a removal the next boundary sits at index i, so i advances only when the boundary
    // stays.
    if (stays) ++i;
    else RemoveBoundary(g, ax, i);
  }
}

// Replaces a thin unit by a single boundary in its middle. The unit stays when some cell consists
// of it alone, when no longer span begins or ends in it, or when contents from both sides overlap
// inside it. The last unit is never a candidate, because the loop stops before the count.
void MergeThinUnits(TableGrid& g, const Axis& ax) {
  const LayoutParams& p = Params();
  const int limit = ax.cols ? p.L6 : p.L12;
  for (int b = 1; b < ax.Count(g);) {
    int16_t* B = ax.Bounds(g);
    if (B[b] - B[b - 1] > limit) {
      ++b;
      continue;
    }
    bool alone = false, crossing = false;
    for (AreaRecord* c = g.table->cells; c; c = c->next) {
      alone = alone || (ax.First(c) == b && ax.Last(c) == b);
      crossing = crossing || (ax.First(c) == b && ax.Last(c) > b) || (ax.Last(c) == b && ax.First(c) < b);
    }
    if (alone || !crossing) {
      ++b;
      continue;
    }
    // f ends up as the earliest start of contents in cells beginning at unit b, gv as the latest
    // end of contents in cells finishing there. If f < gv, no line could separate the two sides.
    int f = B[b], gv = B[b - 1];
    for (AreaRecord* c = g.table->cells; c; c = c->next) {
      if (ax.First(c) == b) {
        for (AreaRecord* a : Contents(c))
          if (!EmptyContent(a)) f = std::min<int>(f, ax.Lo(a));
        // For the first unit the outer boundary itself moves, so cell starts count as well;
        // otherwise the new boundary could pass the edge of a cell.
        if (b == 1) f = std::min<int>(f, ax.Lo(c));
      }
      if (ax.Last(c) == b)
        for (AreaRecord* a : Contents(c))
          if (!EmptyContent(a)) gv = std::max<int>(gv, ax.Hi(a));
    }
    if (f < gv) {
      ++b;
      continue;
    }
    // For a unit between 100 and 104, with contents ending at 101 on one side and starting at 103
    // on the other, the new boundary is 102. Units b - 1 and b + 1 then meet there, and unit b is
    // erased from the intervals.
    const int h = (gv + f) / 2;
    GridIntervals& iv = ax.Intervals(g);
    if (static_cast<int>(iv.size()) == ax.Count(g)) {
      if (b >= 2) iv[static_cast<size_t>(b - 2)].hi = h - 1;
      iv[static_cast<size_t>(b)].lo = h + 1;
      iv.erase(iv.begin() + (b - 1));
    }
    B[b - 1] = S16(h);
    for (int k = b; k < ax.Count(g); ++k) B[k] = B[k + 1];
    --ax.Count(g);
    for (AreaRecord* a : SpanHolders(g)) {
      // Spans beyond b simply move down. One that touches b goes to the side of h on which its box
      // starts or ends, and the two lines after this keep the span inside the grid and not
      // reversed.
      if (ax.First(a) > b || (ax.First(a) == b && ax.Lo(a) < h)) --ax.First(a);
      if (ax.Last(a) > b || (ax.Last(a) == b && ax.Hi(a) <= h)) --ax.Last(a);
      if (ax.First(a) < 1) ax.First(a) = 1;
      if (ax.Last(a) < ax.First(a)) ax.Last(a) = ax.First(a);
    }
  }
}

// Ink of the table's frame within `L24` rows of y reaches into [x1, x2].
bool Blocked(const TableGrid& g, int x1, int x2, int y) {
  // Without a frame node or its runs nothing is ever blocked. With L24 = 4 and y = 50, rows 46 to
  // 54 are searched, cut to the node's height; a run from 30 to 90 blocks a stretch from 20 to 40.
  // x1 and x2 may come in either order.
  ComponentNode* n = g.table->firstComponent;
  if (!n || !n->runStarts) return false;
  if (x1 > x2) std::swap(x1, x2);
  NormalizeRuns(n);
  const int l24 = Params().L24;
  for (int yy = std::max<int>(y - l24, n->top); yy <= std::min<int>(y + l24, n->bottom); ++yy) {
    const int16_t* s = n->runStarts[yy - n->top];
    const int16_t* e = n->runEnds[yy - n->top];
    if (!s) continue;
    for (int j = 1; j <= s[0]; ++j)
      if (s[j] >= 0 && e[j] >= x1 && s[j] <= x2) return true;
  }
  return false;
}

// Centre of a 1-based unit: with boundaries 0, 40 and 100, unit 2 gives 70.
int Mid(const int16_t* B, int unit) { return (B[unit - 1] + B[unit]) / 2; }

// One byte per grid slot, addressed from 1: with three columns, slot (2,3) is entry 5. Mark cuts
// its range to the grid, but At, RowFree and ColFree don't, so callers have to test the limits
// first.
struct Occupancy {
  int rows, cols;
  std::vector<uint8_t> map;
  uint8_t& At(int r, int c) { return map[static_cast<size_t>((r - 1) * cols + (c - 1))]; }
  void Mark(int r0, int r1, int c0, int c1) {
    for (int r = std::max(r0, 1); r <= std::min(r1, rows); ++r)
      for (int c = std::max(c0, 1); c <= std::min(c1, cols); ++c) At(r, c) = 1;
  }
  bool RowFree(int r, int c0, int c1) {
    for (int c = c0; c <= c1; ++c)
      if (At(r, c)) return false;
    return true;
  }
  bool ColFree(int c, int r0, int r1) {
    for (int r = r0; r <= r1; ++r)
      if (At(r, c)) return false;
    return true;
  }
};

// Grows the cells that already carry the box marker into free slots, first all of them along rows,
// then along columns with the new heights. A step needs free slots and no frame ink between the
// centres. Slots are marked at once, so two growing cells can't take the same one.
void ExtendEmptyCells(TableGrid& g, Occupancy& occ) {
  const int16_t* CB = g.table->rowLeft;
  const int16_t* RB = g.table->colTop;
  for (AreaRecord* c = g.table->cells; c; c = c->next) {
    if (!MadeFromBox(c)) continue;
    const int c0 = c->firstColumn, c1 = c->lastColumn;
    while (c->firstRow > 1 && occ.RowFree(c->firstRow - 1, c0, c1) &&
           !Blocked(g, Mid(CB, c0), Mid(CB, c1), RB[c->firstRow - 1])) {
      --c->firstRow;
      occ.Mark(c->firstRow, c->firstRow, c0, c1);
    }
    while (c->lastRow < occ.rows && occ.RowFree(c->lastRow + 1, c0, c1) &&
           !Blocked(g, Mid(CB, c0), Mid(CB, c1), RB[c->lastRow])) {
      ++c->lastRow;
      occ.Mark(c->lastRow, c->lastRow, c0, c1);
    }
    c->top = S16(RB[c->firstRow - 1] + 1);
    c->bottom = S16(RB[c->lastRow] - 1);
    SetSize(c);
  }
  for (AreaRecord* c = g.table->cells; c; c = c->next) {
    if (!MadeFromBox(c)) continue;
    const int r0 = c->firstRow, r1 = c->lastRow;
    // Sideways growth is tested at the middle of the whole height, which is why the row pass has
    // to be finished first.
    const int midRow = (RB[r0 - 1] + RB[r1]) / 2;
    while (c->firstColumn > 1 && occ.ColFree(c->firstColumn - 1, r0, r1) &&
           !Blocked(g, Mid(CB, c->firstColumn - 1), Mid(CB, c->firstColumn), midRow)) {
      --c->firstColumn;
      occ.Mark(r0, r1, c->firstColumn, c->firstColumn);
    }
    while (c->lastColumn < occ.cols && occ.ColFree(c->lastColumn + 1, r0, r1) &&
           !Blocked(g, Mid(CB, c->lastColumn), Mid(CB, c->lastColumn + 1), midRow)) {
      ++c->lastColumn;
      occ.Mark(r0, r1, c->lastColumn, c->lastColumn);
    }
    // The box is set to the grid lines less one pixel even when the cell didn't grow.
    c->left = S16(CB[c->firstColumn - 1] + 1);
    c->right = S16(CB[c->lastColumn] - 1);
    SetSize(c);
  }
}

// Border bits of a new empty cell from the frame's ink around its centre.
int16_t EmptyCellBorders(const TableGrid& g, const AreaRecord* cell) {
  // The bits are 8 left, 4 top, 2 right and 1 bottom, so 15 means a border on each side. A centre
  // left of the first frame run in its row loses the left bit (7), one right of the last run loses
  // the right bit (13). The profiles do the same for top and bottom.
  int16_t borders = 15;
  ComponentNode* n = g.table->firstComponent;
  if (!n || !n->runStarts) return borders;
  const int cx = (cell->left + cell->right) / 2, cy = (cell->top + cell->bottom) / 2;
  NormalizeRuns(n);
  if (cy >= n->top && cy <= n->bottom) {
    const int16_t* s = n->runStarts[cy - n->top];
    const int16_t* e = n->runEnds[cy - n->top];
    if (s && s[0] > 0) {
      if (cx < s[1]) borders = 7;
      else if (cx > e[s[0]]) borders = 13;
    }
  }
  if (cx >= n->left && cx <= n->right) {
    ComputeElementProfiles(n);
    const int16_t top = n->topProfile ? n->topProfile[cx - n->left] : -1;
    const int16_t bottom = n->bottomProfile ? n->bottomProfile[cx - n->left] : -1;
    if (top >= 0 && cy < top) borders = S16(borders & ~4);
    else if (bottom >= 0 && cy > bottom) borders = S16(borders & ~1);
  }
  return borders;
}

InnerRegion* BoxRecord(const AreaRecord* a, int16_t marker) {
  auto* r = static_cast<InnerRegion*>(LayoutAllocBottomZeroed(sizeof(InnerRegion)));
  r->left = a->left, r->right = a->right, r->top = a->top, r->bottom = a->bottom;
  r->width = S16(a->right - a->left + 1), r->height = S16(a->bottom - a->top + 1);
  r->right2 = marker;
  return r;
}

// Cut points of a cell along ax: inner grid lines ruled over the whole cell
// that no content area crosses.
std::vector<int> RuledCuts(TableGrid& g, AreaRecord* cell, const Axis& ax, const std::vector<AreaRecord*>& contents) {
  const Axis o = ax.Other();
  std::vector<int> cuts;
  // b runs over the inner boundaries, those with units of the cell on both sides. Each unit across
  // has to be ruled at b, so a line covering part of the cell gives no cut.
  for (int b = ax.First(cell); b < ax.Last(cell); ++b) {
    bool ruled = true;
    for (int k = o.First(cell); k <= o.Last(cell) && ruled; ++k)
      ruled = (ax.cols ? g.VAt(k, b) : g.HAt(k, b)) != 0;
    if (!ruled) continue;
    bool crossed = false;
    for (AreaRecord* a : contents) crossed = crossed || (ax.First(a) <= b && b < ax.Last(a));
    if (!crossed) cuts.push_back(b);
  }
  return cuts;
}

// Splits a cell at the ruled grid lines inside it; the parts follow it in
// the cell chain and their contents replace its stretch.
void SplitCellAtRuled(TableGrid& g, AreaRecord* cell, const Axis& ax) {
  // The cell itself becomes the first part and new cells take the rest. Columns 2-6 with cuts 3
  // and 5 give 2-3, 4-5 and 6-6. Border bits on sides made by a cut are cleared, and the outer
  // sides keep the cell's bits.
  const std::vector<AreaRecord*> contents = Contents(cell);
  const std::vector<int> cuts = RuledCuts(g, cell, ax, contents);
  if (cuts.empty()) return;
  const int16_t* B = ax.Bounds(g);
  const int lowBit = ax.cols ? 8 : 4, highBit = ax.cols ? 2 : 1;
  // Kept because the last part ends where the undivided cell ended.
  const int origLast = ax.Last(cell), origHi = ax.Hi(cell);
  std::vector<AreaRecord*> parts{cell};
  AreaRecord* after = cell;
  for (size_t i = 0; i < cuts.size(); ++i) {
    AreaRecord* q = AllocAreas(1);
    *q = AreaRecord{};
    q->kind = kAreaCell;
    q->direction = cell->direction;
    q->parent = cell->parent;
    q->firstRow = cell->firstRow, q->lastRow = cell->lastRow;
    q->firstColumn = cell->firstColumn, q->lastColumn = cell->lastColumn;
    q->left = cell->left, q->right = cell->right, q->top = cell->top, q->bottom = cell->bottom;
    ax.First(q) = S16(cuts[i] + 1);
    ax.Last(q) = S16(i + 1 < cuts.size() ? cuts[i + 1] : origLast);
    ax.Lo(q) = S16(std::min(B[cuts[i]] + 1, origHi));
    ax.Hi(q) = S16(i + 1 < cuts.size() ? std::min<int>(B[cuts[i + 1]], origHi) : origHi);
    SetSize(q);
    int16_t borders = cell->skewOrBorders;
    borders = S16(borders & ~lowBit);
    if (i + 1 < cuts.size()) borders = S16(borders & ~highBit);
    q->skewOrBorders = borders;
    q->cellRuns = cell->cellRuns ? BoxRecord(q, cell->cellRuns->right2) : nullptr;
    q->next = after->next;
    q->prev = after;
    if (after->next) after->next->prev = q;
    after->next = q;
    after = q;
    parts.push_back(q);
  }
  // The first part is cut down only after the others have copied the cell's box and border bits;
  // done earlier, the last part would lose its outer border bit.
  ax.Last(cell) = S16(cuts[0]);
  ax.Hi(cell) = S16(B[cuts[0]] >= ax.Lo(cell) ? B[cuts[0]] : ax.Lo(cell));
  SetSize(cell);
  cell->skewOrBorders = S16(cell->skewOrBorders & ~highBit);
  // Contents go to the part holding their whole span, in chain order.
  std::vector<std::vector<AreaRecord*>> lists(parts.size());
  for (AreaRecord* a : contents) {
    // Contents crossing a cut don't occur, since RuledCuts rejects such cuts. An area whose span
    // fits no part falls to the first one, so none is lost.
    size_t at = 0;
    for (size_t k = 0; k < parts.size(); ++k)
      if (ax.First(parts[k]) <= ax.First(a) && ax.Last(a) <= ax.Last(parts[k])) {
        at = k;
        break;
      }
    lists[at].push_back(a);
  }
  // Splice the parts' stretches where the cell's stretch was.
  AreaRecord* before = contents.empty() ? nullptr : contents.front()->prev;
  AreaRecord* follow = contents.empty() ? nullptr : contents.back()->next;
  std::vector<AreaRecord*> flat;
  for (size_t k = 0; k < parts.size(); ++k) {
    for (AreaRecord* a : lists[k]) {
      a->cells = parts[k];
      flat.push_back(a);
    }
    parts[k]->firstChild = lists[k].empty() ? nullptr : lists[k].front();
    parts[k]->lastChild = lists[k].empty() ? nullptr : lists[k].back();
  }
  // Relinks the areas in part order between the old neighbours, which were read before the links
  // changed. A null before means the stretch headed the chain, a null follow that it closed it.
  // With no contents, prev stays null and the chain is untouched.
  AreaRecord* prev = before;
  for (AreaRecord* a : flat) {
    a->prev = prev;
    if (prev) prev->next = a;
    else g.table->firstChild = a;
    prev = a;
  }
  if (prev) {
    prev->next = follow;
    if (follow) follow->prev = prev;
    else g.table->lastChild = prev;
  }
}

}  // namespace

int AllComponentsTiny(const AreaRecord* area) {
  const LayoutParams& p = Params();
  // The height limit is at most two rows: L24 = 5 gives min(3, 2) = 2, L24 = 1 gives 1. An area
  // without segments counts as tiny, and the content splits discard areas for which this returns
  // 1.
  const int h = std::min((p.L24 + 1) / 2, 2);
  for (const LineSegment* s = area->firstSegment; s; s = s->next) {
    bool tiny = true;
    ForEachComponent(s, [&](ComponentNode* c) { tiny = tiny && c->height <= h && c->width <= p.L24; });
    if (!tiny) return 0;
  }
  return 1;
}

void ShrinkCellRowSpan(TableGrid& grid, AreaRecord* cell) { ShrinkCellSpan(grid, cell, kRows); }
void ShrinkCellColumnSpan(TableGrid& grid, AreaRecord* cell) { ShrinkCellSpan(grid, cell, kCols); }
void RemoveUnusedColumnBoundaries(TableGrid& grid) { RemoveUnusedBoundaries(grid, kCols); }
void RemoveUnusedRowBoundaries(TableGrid& grid) { RemoveUnusedBoundaries(grid, kRows); }
void MergeThinRows(TableGrid& grid) { MergeThinUnits(grid, kRows); }
void MergeThinColumns(TableGrid& grid) { MergeThinUnits(grid, kCols); }

// Adds a row boundary where at least three line gaps coincide in one row. Only areas up to six
// character heights wide with two or more lines take part. Gaps must lie at least about L24 away
// from the row's own boundaries.
void SplitRowsAtLineGaps(TableGrid& g) {
  const LayoutParams& p = Params();
  AreaRecord* table = g.table;
  const int wide = 6 * CellCharHeight;
  for (int k = 1; k <= table->segmentCount;) {
    struct Gap {
      int lo, hi, count;
    };
    std::vector<Gap> gaps;
    const int upper = table->colTop[k - 1], lower = table->colTop[k];
    for (AreaRecord* a = table->firstChild; a; a = a->next) {
      if (a->firstRow > k || a->lastRow < k || a->width > wide || a->segmentCount < 2) continue;
      std::vector<LineSegment*> segs;
      for (LineSegment* s = a->firstSegment; s; s = s->next) segs.push_back(s);
      if (segs.size() < 2) continue;
      std::stable_sort(segs.begin(), segs.end(), [](const LineSegment* x, const LineSegment* y) { return x->top < y->top; });
      // Lines are sorted by top, so one neighbouring pair without vertical overlap is enough to
      // show that the area has a usable gap.
      bool apart = false;
      for (size_t i = 1; i < segs.size(); ++i) {
        if (segs[i]->top > segs[i - 1]->bottom) apart = true;
        if (segs[i]->top > lower) break;
      }
      if (!apart) continue;
      for (size_t i = 1; i < segs.size(); ++i) {
        if (segs[i]->top > lower - p.L24) break;
        const int lo = segs[i - 1]->bottom + 1, hi = segs[i]->top - 1;
        if (segs[i - 1]->bottom < upper + p.L24 || hi < lo) continue;
        bool merged = false;
        for (Gap& gp : gaps) {
          // Overlapping gaps shrink to their common part. 40-50 and 44-55 give 44-50, and a third
          // at 42-48 leaves 44-48 with count 3, so the boundary goes to 48.
          if (gp.lo <= hi && lo <= gp.hi) {
            gp.lo = std::max(gp.lo, lo);
            gp.hi = std::min(gp.hi, hi);
            ++gp.count;
            merged = true;
            break;
          }
        }
        if (!merged) gaps.push_back(Gap{lo, hi, 1});
      }
    }
    std::stable_sort(gaps.begin(), gaps.end(), [](const Gap& x, const Gap& y) { return x.lo < y.lo; });
    std::vector<Gap> kept;
    for (const Gap& gp : gaps) {
      // Gaps are taken from the top down, and one starting within L24 of the last kept gap is
      // dropped even if more lines support it.
      if (!kept.empty() && gp.lo - kept.back().hi <= p.L24) continue;
      kept.push_back(gp);
    }
    // cur follows the row being divided. After an insertion the remaining gaps lie in the lower
    // part, which is row cur + 1.
    int cur = k;
    for (const Gap& gp : kept) {
      if (gp.count <= 2) continue;
      const int nb = gp.hi;
      // New boundary below the current row's upper boundary.
      const int n = table->segmentCount;
      // n rows have n + 1 boundaries, so one more needs n + 2 entries, and the old array is
      // replaced instead of extended. The pointer must be read again from the table after this.
      int16_t* B = LayoutAllocShorts(static_cast<size_t>(n + 2), 1);
      for (int j = 0; j < cur; ++j) B[j] = table->colTop[j];
      B[cur] = S16(nb);
      for (int j = cur; j <= n; ++j) B[j + 1] = table->colTop[j];
      table->colTop = B;
      table->segmentCount = S16(n + 1);
      if (static_cast<int>(g.rows.size()) == n) {
        const GridInterval old = g.rows[static_cast<size_t>(cur - 1)];
        g.rows[static_cast<size_t>(cur - 1)].hi = gp.lo - 1;
        g.rows.insert(g.rows.begin() + cur, GridInterval{gp.hi + 1, old.hi});
      }
      const int upperB = B[cur - 1], nextB = B[cur + 1];
      // Rows beyond cur move down by one. In row cur the box decides: an area starting below the
      // new boundary moves with the lower row, one crossing it gains a row, and one ending above
      // it stays.
      auto shift = [&](AreaRecord* a) {
        if (a->firstRow > cur) {
          ++a->firstRow;
          ++a->lastRow;
        } else if (a->firstRow <= cur && cur <= a->lastRow) {
          if (a->bottom <= upperB || a->top > nb) {
            ++a->firstRow;
            ++a->lastRow;
          } else if (a->bottom > nb && a->top <= nextB) {
            ++a->lastRow;
          }
        }
      };
      for (AreaRecord* cell = table->cells; cell; cell = cell->next) {
        // Both tests and the list of contents are taken before the shift, because shift changes
        // the spans they rely on.
        const bool inCell = cell->firstRow <= cur && cur <= cell->lastRow;
        const bool after = cell->firstRow > cur;
        const std::vector<AreaRecord*> contents = Contents(cell);
        shift(cell);
        if (!inCell && !after) continue;
        for (AreaRecord* a : contents) {
          const bool spans = a->firstRow <= cur && cur <= a->lastRow;
          shift(a);
          if (inCell && spans && (a->width <= wide || a->firstColumn == 1)) {
            // Segments ending at or above the new boundary become their own area.
            AreaRecord* upperPart = nullptr;
            for (LineSegment* s = a->firstSegment; s;) {
              LineSegment* next = s->next;
              if (s->bottom <= nb) {
                if (!upperPart) upperPart = NewContentArea(cell, 0);
                RemoveSegmentFromArea(s, a);
                AppendSegment(upperPart, s);
              }
              s = next;
            }
            if (!upperPart) continue;
            upperPart->direction = a->direction;
            UpdateAreaBoxFromSegments(upperPart);
            upperPart->firstColumn = a->firstColumn, upperPart->lastColumn = a->lastColumn;
            // The upper part starts in the area's first row and ends in the last row whose upper
            // boundary lies above its bottom edge.
            upperPart->firstRow = a->firstRow;
            upperPart->lastRow = a->firstRow;
            for (int r = a->firstRow; r <= table->segmentCount; ++r)
              if (B[r - 1] + 1 <= upperPart->bottom) upperPart->lastRow = S16(r);
            InsertBefore(table, a, upperPart);
            if (cell->firstChild == a) cell->firstChild = upperPart;
            // An area whose lines all moved is unlinked, and the new part takes its place at both
            // ends of the cell's stretch. Otherwise its box shrank and both spans have to be taken
            // again.
            if (!a->firstSegment) {
              if (cell->lastChild == a) cell->lastChild = upperPart;
              UnlinkAreaFromList(&table->firstChild, &table->lastChild, a);
            } else {
              UpdateAreaBoxFromSegments(a);
              RowSpanOfBox(a, nullptr, 1, table->segmentCount, table);
              ColumnSpanOfBox(a, nullptr, 1, table->meanSize, table);
            }
          }
        }
      }
      ++cur;
    }
    // Skips the rows just created, so each original row is examined once.
    k = cur + 1;
  }
}

// Marks the slots held by cells, lets existing empty cells grow, then scans the grid row by row. A
// free slot widens to the right as far as no cell or frame ink stops it, then downwards. Four free
// slots in rows 2-3 and columns 2-3 without ink between them become one cell. Each new cell gets
// one placeholder area with the same box and spans.
AreaRecord* FillEmptyGridSlots(TableGrid& g) {
  AreaRecord* table = g.table;
  Occupancy occ{table->segmentCount, table->meanSize, {}};
  occ.map.assign(static_cast<size_t>(std::max(occ.rows, 0) * std::max(occ.cols, 0)), 0);
  for (AreaRecord* c = table->cells; c; c = c->next) occ.Mark(c->firstRow, c->lastRow, c->firstColumn, c->lastColumn);
  ExtendEmptyCells(g, occ);
  const int16_t* CB = table->rowLeft;
  const int16_t* RB = table->colTop;
  AreaRecord* lastCell = table->cells;
  while (lastCell && lastCell->next) lastCell = lastCell->next;
  for (int r = 1; r <= occ.rows; ++r) {
    for (int c = 1; c <= occ.cols; ++c) {
      if (occ.At(r, c)) continue;
      int c1 = c, r1 = r;
      while (c1 < occ.cols && !occ.At(r, c1 + 1) && !Blocked(g, Mid(CB, c1), Mid(CB, c1 + 1), Mid(RB, r))) ++c1;
      while (r1 < occ.rows && occ.RowFree(r1 + 1, c, c1)) {
        // A further row is taken only if no ink lies on the boundary between the column centres
        // and none separates the columns inside the new row; the result stays a rectangle.
        bool open = !Blocked(g, Mid(CB, c), Mid(CB, c1), RB[r1]);
        for (int cc = c; cc < c1 && open; ++cc) open = !Blocked(g, Mid(CB, cc), Mid(CB, cc + 1), Mid(RB, r1 + 1));
        if (!open) break;
        ++r1;
      }
      occ.Mark(r, r1, c, c1);
      AreaRecord* cell = AllocAreas(1);
      cell->kind = kAreaCell;
      cell->parent = table;
      cell->left = S16(CB[c - 1] + 1), cell->right = S16(CB[c1] - 1);
      cell->top = S16(RB[r - 1] + 1), cell->bottom = S16(RB[r1] - 1);
      SetSize(cell);
      cell->firstRow = S16(r), cell->lastRow = S16(r1);
      cell->firstColumn = S16(c), cell->lastColumn = S16(c1);
      // Both the run record and the border bits are derived from the cell's box, so the box has to
      // be set before these two lines.
      cell->cellRuns = BoxRecord(cell, kMadeFromBox);
      cell->skewOrBorders = EmptyCellBorders(g, cell);
      AreaRecord* a = NewContentArea(cell, kAreaMergedCell);
      a->left = cell->left, a->right = cell->right, a->top = cell->top, a->bottom = cell->bottom;
      SetSize(a);
      a->firstRow = cell->firstRow, a->lastRow = cell->lastRow;
      a->firstColumn = cell->firstColumn, a->lastColumn = cell->lastColumn;
      // The area joins the end of the table's chain just as the cell joins the end of the cell
      // chain, so the stretch of the last cell stays at the end.
      AppendAreaToList(&table->firstChild, &table->lastChild, a);
      cell->firstChild = cell->lastChild = a;
      cell->prev = lastCell;
      if (lastCell) lastCell->next = cell;
      else table->cells = cell;
      lastCell = cell;
    }
  }
  return table->cells;
}

// Sets a mark for each unit edge that carries a line: V holds nc + 1 positions per row, H nr + 1
// per column, with position 0 before the first unit. Cell border bits come first and long ruling
// pieces of the frame last. The maps fit the present counts, so later steps must not change the
// number of rows or columns.
void BuildRuleMaps(TableGrid& g) {
  const LayoutParams& p = Params();
  AreaRecord* table = g.table;
  const int nr = table->segmentCount, nc = table->meanSize;
  g.V.assign(static_cast<size_t>(std::max(nr, 0) * (nc + 1)), 0);
  g.H.assign(static_cast<size_t>(std::max(nc, 0) * (nr + 1)), 0);
  auto set = [](int16_t& v) {
    if (v != -1) v = 1;
  };
  for (AreaRecord* c = table->cells; c; c = c->next) {
    if (c->firstRow < 1 || c->lastRow > nr || c->firstColumn < 1 || c->lastColumn > nc) continue;
    const int b = c->skewOrBorders;
    for (int r = c->firstRow; r <= c->lastRow; ++r) {
      if (b & 8) set(g.VAt(r, c->firstColumn - 1));
      if (b & 2) set(g.VAt(r, c->lastColumn));
    }
    for (int k = c->firstColumn; k <= c->lastColumn; ++k) {
      if (b & 4) set(g.HAt(k, c->firstRow - 1));
      if (b & 1) set(g.HAt(k, c->lastRow));
    }
    if (MadeFromBox(c)) {
      // Inner edges of box-made cells get -1, which overrides a line set before and stops set from
      // adding one later, so the order of the cells doesn't matter. The value goes back to 0
      // below, because readers treat anything other than zero as a line.
      for (int r = c->firstRow; r <= c->lastRow; ++r)
        for (int k = c->firstColumn; k < c->lastColumn; ++k) g.VAt(r, k) = -1;
      for (int k = c->firstColumn; k <= c->lastColumn; ++k)
        for (int r = c->firstRow; r < c->lastRow; ++r) g.HAt(k, r) = -1;
    }
  }
  for (int16_t& v : g.V)
    if (v == -1) v = 0;
  for (int16_t& v : g.H)
    if (v == -1) v = 0;
  for (AreaRecord* c = table->cells; c; c = c->next) {
    if (!MadeFromBox(c) || c->firstRow < 1 || c->lastRow > nr || c->firstColumn < 1 || c->lastColumn > nc) continue;
    // The side of a box-made cell keeps its bit only if the line runs along the full side. Ruling
    // pieces are entered after this and so don't change these bits.
    bool l = true, rt = true, t = true, bt = true;
    for (int r = c->firstRow; r <= c->lastRow; ++r) {
      l = l && g.VAt(r, c->firstColumn - 1);
      rt = rt && g.VAt(r, c->lastColumn);
    }
    for (int k = c->firstColumn; k <= c->lastColumn; ++k) {
      t = t && g.HAt(k, c->firstRow - 1);
      bt = bt && g.HAt(k, c->lastRow);
    }
    c->skewOrBorders = S16((l ? 8 : 0) | (rt ? 2 : 0) | (t ? 4 : 0) | (bt ? 1 : 0));
  }
  ComponentNode* n = table->firstComponent;
  if (!n) return;
  for (BorderPiece* piece = n->borderHead; piece; piece = piece->next) {
    if (piece->kind == kPieceRulingH && piece->x2 - piece->x1 + 1 > p.L6) {
      // Finds the first row starting at or below the piece and marks the edge above it. With rows
      // starting at 10, 50 and 90, a piece at 47 gives row 2, so edge 1; one at 95 finds no row
      // and falls to edge 3 under the last.
      int row = nr + 1;
      for (int r = 1; r <= nr; ++r)
        if (g.rows.size() == static_cast<size_t>(nr) ? g.rows[static_cast<size_t>(r - 1)].lo >= piece->y1
                                                      : table->colTop[r - 1] + 1 >= piece->y1) {
          row = r;
          break;
        }
      for (int k = 1; k <= nc; ++k) {
        const int lo = g.cols.size() == static_cast<size_t>(nc) ? g.cols[static_cast<size_t>(k - 1)].lo
                                                               : table->rowLeft[k - 1] + 1;
        const int hi = g.cols.size() == static_cast<size_t>(nc) ? g.cols[static_cast<size_t>(k - 1)].hi
                                                               : table->rowLeft[k] - 1;
        // The line is set in each column the piece touches, even if it covers only part of it.
        if (lo <= piece->x2 && piece->x1 <= hi) g.HAt(k, row - 1) = 1;
      }
    } else if (piece->kind == kPieceRulingV && piece->y2 - piece->y1 + 1 > p.L12) {
      int col = nc + 1;
      for (int k = 1; k <= nc; ++k)
        if (g.cols.size() == static_cast<size_t>(nc) ? g.cols[static_cast<size_t>(k - 1)].lo >= piece->x1
                                                      : table->rowLeft[k - 1] + 1 >= piece->x1) {
          col = k;
          break;
        }
      for (int r = 1; r <= nr; ++r) {
        const int lo = g.rows.size() == static_cast<size_t>(nr) ? g.rows[static_cast<size_t>(r - 1)].lo
                                                               : table->colTop[r - 1] + 1;
        const int hi = g.rows.size() == static_cast<size_t>(nr) ? g.rows[static_cast<size_t>(r - 1)].hi
                                                               : table->colTop[r] - 1;
        if (lo <= piece->y2 && piece->y1 <= hi) g.VAt(r, col - 1) = 1;
      }
    }
  }
}

// The second snapshot is taken after the column pass, so parts made there can also be split along
// rows. Spans are shrunk first, which may leave nothing to split. The final relinking brings the
// child chain into the new cell order.
void SplitSpanningCells(TableGrid& g) {
  for (AreaRecord* c : Cells(g)) {
    if (c->firstColumn >= c->lastColumn) continue;
    ShrinkCellColumnSpan(g, c);
    if (c->firstColumn < c->lastColumn) SplitCellAtRuled(g, c, kCols);
  }
  for (AreaRecord* c : Cells(g)) {
    if (c->firstRow >= c->lastRow) continue;
    ShrinkCellRowSpan(g, c);
    if (c->firstRow < c->lastRow) SplitCellAtRuled(g, c, kRows);
  }
  RelinkAllCells(g);
}

// Gives each slot inside a cell that none of its contents covers an area of its own, one slot in
// size and cut to the cell's box. Only the areas present at the start count as cover, hence the
// saved length. The chain is rebuilt once at the end, and only if something was added.
void FillEmptyCellPositions(TableGrid& g) {
  AreaRecord* table = g.table;
  const int16_t* CB = table->rowLeft;
  const int16_t* RB = table->colTop;
  const std::vector<AreaRecord*> cells = Cells(g);
  std::vector<std::vector<AreaRecord*>> lists;
  bool added = false;
  for (AreaRecord* cell : cells) {
    std::vector<AreaRecord*> list = Contents(cell);
    const size_t own = list.size();
    for (int r = cell->firstRow; r <= cell->lastRow; ++r) {
      for (int c = cell->firstColumn; c <= cell->lastColumn; ++c) {
        bool covered = false;
        for (size_t i = 0; i < own && !covered; ++i)
          covered = list[i]->firstRow <= r && r <= list[i]->lastRow && list[i]->firstColumn <= c &&
                    c <= list[i]->lastColumn;
        if (covered || r < 1 || c < 1 || r > table->segmentCount || c > table->meanSize) continue;
        AreaRecord* a = NewContentArea(cell, kFillerArea);
        a->left = S16(std::max(CB[c - 1] + 1, static_cast<int>(cell->left)));
        a->right = S16(std::min(CB[c] - 1, static_cast<int>(cell->right)));
        a->top = S16(std::max(RB[r - 1] + 1, static_cast<int>(cell->top)));
        a->bottom = S16(std::min(RB[r] - 1, static_cast<int>(cell->bottom)));
        SetSize(a);
        a->firstRow = a->lastRow = S16(r);
        a->firstColumn = a->lastColumn = S16(c);
        list.push_back(a);
        added = true;
      }
    }
    lists.push_back(std::move(list));
  }
  if (added) RelinkCells(table, cells, lists);
}

// A side of a content area gets its bit when the map shows a line along its full length. On the
// cell's own edge two more conditions apply: the cell must have that bit, and no other content may
// stand between the area and the edge. Bits already set are kept.
void SetLineBorders(TableGrid& g) {
  AreaRecord* table = g.table;
  const int nr = table->segmentCount, nc = table->meanSize;
  for (AreaRecord* cell = table->cells; cell; cell = cell->next) {
    const std::vector<AreaRecord*> contents = Contents(cell);
    for (AreaRecord* a : contents) {
      // The tests below read the maps at firstColumn - 1 and lastColumn and their row
      // counterparts, so a span outside the grid has to be skipped.
      if (a->firstRow < 1 || a->lastRow > nr || a->firstColumn < 1 || a->lastColumn > nc) continue;
      // A single-unit neighbour at the same cell edge, further out than a
      // and overlapping it across by more than half.
      auto neighbour = [&](const Axis& ax, bool low) {
        const Axis o = ax.Other();
        for (AreaRecord* b : contents) {
          if (b == a || ax.First(b) != ax.Last(b)) continue;
          if (low ? ax.First(b) != ax.First(cell) || ax.Lo(b) >= ax.Lo(a)
                  : ax.Last(b) != ax.Last(cell) || ax.Hi(b) <= ax.Hi(a))
            continue;
          int16_t other = 0;
          if (OverlapRatioMax(o.Lo(a), o.Hi(a), o.Lo(b), o.Hi(b), &other) > 5000) return true;
        }
        return false;
      };
      int bits = 0;
      bool all = true;
      // An area in rows 2-3 needs V set in both rows; a line beside row 2 alone gives no bit.
      for (int r = a->firstRow; r <= a->lastRow; ++r) all = all && g.VAt(r, a->firstColumn - 1);
      if (all && !(a->firstColumn == cell->firstColumn && (!(cell->skewOrBorders & 8) || neighbour(kCols, true))))
        bits |= 8;
      all = true;
      for (int r = a->firstRow; r <= a->lastRow; ++r) all = all && g.VAt(r, a->lastColumn);
      if (all && !(a->lastColumn == cell->lastColumn && (!(cell->skewOrBorders & 2) || neighbour(kCols, false))))
        bits |= 2;
      all = true;
      for (int k = a->firstColumn; k <= a->lastColumn; ++k) all = all && g.HAt(k, a->firstRow - 1);
      if (all && !(a->firstRow == cell->firstRow && (!(cell->skewOrBorders & 4) || neighbour(kRows, true))))
        bits |= 4;
      all = true;
      for (int k = a->firstColumn; k <= a->lastColumn; ++k) all = all && g.HAt(k, a->lastRow);
      if (all && !(a->lastRow == cell->lastRow && (!(cell->skewOrBorders & 1) || neighbour(kRows, false))))
        bits |= 1;
      a->skewOrBorders = S16(a->skewOrBorders | bits);
    }
  }
}

void ClipCellContents(TableGrid& g) {
  AreaRecord* table = g.table;
  const int16_t* CB = table->rowLeft;
  const int16_t* RB = table->colTop;
  const int nr = table->segmentCount, nc = table->meanSize;
  auto clip = [&](AreaRecord* a) {
    if (a->firstRow < 1 || a->lastRow > nr || a->firstColumn < 1 || a->lastColumn > nc) return;
    a->left = S16(std::max(static_cast<int>(a->left), CB[a->firstColumn - 1] + 1));
    a->right = S16(std::min(static_cast<int>(a->right), CB[a->lastColumn] - 1));
    a->top = S16(std::max(static_cast<int>(a->top), RB[a->firstRow - 1] + 1));
    a->bottom = S16(std::min(static_cast<int>(a->bottom), RB[a->lastRow] - 1));
  };
  // Only filler and placeholder areas are cut to the inside of the grid lines; areas with real
  // lines keep their box. This comes before the cells, whose boxes are then cut as well and
  // widened again to hold their contents, so a cell can still reach past a grid line.
  for (AreaRecord* a = table->firstChild; a; a = a->next)
    if (a->flags & (kFillerArea | kAreaMergedCell)) clip(a);
  for (AreaRecord* cell = table->cells; cell; cell = cell->next) {
    clip(cell);
    for (AreaRecord* a : Contents(cell)) {
      cell->left = std::min(cell->left, a->left);
      cell->right = std::max(cell->right, a->right);
      cell->top = std::min(cell->top, a->top);
      cell->bottom = std::max(cell->bottom, a->bottom);
    }
  }
}

void MergeNestedCells(TableGrid& g) {
  AreaRecord* table = g.table;
  auto contains = [](const AreaRecord* x, const AreaRecord* y) {
    return x->firstRow <= y->firstRow && y->lastRow <= x->lastRow && x->firstColumn <= y->firstColumn &&
           y->lastColumn <= x->lastColumn;
  };
  // Joins q into p when one span contains the other and the boxes overlap by a ratio of at least
  // 8001 in both directions. q always stands behind p in the chain, so the head of the cell chain
  // never changes.
  for (AreaRecord* p = table->cells; p; p = p->next) {
    for (AreaRecord* q = p->next; q;) {
      AreaRecord* next = q->next;
      const bool qHoldsP = contains(q, p);
      int16_t other = 0;
      if ((qHoldsP || contains(p, q)) && OverlapRatioMax(p->left, p->right, q->left, q->right, &other) >= 8001 &&
          OverlapRatioMax(p->top, p->bottom, q->top, q->bottom, &other) >= 8001) {
        p->left = std::min(p->left, q->left);
        p->right = std::max(p->right, q->right);
        p->top = std::min(p->top, q->top);
        p->bottom = std::max(p->bottom, q->bottom);
        SetSize(p);
        p->firstRow = std::min(p->firstRow, q->firstRow), p->lastRow = std::max(p->lastRow, q->lastRow);
        p->firstColumn = std::min(p->firstColumn, q->firstColumn);
        p->lastColumn = std::max(p->lastColumn, q->lastColumn);
        // The borders come from the cell with the larger span; with equal spans that is q.
        if (qHoldsP) p->skewOrBorders = q->skewOrBorders;
        // q's stretch moves right after p's.
        const std::vector<AreaRecord*> moved = Contents(q);
        // All of q's areas are taken out before any is put back, so p's stretch stays contiguous
        // even when other cells lie between the two. If p had none, they go to the end of the
        // chain and become its stretch.
        for (AreaRecord* a : moved) UnlinkAreaFromList(&table->firstChild, &table->lastChild, a);
        AreaRecord* at = p->lastChild;
        for (AreaRecord* a : moved) {
          a->cells = p;
          if (at) {
            a->prev = at;
            a->next = at->next;
            if (at->next) at->next->prev = a;
            else table->lastChild = a;
            at->next = a;
          } else {
            AppendAreaToList(&table->firstChild, &table->lastChild, a);
            p->firstChild = a;
          }
          at = a;
        }
        if (at) p->lastChild = at;
        // q leaves the cell chain.
        if (q->prev) q->prev->next = q->next;
        if (q->next) q->next->prev = q->prev;
        q->prev = q->next = nullptr;
      }
      q = next;
    }
  }
}

// Cuts a content area between two columns where the gap is blank and wide enough, or where it
// holds a single narrow run of ink. The left part becomes a new area placed before the old one,
// which keeps what lies to the right and is tested at the next boundary.
void SplitContentAcrossColumns(TableGrid& g) {
  if (HasOption(kOptSkipCellFills)) return;
  const LayoutParams& p = Params();
  AreaRecord* table = g.table;
  // Smallest blank width for a cut. With L24 = 4, L12 = 8 and CellCharHeight = 24 it is min(6,
  // max(5, 16)) = 6.
  const int n = std::min((p.L24 + p.L12) / 2, std::max(p.L24 + 1, 2 * CellCharHeight / 3));
  if (g.cols.size() != static_cast<size_t>(table->meanSize)) return;
  for (AreaRecord* cell : Cells(g)) {
    for (AreaRecord* a : Contents(cell)) {
      if (a->firstColumn >= a->lastColumn || !a->firstSegment || a->firstColumn < 1 || a->lastColumn > table->meanSize)
        continue;
      const int X0 = g.cols[static_cast<size_t>(a->firstColumn - 1)].lo;
      const int X1 = g.cols[static_cast<size_t>(a->lastColumn - 1)].hi;
      if (X1 < X0) continue;
      // Counts, for each x, the components whose box covers it. Boxes are used and not ink, so a
      // slanted or open shape closes a gap over its full width.
      std::vector<int> P(static_cast<size_t>(X1 - X0 + 1), 0);
      for (LineSegment* s = a->firstSegment; s; s = s->next)
        ForEachComponent(s, [&](ComponentNode* c) {
          for (int x = std::max<int>(c->left, X0); x <= std::min<int>(c->right, X1); ++x) ++P[static_cast<size_t>(x - X0)];
        });
      auto ink = [&](int x) { return x >= X0 && x <= X1 && P[static_cast<size_t>(x - X0)] != 0; };
      bool cut = false;
      bool gone = false;
      for (int c = a->firstColumn; c < a->lastColumn; ++c) {
        const int end = g.cols[static_cast<size_t>(c - 1)].hi, start = g.cols[static_cast<size_t>(c)].lo;
        const int farL = g.cols[static_cast<size_t>(c - 1)].lo, farR = g.cols[static_cast<size_t>(c)].hi;
        int runs = 0, runWidth = 0;
        for (int x = end + 1; x <= start - 1; ++x) {
          if (!ink(x)) continue;
          int e = x;
          while (e + 1 <= start - 1 && ink(e + 1)) ++e;
          ++runs;
          runWidth = e - x + 1;
          x = e;
        }
        // One run of at most L24 may be a line between the columns; two or more runs prevent the
        // cut.
        bool isCut = runs == 1 && runWidth <= p.L24;
        if (runs == 0) {
          // The blank stretch around the gap, reaching into both columns.
          int s0 = end + 1, s1 = start - 1;
          while (s0 - 1 >= farL && !ink(s0 - 1)) --s0;
          while (s1 + 1 <= farR && !ink(s1 + 1)) ++s1;
          // The blank is measured beyond the gap into both columns. A gap of 101-104 whose blank
          // reaches from 98 to 107 counts as 10 wide.
          isCut = s1 - s0 + 1 >= n;
        }
        if (!isCut) continue;
        cut = true;
        AreaRecord* part = nullptr;
        for (LineSegment* s = a->firstSegment; s;) {
          LineSegment* next = s->next;
          std::vector<ComponentNode*> comps;
          ForEachComponent(s, [&](ComponentNode* k) { comps.push_back(k); });
          std::stable_sort(comps.begin(), comps.end(),
                           [](const ComponentNode* x, const ComponentNode* y) { return x->left < y->left; });
          // Components are sorted by left edge, and the left part takes them up to the first one
          // that reaches past the column's end.
          size_t lead = 0;
          while (lead < comps.size() && comps[lead]->right <= end) ++lead;
          if (lead > 0) {
            if (!part) part = NewContentArea(cell, 0);
            AppendSegment(part, SegmentOf(std::vector<ComponentNode*>(comps.begin(), comps.begin() + static_cast<long>(lead))));
          }
          std::vector<ComponentNode*> rest(comps.begin() + static_cast<long>(lead), comps.end());
          if (runs > 0) {
            std::vector<ComponentNode*> keep;
            for (ComponentNode* k : rest) {
              // What is left and ends before the next column stands in the gap. It leaves the
              // text, and if it is higher than n it is recorded as a border piece of the frame. A
              // startX of -3 is the kept mark that ExtractCellRuns sets.
              if (k->right < start) {
                if (k->height > n && table->firstComponent) {
                  BorderPiece* bp = AppendBorderPiece(k->left, k->right, k->top, k->bottom, kPieceVertical, table->firstComponent);
                  if (k->startX == -3 && bp) bp->kind = kPieceRulingV;
                }
              } else {
                keep.push_back(k);
              }
            }
            rest.swap(keep);
          }
          ResetSegment(s, rest);
          if (rest.empty()) RemoveSegmentFromArea(s, a);
          s = next;
        }
        // A left part made of tiny specks is never linked, so its components leave the table's
        // contents. The old area then keeps its first column.
        if (part && !AllComponentsTiny(part)) {
          UpdateAreaBoxFromSegments(part);
          // The part's spans are limited by the old area's first column, so they have to be taken
          // before firstColumn moves on to c + 1.
          ColumnSpanOfBox(part, nullptr, a->firstColumn, c, table);
          RowSpanOfBox(part, nullptr, a->firstRow, a->lastRow, table);
          a->firstColumn = S16(c + 1);
          InsertBefore(table, a, part);
          if (cell->firstChild == a) cell->firstChild = part;
          RebuildContentLines(part);
        }
        // When nothing useful remains, the area leaves the chain and the loop over the boundaries
        // ends; gone keeps the code after it from using the area.
        if (!a->firstSegment || AllComponentsTiny(a)) {
          LeaveChain(table, cell, a);
          gone = true;
          break;
        }
        UpdateAreaBoxFromSegments(a);
        RebuildContentLines(a);
      }
      if (cut && !gone && a->firstSegment) {
        RowSpanOfBox(a, nullptr, cell->firstRow, cell->lastRow, table);
        ColumnSpanOfBox(a, nullptr, cell->firstColumn, cell->lastColumn, table);
      }
    }
  }
}

// The row counterpart, working on whole lines. It first collects the rows after which to cut, then
// moves the lines above each cut into a new area placed before the old one. Areas with one line at
// most are not cut; their row span is taken again over the whole grid.
void SplitContentAcrossRows(TableGrid& g) {
  if (HasOption(kOptSkipCellFills)) return;
  const LayoutParams& p = Params();
  AreaRecord* table = g.table;
  const int nr = table->segmentCount;
  if (g.rows.size() != static_cast<size_t>(nr)) return;
  // The cut line after row k lies halfway between the end of row k and the start of the next; the
  // last row uses its own end.
  auto m = [&](int k) {
    return k < nr ? (g.rows[static_cast<size_t>(k - 1)].hi + g.rows[static_cast<size_t>(k)].lo) / 2
                  : g.rows[static_cast<size_t>(nr - 1)].hi;
  };
  auto gap = [&](int k) {
    return k < nr ? g.rows[static_cast<size_t>(k)].lo - g.rows[static_cast<size_t>(k - 1)].hi : 0;
  };
  for (AreaRecord* cell : Cells(g)) {
    for (AreaRecord* a : Contents(cell)) {
      if (a->firstRow >= a->lastRow || a->firstRow < 1 || a->lastRow > nr) continue;
      if (a->segmentCount <= 1) {
        RowSpanOfBox(a, nullptr, 1, nr, table);
        continue;
      }
      std::vector<int> marks;
      int k = a->firstRow;
      // Lines are expected from top to bottom. With cut lines at 50 and 100 in an area over rows
      // 1-3, lines at 10-40 and 60-90 give marks 1 and 2: the second line starts below 50, and the
      // last one ends before row 3.
      for (LineSegment* s = a->firstSegment; s && k < a->lastRow; s = s->next) {
        while (k <= a->lastRow && s->bottom >= m(k)) ++k;
        if (k > a->lastRow) break;
        bool mark;
        if (!s->next) {
          mark = k < a->lastRow;
        } else {
          const LineSegment* t = s->next;
          // Rows that practically touch need a distance of more than L24 between the two lines,
          // while a real gap between the rows is enough by itself.
          mark = t->top >= m(k) && (gap(k) > 1 || std::abs(t->top - s->bottom) > p.L24) &&
                 (!HasOption(kOptExtraRegionTests) || s->height > 1);
        }
        if (mark) {
          marks.push_back(k);
          ++k;
        }
      }
      if (marks.empty()) continue;
      int from = a->firstRow;
      bool made = false;
      for (int mk : marks) {
        if (!a->firstSegment) break;
        AreaRecord* part = nullptr;
        // Takes lines from the front until one reaches below the cut line. If none qualifies, no
        // part is made and the next part still starts from the same row.
        while (a->firstSegment && a->firstSegment->bottom <= m(mk)) {
          LineSegment* s = a->firstSegment;
          if (!part) part = NewContentArea(cell, 0);
          RemoveSegmentFromArea(s, a);
          AppendSegment(part, s);
        }
        if (!part) continue;
        part->direction = a->direction;
        UpdateAreaBoxFromSegments(part);
        part->firstRow = S16(from), part->lastRow = S16(mk);
        part->firstColumn = a->firstColumn, part->lastColumn = a->lastColumn;
        ColumnSpanOfBox(part, nullptr, a->firstColumn, a->lastColumn, table);
        RowSpanOfBox(part, nullptr, from, mk, table);
        InsertBefore(table, a, part);
        if (cell->firstChild == a) cell->firstChild = part;
        a->firstRow = S16(mk + 1);
        from = mk + 1;
        made = true;
      }
      if (!made) continue;
      if (!a->firstSegment || AllComponentsTiny(a)) {
        LeaveChain(table, cell, a);
      } else {
        UpdateAreaBoxFromSegments(a);
        RowSpanOfBox(a, nullptr, a->firstRow, a->lastRow, table);
        ColumnSpanOfBox(a, nullptr, a->firstColumn, a->lastColumn, table);
      }
    }
  }
}

// The order matters. Contents are split while the intervals still match the counts, and spans are
// shrunk before unused boundaries are looked for. New rows call for a second shrinking. From
// FillEmptyGridSlots on the number of rows and columns is fixed, which BuildRuleMaps and the steps
// reading V and H rely on. Fillers must exist before borders are set and boxes clipped.
void RefineTableCells(TableGrid& g) {
  SplitContentAcrossColumns(g);
  SplitContentAcrossRows(g);
  ShrinkAllSpans(g);
  RemoveUnusedColumnBoundaries(g);
  RemoveUnusedRowBoundaries(g);
  MergeThinRows(g);
  MergeThinColumns(g);
  SplitRowsAtLineGaps(g);
  ShrinkAllSpans(g);
  g.table->cells = FillEmptyGridSlots(g);
  BuildRuleMaps(g);
  SplitSpanningCells(g);
  FillEmptyCellPositions(g);
  SetLineBorders(g);
  ClipCellContents(g);
  MergeNestedCells(g);
}

}  // namespace orientocr::layout
