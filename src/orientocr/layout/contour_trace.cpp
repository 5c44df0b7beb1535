/*
 * Walks the borders of ink components and of the white regions inside them, and turns each border
 * into tables of run starts and ends per row. Both tracers overwrite image pixels with marks,
 * collect edge points in shared row lists that are cleared again after each trace, and enter wide
 * runs in a shared table so that later scans can jump over them. An element is traced first;
 * ComputeInkStatistics then scans its runs and traces the untouched white it meets into the
 * element's region list. LabelInnerRegions goes through that list afterwards, traces untouched ink
 * as child nodes and unlinks regions not worth keeping. The order matters because a pixel starts a
 * trace only while it still has its plain ink or white value.
 */
#include "contour_trace.h"

#include <algorithm>
#include <cstring>

#include "geometry.h"
#include "layout_types.h"

namespace orientocr::layout {

namespace {

// The bounds come from the global CurrentRun, so it must describe the image being passed around
// before anything here is called.
int ImageW() { return CurrentRun.image.width; }
int ImageH() { return CurrentRun.image.height; }

bool Inside(int x, int y) { return x >= 0 && y >= 0 && x < ImageW() && y < ImageH(); }

// Value of a pixel; outside the image every pixel reads as white.
uint8_t Pix(uint8_t** im, int x, int y) { return Inside(x, y) ? im[y][x] : 0; }
// Bit 0 marks ink whether or not the pixel has been traced. Code that wants only untouched ink
// compares the whole value with 1 instead.
bool InkBit(uint8_t** im, int x, int y) { return Pix(im, x, y) & 1; }

void SetPix(uint8_t** im, int x, int y, uint8_t v) {
  if (Inside(x, y)) im[y][x] = v;
}

// A tracer never runs longer than this many steps; a correct walk ends long before.
int64_t StepBound() { return int64_t{8} * (ImageW() + 2) * (ImageH() + 2) + 64; }

// Serves nodes and inner regions alike. Right and bottom are inclusive, which is why widths and
// heights are computed with + 1.
template <class Box>
void Widen(Box* b, int x, int y) {
  if (y > b->bottom) b->bottom = static_cast<int16_t>(y);
  if (y < b->top) b->top = static_cast<int16_t>(y);
  if (x > b->right) b->right = static_cast<int16_t>(x);
  if (x < b->left) b->left = static_cast<int16_t>(x);
}

// Last entry of a candidate list.
int LastCandidate(int d) {
  // A list ends at its first zero or after seven entries, so the last entry before that is the
  // answer.
  const int* c = kCandidates[d];
  int last = c[0];
  for (int i = 0; i < 7 && c[i]; ++i) last = c[i];
  return last;
}

// Pixel that blocks a diagonal move of the white walk (dx, dy of it), or none.
bool DiagonalBlocked(uint8_t** im, int x, int y, int dir) {
  // Refusing the diagonal when this neighbour is ink keeps white from slipping between two ink
  // pixels that touch only at a corner. The ink walk has no such test, so ink does connect across
  // corners.
  switch (dir) {
    case 3: return InkBit(im, x, y + 1);
    case 5: return InkBit(im, x + 1, y);
    case 1: return InkBit(im, x - 1, y);
    case 7: return InkBit(im, x, y - 1);
    default: return false;
  }
}

// A white pixel the walk may enter: inside the image and without the ink bit.
bool WhiteEnterable(uint8_t** im, int x, int y) { return Inside(x, y) && !(im[y][x] & 1); }

// An empty member list is one without a head: memberTail may still name the
// region of a frame that holds the element, which must not be linked to.
void AppendRegion(ComponentNode* element, InnerRegion* region) {
  region->next = nullptr;
  if (element->memberHead) {
    region->prev = element->memberTail;
    element->memberTail->next = region;
  } else {
    region->prev = nullptr;
    element->memberHead = region;
  }
  element->memberTail = region;
}

int16_t Saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Mean run length in tenths, from a histogram indexed by length. Three runs of 2 and one of 5 give
// 11 * 10 / 4 = 27, meaning 2.7. An empty histogram gives 0.
int16_t Centroid(const int32_t* hist, int n) {
  int64_t sum = 0, moment = 0;
  for (int i = 1; i <= n; ++i) {
    sum += hist[i];
    moment += int64_t{i} * hist[i];
  }
  return sum == 0 ? int16_t{0} : Saturate16(moment * 10 / sum);
}

}  // namespace

// Both ends are inclusive and are clipped to the image. The cells belong to the temporary area, so
// the tracers clear their rows before LayoutEndTemp; otherwise the next trace would append to
// cells of an earlier one.
void ClearEdgeRows(RowEdgeLists edges, int from, int to) {
  for (int r = std::max(from, 0); r <= to && r < ImageH(); ++r) edges[r] = RowEdgeEntry{};
}

// Zeroed memory is the empty state of every row: null heads and tails, counts of 0.
RowEdgeLists AllocRowEdgeLists(int rows) {
  return static_cast<RowEdgeLists>(LayoutAllocBottomZeroed(sizeof(RowEdgeEntry) * static_cast<size_t>(rows)));
}

// The size is recomputed from rows, so pass the same number as at allocation.
void FreeRowEdgeLists(RowEdgeLists lists, int rows) {
  LayoutFreeBottom(lists, sizeof(RowEdgeEntry) * static_cast<size_t>(rows));
}

// Each row holds a count followed by start and end pairs. The number of pairs is width / L2
// rounded to nearest: width 1000 and L2 300 give (33 + 5) / 10 = 3 pairs, so 7 words. L2 is raised
// to at least 1 to avoid dividing by zero.
LongRunTable AllocLongRunTable(int width, int rows) {
  LongRunTable t{};
  const int l2 = std::max<int>(CurrentRun.params.L2, 1);
  const int words = 2 * ((width * 10 / l2 + 5) / 10) + 1;
  t.rows = LayoutAllocShortRows(static_cast<size_t>(rows), static_cast<size_t>(words));
  t.rowCount = static_cast<int16_t>(rows);
  t.wordsPerRow = static_cast<int16_t>(words);
  for (int r = 0; r < rows; ++r) t.rows[r][0] = 0;
  return t;
}

void FreeLongRunTable(const LongRunTable& table) {
  LayoutFreeShortRows(table.rows, static_cast<size_t>(table.rowCount), static_cast<size_t>(table.wordsPerRow));
}

// Only untouched ink (exactly 1) counts, and only to the right and in the row below. That is
// enough for a pixel reached first in raster order, since untouched ink above or to the left would
// have been met earlier.
int IsIsolatedPixel(uint8_t** im, int x, int y) {
  return (Pix(im, x + 1, y) == 1 || Pix(im, x - 1, y + 1) == 1 || Pix(im, x, y + 1) == 1 ||
          Pix(im, x + 1, y + 1) == 1)
             ? 0
             : 1;
}

// The walk is back at its start pixel, which is the component's first pixel
// in raster order: only the directions 3 to 6 can hold its ink, and the walk
// left through the first of them. It arrived from one of them; those after
// the last candidate of d (numbered up to 6, no wrap-around) are exactly the
// ones between the arrival and the end of that sweep, which the walk has not
// visited. An untraced pixel there means the contour goes on through the
// start pixel; otherwise every contour pixel around it has been reached.
int StartPixelHasMoreInk(uint8_t** im, int x, int y, int d) {
  for (int dir = LastCandidate(d) + 1; dir <= 6; ++dir) {
    if (Pix(im, x + kDirDx[dir], y + kDirDy[dir]) == 1) return 1;
  }
  return 0;
}

// Adds x to the row's end list for bit 0x10 and to its start list for bit 0x20; a code with both
// bits feeds both. Cells come from the temporary area, so call it between LayoutBeginTemp and
// LayoutEndTemp.
void PushEdgePoint(int x, int row, int code, RowEdgeLists edges) {
  if (row < 0 || row >= ImageH()) return;
  RowEdgeEntry& e = edges[row];
  auto push = [x](TempCell*& head, TempCell*& tail, int16_t& count) {
    TempCell* c = LayoutAllocTempCell();
    c->value = static_cast<int16_t>(x);
    if (tail) {
      tail->link = c;
    } else {
      head = c;
    }
    tail = c;
    // The count stops at the 16-bit limit while the list may go on; the table builder reads no
    // further than the count.
    if (count < INT16_MAX) ++count;
  };
  if (code & 0x10) push(e.endHead, e.endTail, e.endCount);
  if (code & 0x20) push(e.startHead, e.startTail, e.startCount);
}

// Copies the lists into arrays with the count in slot 0 and values from slot 1. Values stay in the
// order the walk met them, so starts 4, 20 may stand beside ends 31, 15; starts[r][j] and
// ends[r][j] are a pair only after NormalizeRuns. Must run before the temporary cells are
// released.
void BuildRunTablesFromEdges(int16_t*** starts, int16_t*** ends, int rows, RowEdgeEntry* firstRow) {
  int16_t** s = LayoutAllocTopArray<int16_t*>(static_cast<size_t>(rows), false);
  int16_t** e = LayoutAllocTopArray<int16_t*>(static_cast<size_t>(rows), false);
  for (int r = 0; r < rows; ++r) {
    const RowEdgeEntry& row = firstRow[r];
    s[r] = LayoutAllocTopArray<int16_t>(static_cast<size_t>(row.startCount) + 1, false);
    e[r] = LayoutAllocTopArray<int16_t>(static_cast<size_t>(row.endCount) + 1, false);
    int i = 0;
    for (TempCell* c = row.startHead; c && i < row.startCount; c = c->link) s[r][++i] = c->value;
    s[r][0] = static_cast<int16_t>(i);
    i = 0;
    for (TempCell* c = row.endHead; c && i < row.endCount; c = c->link) e[r][++i] = c->value;
    e[r][0] = static_cast<int16_t>(i);
  }
  *starts = s;
  *ends = e;
}

// Finds a run by its exact start column. The answer -1 covers a missing table, a row out of range
// and an unregistered run; callers test for end > x, so all three take their fallback path.
int16_t LookupLongRunEnd(int x, int row, const LongRunTable* table) {
  if (!table || !table->rows || row < 0 || row >= table->rowCount) return -1;
  const int16_t* w = table->rows[row];
  for (int i = 0; i < w[0]; ++i) {
    if (w[1 + 2 * i] == x) return w[2 + 2 * i];
  }
  return -1;
}

// With 7 words per row the third pair still fits (2 * 2 + 3 = 7) and a fourth is refused (2 * 3 +
// 3 = 9).
bool AddLongRun(int start, int end, int row, LongRunTable* table) {
  if (!table || !table->rows || row < 0 || row >= table->rowCount) return false;
  int16_t* w = table->rows[row];
  if (2 * w[0] + 3 > table->wordsPerRow) return false;  // row full: the run is simply not registered
  w[1 + 2 * w[0]] = static_cast<int16_t>(start);
  w[2 + 2 * w[0]] = static_cast<int16_t>(end);
  ++w[0];
  return true;
}

// Only the counts are cleared. Long-run marks stay in the image, so scans must cope with a mark
// that has no entry in the table.
void ResetLongRuns(LongRunTable* table, int firstRow, int lastRow) {
  if (!table || !table->rows) return;
  for (int r = std::max(firstRow, 0); r <= lastRow && r < table->rowCount; ++r) table->rows[r][0] = 0;
}

// Expects normalised runs, since start and end are read as a pair. Lengths are inclusive: with L2
// 300, a run from 10 to 309 just qualifies.
void RegisterLongInkRuns(ComponentNode* node, LongRunTable* table, uint8_t** im) {
  if (!node->runStarts) return;
  CheckRunRows(node, node->height);
  for (int r = 0; r < node->height; ++r) {
    const int row = node->top + r;
    for (int j = 1; j <= node->runStarts[r][0]; ++j) {
      const int s = node->runStarts[r][j], e = node->runEnds[r][j];
      if (s < 0 || e - s + 1 < CurrentRun.params.L2) continue;
      // The start pixel is marked only if the table took the run; in a full row it keeps its
      // ordinary mark and scans walk the run pixel by pixel.
      if (AddLongRun(s, e, row, table)) SetPix(im, s, row, kPixInkLongRun);
    }
  }
}

// White counterpart of RegisterLongInkRuns. Both kinds share the same rows of the table, and so
// the same limited number of pairs.
void RegisterLongWhiteRuns(InnerRegion* region, LongRunTable* table, uint8_t** im) {
  if (!region->runStarts) return;
  for (int r = 0; r < region->height; ++r) {
    const int row = region->top + r;
    for (int j = 1; j <= region->runStarts[r][0]; ++j) {
      const int s = region->runStarts[r][j], e = region->runEnds[r][j];
      if (s < 0 || e - s + 1 < CurrentRun.params.L2) continue;
      if (AddLongRun(s, e, row, table)) SetPix(im, s, row, kPixWhiteLongRun);
    }
  }
}

// Follows the outer border from the component's first pixel in raster order. At each pixel the
// candidate list for the arrival direction gives the next move, and the position in that list
// gives the code saying whether the pixel starts or ends a run, or both. Rows in edges must be
// empty on entry.
void TraceComponentContour(uint8_t** im, int x, int y, ComponentNode* node, LongRunTable* table,
                           RowEdgeLists edges) {
  node->startX = static_cast<int16_t>(x);
  node->startY = static_cast<int16_t>(y);
  node->left = node->right = static_cast<int16_t>(x);
  node->top = node->bottom = static_cast<int16_t>(y);
  LayoutBeginTemp();

  const int startCode = InkBit(im, x + 1, y) ? kCodeStart : kCodeBoth;
  PushEdgePoint(x, y, startCode, edges);
  SetPix(im, x, y, startCode == kCodeStart ? kPixInkRunStart : kPixInkBoth);

  int d = 0;
  // Directions 3 to 6 come first because StartPixelHasMoreInk relies on the walk having left
  // through the first of them that holds ink.
  for (int dir : {3, 4, 5, 6, 7, 8}) {
    if (InkBit(im, x + kDirDx[dir], y + kDirDy[dir])) {
      d = dir;
      break;
    }
  }
  int cx = x, cy = y;
  if (d != 0) {
    cx += kDirDx[d];
    cy += kDirDy[d];
    Widen(node, cx, cy);
    if (Pix(im, cx, cy) == 1) ++node->inkCount;
    const int64_t bound = StepBound();
    for (int64_t step = 0; step < bound; ++step) {
      // Being back at the start is not enough: a component may touch itself there, with another
      // branch still to be walked.
      if (cx == x && cy == y && !StartPixelHasMoreInk(im, x, y, d)) break;
      int next = 0, idx = 0;
      for (int i = 0; i < 7 && kCandidates[d][i]; ++i) {
        const int dir = kCandidates[d][i];
        if (InkBit(im, cx + kDirDx[dir], cy + kDirDy[dir])) {
          next = dir;
          idx = i;
          break;
        }
      }
      if (next == 0) break;  // cannot happen on a connected contour: the way back is always a candidate
      const int code = kMoveCodes[d][idx];
      const uint8_t v = Pix(im, cx, cy);
      if (code != 0) PushEdgePoint(cx, cy, code, edges);
      if (code == kCodeEnd) {
        SetPix(im, cx, cy, kPixInkRunEnd);
      } else if (code == kCodeStart) {
        // An end mark is not replaced by a start mark. LabelRegionComponents skips ink by running
        // until it meets an end mark, and would run on past this pixel without it.
        if (v != kPixInkRunEnd) SetPix(im, cx, cy, kPixInkRunStart);
      } else if (code == kCodeBoth) {
        SetPix(im, cx, cy, kPixInkBoth);
      } else if (v == 1) {
        SetPix(im, cx, cy, kPixInkBoth);
      }
      cx += kDirDx[next];
      cy += kDirDy[next];
      d = next;
      Widen(node, cx, cy);
      // A pixel still at 1 is visited for the first time. Every pixel gets a mark when the walk
      // leaves it, so a second pass over a thin stroke does not count it again.
      if (Pix(im, cx, cy) == 1) ++node->inkCount;
    }
  } else {
    // A lone pixel: its own run.
    PushEdgePoint(x, y, kCodeEnd, edges);
    SetPix(im, x, y, kPixInkBoth);
  }
  // Counts the start pixel, which was marked before the walk and so never read as 1 in the loop.
  // The count covers border pixels, not the ink inside.
  ++node->inkCount;

  node->width = static_cast<int16_t>(node->right - node->left + 1);
  node->height = static_cast<int16_t>(node->bottom - node->top + 1);
  BuildRunTablesFromEdges(&node->runStarts, &node->runEnds, node->height, edges + node->top);
  SetRunRows(node, node->height);
  ClearEdgeRows(edges, node->top, node->bottom);
  LayoutEndTemp();

  // Only a component at least L2 wide can contain a run of that length, so narrower ones are not
  // normalised here.
  if (node->width >= CurrentRun.params.L2) {
    NormalizeRuns(node);
    RegisterLongInkRuns(node, table, im);
  }
}

// White counterpart of StartPixelHasMoreInk: looks for untouched white (exactly 0) in the
// directions after the last candidate of d. Straight neighbours count at once, diagonal ones only
// if ink does not block them.
int HasOpenWhiteNeighbour(uint8_t** im, int x, int y, int d) {
  for (int dir = LastCandidate(d) + 1; dir <= 6; ++dir) {
    const int nx = x + kDirDx[dir], ny = y + kDirDy[dir];
    if (!Inside(nx, ny) || im[ny][nx] != 0) continue;
    if (dir == 4 || dir == 6) return 1;
    if (!DiagonalBlocked(im, x, y, dir)) return 1;
  }
  return 0;
}

// Takes the first enterable candidate, moves x and y there and returns its direction; code
// describes the pixel being left. If nothing can be entered, x and y stay put, which is how the
// caller notices.
int StepInnerContour(uint8_t** im, int d, int* x, int* y, int* code) {
  for (int i = 0; i < 7 && kCandidates[d][i]; ++i) {
    const int dir = kCandidates[d][i];
    const int nx = *x + kDirDx[dir], ny = *y + kDirDy[dir];
    if (!WhiteEnterable(im, nx, ny) || DiagonalBlocked(im, *x, *y, dir)) continue;
    *code = kMoveCodes[d][i];
    *x = nx;
    *y = ny;
    return dir;
  }
  *code = 0;
  return d;
}

// Traces one white region and appends it to the element if it is large enough. Returns 1 only if
// it was appended, so the caller may then take memberTail to be the new region.
int TraceInnerRegion(uint8_t** im, int x, int y, ComponentNode* element, LongRunTable* table,
                     RowEdgeLists edges) {
  // A single enclosed white pixel needs no walk. The mark keeps later scans from starting on it
  // again.
  if (!HasOpenWhiteNeighbour(im, x, y, 6)) {
    SetPix(im, x, y, kPixWhiteBoth);
    return 0;
  }
  auto* region = LayoutAllocTopArray<InnerRegion>(1);
  region->startX = static_cast<int16_t>(x);
  region->startY = static_cast<int16_t>(y);
  region->left = region->right = static_cast<int16_t>(x);
  region->top = region->bottom = static_cast<int16_t>(y);
  LayoutBeginTemp();
  const int startCode = InkBit(im, x + 1, y) ? kCodeBoth : kCodeStart;
  PushEdgePoint(x, y, startCode, edges);
  SetPix(im, x, y, static_cast<uint8_t>(startCode));

  int d = 4, cx = x, cy = y;
  const int64_t bound = StepBound();
  for (int64_t step = 0; step < bound; ++step) {
    int px = cx, py = cy, code = 0;
    const int nd = StepInnerContour(im, d, &cx, &cy, &code);
    const uint8_t v = Pix(im, px, py);
    if (code != 0) PushEdgePoint(px, py, code, edges);
    if (code == kCodeEnd) {
      SetPix(im, px, py, kPixWhiteRunEnd);
    } else if (code == kCodeStart) {
      if (v != kPixWhiteRunEnd) SetPix(im, px, py, kPixWhiteRunStart);
    } else if (code == kCodeBoth) {
      SetPix(im, px, py, kPixWhiteBoth);
    } else if (v == 0) {
      SetPix(im, px, py, kPixWhiteBoth);
    }
    if (cx == px && cy == py) break;  // nowhere to go
    d = nd;
    Widen(region, cx, cy);
    // Tested after the move, unlike in the ink tracer, because this walk begins on its start pixel
    // and would otherwise stop at once.
    if (cx == x && cy == y && !HasOpenWhiteNeighbour(im, x, y, d)) break;
  }

  region->width = static_cast<int16_t>(region->right - region->left + 1);
  region->height = static_cast<int16_t>(region->bottom - region->top + 1);
  // Both sides must exceed L24: with L24 3, a 4 by 4 region stays and a 3 by 20 one goes. Marks of
  // a dropped region remain in the image, so it is not traced a second time.
  const bool keep = region->height > CurrentRun.params.L24 && region->width > CurrentRun.params.L24;
  if (keep) {
    BuildRunTablesFromEdges(&region->runStarts, &region->runEnds, region->height, edges + region->top);
    AppendRegion(element, region);
    region->left2 = region->left;
    region->right2 = region->right;
    region->top2 = region->top;
    region->bottom2 = region->bottom;
    // Runs must be paired before they can be registered. The table is optional here; without it
    // the ordinary start marks remain.
    if (region->width >= CurrentRun.params.L2) {
      NormalizeRuns(region);
      if (table) RegisterLongWhiteRuns(region, table, im);
    }
  }
  ClearEdgeRows(edges, region->top, region->bottom);
  LayoutEndTemp();
  // A dropped region has had no run tables built, so its record can be handed back to the top
  // stack once the temporary area is closed.
  if (!keep) LayoutFreeTopArray(region, 1);
  return keep ? 1 : 0;
}

// Scans every run of the element, measuring stretches of ink (t) and of white (m) and tracing
// inner regions on the way. In a box 9 wide and 2 high, a row of 3 ink, 4 white, 2 ink and a row
// of 3 ink give 8 ink and 4 white: inkPercent is 8 of 12, or 66, and fillPercent 8 of 18, or 44.
// Both are held between 1 and 100, so even an element without ink reports 1.
void ComputeInkStatistics(ComponentNode* el, LongRunTable* table, uint8_t** im, int16_t* inkPercent,
                          int16_t* fillPercent, int16_t* longRowPercent, int16_t* meanInkRun10,
                          int16_t* meanGap10, RowEdgeLists edges) {
  NormalizeRuns(el);
  const int w = std::max<int>(el->width, 1);
  // Histograms on the bottom stack: inner regions traced below go to the top stack.
  const size_t histBytes = sizeof(int32_t) * 2 * (static_cast<size_t>(w) + 1);
  auto* inkHist = static_cast<int32_t*>(LayoutAllocBottomZeroed(histBytes));
  int32_t* gapHist = inkHist + w + 1;
  // Frees the rows for white runs registered by the regions traced below. Ink is recognised by its
  // bit alone here, so losing the ink entries does no harm.
  ResetLongRuns(table, el->top, el->bottom);
  const int L6 = CurrentRun.params.L6;
  int64_t inkTotal = 0, whiteTotal = 0;
  int longRows = 0;
  for (int r = 0; el->runStarts && r < el->height; ++r) {
    const int y = el->top + r;
    // Keeps a row with several long ink stretches from being counted more than once, so longRows
    // cannot exceed the height.
    bool rowCounted = false;
    for (int j = 1; j <= el->runStarts[r][0]; ++j) {
      const int s = el->runStarts[r][j], e = el->runEnds[r][j];
      if (s < 0) continue;
      int t = 0, m = 0;
      bool skipping = false;
      for (int x = s; x <= e; ++x) {
        const uint8_t v = Pix(im, x, y);
        if (v & 1) {
          if (m > 0) {
            ++gapHist[std::min(m, w)];
            whiteTotal += m;
            m = 0;
          }
          // A traced white run spans the islands inside it: skipping goes on across their ink.
          ++t;
          continue;
        }
        if (t > 0) {
          ++inkHist[std::min(t, w)];
          inkTotal += t;
          if (t >= L6 && !rowCounted) {
            ++longRows;
            rowCounted = true;
          }
          t = 0;
        }
        ++m;
        if (skipping) {
          if (v == kPixWhiteRunEnd) skipping = false;
          continue;
        }
        if (v == kPixWhiteLongRun) {
          const int end = LookupLongRunEnd(x, y, table);
          if (end > x) {
            // Pixel x is already in m, so only the rest is added: a run from 10 to 59 adds 49 to
            // the 1 and the scan resumes at 60. The jump is cut at e so that it cannot leave the
            // current run.
            const int to = std::min(end, e);
            m += to - x;
            x = to;
          } else {
            skipping = true;  // not registered: the pixel stands for the white run start it replaced
          }
        } else if (v == kPixWhiteRunStart) {
          skipping = true;
        } else if (v == kPixWhite) {
          // Plain white means no trace has passed here yet. A kept region is now the tail of the
          // list and takes the next number, starting from the element's current cellCount.
          if (TraceInnerRegion(im, x, y, el, table, edges)) {
            if (el->cellCount < INT16_MAX) ++el->cellCount;
            el->memberTail->regionNo = el->cellCount;
          }
          // The rest of this white stretch belongs to the region just traced.
          while (x + 1 <= e && !(Pix(im, x + 1, y) & 1)) {
            ++x;
            ++m;
          }
        }
      }
      if (t > 0) {
        ++inkHist[std::min(t, w)];
        inkTotal += t;
        if (t > L6 && !rowCounted) {
          ++longRows;
          rowCounted = true;
        }
      }
      if (m > 0) {
        ++gapHist[std::min(m, w)];
        whiteTotal += m;
      }
    }
  }
  const int h = std::max<int>(el->height, 1);
  const int64_t area = int64_t{w} * h;
  int64_t ink = inkTotal + whiteTotal > 0 ? inkTotal * 100 / (inkTotal + whiteTotal) : 0;
  int64_t fill = inkTotal * 100 / area;
  *longRowPercent = Saturate16(int64_t{longRows} * 100 / h);
  *inkPercent = static_cast<int16_t>(std::clamp<int64_t>(ink, 1, 100));
  *fillPercent = static_cast<int16_t>(std::clamp<int64_t>(fill, 1, 100));
  *meanInkRun10 = Centroid(inkHist, w);
  *meanGap10 = Centroid(gapHist, w);
  el->inkPercent = static_cast<uint8_t>(*inkPercent);
  el->fillPercent = static_cast<uint8_t>(*fillPercent);
  el->meanInkRun10 = *meanInkRun10;
  el->meanGap10 = *meanGap10;
  // Despite its name, this field receives the percentage of rows with a long ink stretch.
  el->avgHeight10 = *longRowPercent;
  LayoutFreeBottom(inkHist, histBytes);
}

// Finds untouched ink inside a white region and makes each piece a child node of el. Returns 1 if
// the region should stay: when it holds a component, or when it is not too small by the final
// test.
int LabelRegionComponents(ComponentNode* el, uint8_t** im, InnerRegion* region, LongRunTable* table,
                          RowEdgeLists edges) {
  NormalizeRuns(region);
  // This also drops entries made for regions handled earlier, hence the fallback below for
  // long-run marks that are no longer in the table.
  ResetLongRuns(table, el->top, el->bottom);
  int found = 0;
  for (int r = 0; region->runStarts && r < region->height; ++r) {
    const int y = region->top + r;
    for (int j = 1; j <= region->runStarts[r][0]; ++j) {
      const int s = region->runStarts[r][j], e = region->runEnds[r][j];
      if (s < 0) continue;
      // The run's first and last pixels are white border pixels of the region, so ink can only lie
      // strictly between them.
      for (int x = s + 1; x < e; ++x) {
        const uint8_t v = Pix(im, x, y);
        if (v == kPixInk) {
          ComponentNode* child = AppendChildNode(el);
          // A lone pixel gets its one-run table by hand, without a walk. One start and one end are
          // already in order, so it can be flagged as normalised.
          if (IsIsolatedPixel(im, x, y)) {
            child->startX = child->left = child->right = static_cast<int16_t>(x);
            child->startY = child->top = child->bottom = static_cast<int16_t>(y);
            child->width = child->height = 1;
            child->inkCount = 1;
            child->fillPercent = 100;
            child->runStarts = LayoutAllocTopArray<int16_t*>(1, false);
            child->runEnds = LayoutAllocTopArray<int16_t*>(1, false);
            child->runRows = 1;
            child->runStarts[0] = LayoutAllocTopArray<int16_t>(2, false);
            child->runEnds[0] = LayoutAllocTopArray<int16_t>(2, false);
            child->runStarts[0][0] = child->runEnds[0][0] = 1;
            child->runStarts[0][1] = child->runEnds[0][1] = static_cast<int16_t>(x);
            child->flags = kNodeRunsNormalised;
            SetPix(im, x, y, kPixInkBoth);
          } else {
            TraceComponentContour(im, x, y, child, table, edges);
          }
          ++found;
          // Records which region holds the child. The child's own region list counts as empty as
          // long as memberHead is null, so AppendRegion later replaces this link without following
          // it.
          child->memberTail = region;
          child->seqNo = Saturate16(found);
          // The number LabelInnerRegions is about to give this region. A region with a component
          // is always kept, so child and region end up with the same number.
          child->cellNo = static_cast<int16_t>(el->cellCount + 1);
          while (x + 1 < e && (Pix(im, x + 1, y) & 1)) ++x;
        } else if (v == kPixInkRunStart) {
          while (x + 1 < e && Pix(im, x + 1, y) != kPixInkRunEnd) ++x;
          ++x;  // onto the 17; the loop steps past it
        } else if (v == kPixInkLongRun) {
          const int end = LookupLongRunEnd(x, y, table);
          if (end > x) {
            x = end;
          } else {
            // Not registered (any more): the pixel stands for the run start it replaced.
            while (x + 1 < e && Pix(im, x + 1, y) != kPixInkRunEnd) ++x;
            ++x;
          }
        }
      }
    }
  }
  if (found > 0) return 1;
  int multi = 0;
  for (int r = 0; region->runStarts && r < region->height; ++r) {
    if (region->runStarts[r][0] > 1) ++multi;
  }
  region->multiRunRows = Saturate16(multi);
  const int L6 = CurrentRun.params.L6;
  // Both sides must be below L6: with L6 20, a 15 by 30 region stays and a 15 by 15 one goes. In a
  // table, a small region also stays if more than L24 / 2 of its rows have several runs.
  bool drop = region->height < L6 && region->width < L6;
  if (el->type == kTypeTable) drop = drop && multi <= CurrentRun.params.L24 / 2;
  return drop ? 0 : 1;
}

// Renumbers the kept regions from 1 without gaps, replacing the numbers given by
// ComputeInkStatistics. The next pointer is saved first because a region may be unlinked during
// its turn.
void LabelInnerRegions(ComponentNode* el, uint8_t** im, LongRunTable* table, RowEdgeLists edges) {
  el->cellCount = 0;
  InnerRegion* next = nullptr;
  for (InnerRegion* region = el->memberHead; region; region = next) {
    next = region->next;
    bool kept = false;
    if (region->subCount <= 0 || !region->subRegions) {
      kept = LabelRegionComponents(el, im, region, table, edges) == 1;
    } else {
      int16_t most = 0;
      for (int i = 0; i < region->subCount; ++i) {
        InnerRegion* sub = region->subRegions[i];
        // Every sub region is labelled even after one has been kept, since the call also creates
        // the child nodes. One kept sub region is enough to keep the whole region.
        if (LabelRegionComponents(el, im, sub, table, edges)) kept = true;
        most = std::max(most, sub->multiRunRows);
      }
      region->multiRunRows = most;
    }
    if (kept) {
      region->regionNo = static_cast<int16_t>(el->cellCount + 1);
      ++el->cellCount;
    } else {
      UnlinkRegion(el, region);
    }
  }
}

// Looks for a chain of wide white runs, each overlapping the one in the row above, over L4 + 1
// consecutive rows. The overlap is tested against the previous row only, so the block may drift
// sideways. With L3 20, a run from 5 to 25 is just wide enough.
int HasWideWhiteBlock(InnerRegion* region) {
  NormalizeRuns(region);
  const int L3 = CurrentRun.params.L3, L4 = CurrentRun.params.L4;
  if (region->height < L4 || !region->runStarts) return 0;
  // Last row from which L4 further rows still fit. A height equal to L4 gives -1, so the loop does
  // not run and the answer is 0.
  const int lastStart = region->height - 1 - L4;
  for (int r = 0; r <= lastStart; ++r) {
    for (int j = 1; j <= region->runStarts[r][0]; ++j) {
      int s = region->runStarts[r][j], e = region->runEnds[r][j];
      if (s < 0 || e - s < L3) continue;
      for (int q = r + 1; q < region->height; ++q) {
        bool next = false;
        for (int k = 1; k <= region->runStarts[q][0]; ++k) {
          const int s2 = region->runStarts[q][k], e2 = region->runEnds[q][k];
          if (s2 < 0 || e2 - s2 < L3 || e2 < s || s2 > e) continue;
          s = s2;
          e = e2;
          next = true;
          break;
        }
        if (!next) break;
        if (q - r >= L4) return 1;
      }
    }
  }
  return 0;
}

// Replaces each region that has sub regions by those sub regions, in order and at the same place
// in the list. Regions without any stay as they are. The replaced region is only bypassed, not
// freed.
void ExpandInnerSubRegions(ComponentNode* el) {
  InnerRegion* next = nullptr;
  for (InnerRegion* region = el->memberHead; region; region = next) {
    next = region->next;
    if (region->subCount <= 0 || !region->subRegions) continue;
    InnerRegion* before = region->prev;
    InnerRegion* after = region->next;
    InnerRegion* prev = before;
    for (int i = 0; i < region->subCount; ++i) {
      InnerRegion* sub = region->subRegions[i];
      sub->prev = prev;
      if (prev) {
        prev->next = sub;
      } else {
        el->memberHead = sub;
      }
      prev = sub;
    }
    prev->next = after;
    if (after) {
      // The next turn reads this back pointer as its own predecessor, so it must already name the
      // last sub region when two split regions follow each other.
      after->prev = prev;
    } else {
      el->memberTail = prev;
    }
  }
}

}  // namespace orientocr::layout
