/*
 * Cuts the white regions inside a box along a column or row that is almost wholly non-white, and
 * puts the newly traced pieces in the region's place. Small regions are flagged first, then each
 * region is cut, its pieces once more, and finally the flags are cleared and the regions
 * renumbered. The working image carries the state between steps: a cut is drawn into it as pixels
 * of value 1, and tracing then finds the pieces on either side.
 */
#include "projection_cut.h"

#include <algorithm>
#include <vector>

#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

// Working flag, held only while a box is being cut; CutBoxContents clears it at the end.
constexpr uint8_t kRegionSmall = 0x01;
// Larger than any accepted deviation, so a direction without a cut loses the comparison with one
// that has a cut.
constexpr int kNoCut = 19999;

uint8_t Raw(uint8_t** image, int x, int y) { return PixelAt(image, x, y); }

void SetRaw(uint8_t** image, int x, int y, uint8_t v) {
  const WorkingImage& w = CurrentRun.image;
  if (x >= 0 && y >= 0 && x < w.width && y < w.height) image[y][x] = v;
}

// Needs normalised rows with the run count in slot 0; runs with a negative start are skipped.
template <class F>
void ForEachRunPixel(InnerRegion* r, F f) {
  for (int row = 0; row < r->height; ++row)
    for (int j = 1; j <= r->runStarts[row][0]; ++j)
      if (r->runStarts[row][j] >= 0)
        for (int x = r->runStarts[row][j]; x <= r->runEnds[row][j]; ++x) f(x, r->top + row);
}

// Traces the white pieces of a region cut at a row or a column; answers the new regions in trace order.
std::vector<InnerRegion*> SplitRegion(ComponentNode* box, InnerRegion* R, uint8_t** image, RowEdgeLists edges,
                                      bool atColumn, int line) {
  // Keeping the low three bits turns a value such as 8 back into traceable 0, while the cut
  // pixels, already set to 1, stay closed.
  ForEachRunPixel(R, [&](int x, int y) { SetRaw(image, x, y, static_cast<uint8_t>(Raw(image, x, y) & 7)); });
  InnerRegion* tailBefore = box->memberTail;
  auto trace = [&](int x, int y) {
    if (Raw(image, x, y) == 0) TraceInnerRegion(image, x, y, box, nullptr, edges);
  };
  for (int row = 0; row < R->height; ++row) {
    const int y = R->top + row;
    for (int j = 1; j <= R->runStarts[row][0]; ++j) {
      const int s = R->runStarts[row][j], e = R->runEnds[row][j];
      if (s < 0) continue;
      if (atColumn) {
        if (s < line) trace(s, y);
        // The right piece is traced once: its run end is marked after its walk.
        if (e > line && Raw(image, e, y) == 0) trace(std::max(line + 1, s), y);
      } else if (y != line) {
        trace(s, y);
      }
    }
  }
  std::vector<InnerRegion*> made;
  for (InnerRegion* r = tailBefore ? tailBefore->next : box->memberHead; r; r = r->next)
    if (r != R) made.push_back(r);
  // The new regions take R's place in the member list.
  for (InnerRegion* r : made) UnlinkRegion(box, r);
  // R is the anchor for the insertion and so is unlinked last: P, R, Q with two pieces becomes P,
  // first, second, Q.
  InnerRegion* after = R;
  for (InnerRegion* r : made) {
    r->prev = after;
    r->next = after->next;
    if (after->next) {
      after->next->prev = r;
    } else {
      box->memberTail = r;
    }
    after->next = r;
    after = r;
  }
  UnlinkRegion(box, R);
  return made;
}

}  // namespace

// Both bounds are exclusive and the first of equal peaks wins: 0, 3, 5, 5, 0 over 0 to 4 gives 5
// at position 2. A range without positive counts gives 0 and position -1.
int ProfilePeak(const int* profile, int from, int to, int* position) {
  int best = 0;
  *position = -1;
  for (int i = from + 1; i < to; ++i) {
    if (profile[i] > best) {
      best = profile[i];
      *position = i;
    }
  }
  return best;
}

// Answers 2 when the left and right edges agree, 1 when the top and bottom edges agree, 3 for
// neither. Boxes that agree in both give 2.
int CompareAlignment(const InnerRegion* a, const InnerRegion* b) {
  const int L24 = Params().L24;
  if (std::abs(a->left - b->left) < L24 && std::abs(a->right - b->right) < L24) return 2;
  if (std::abs(a->top - b->top) < L24 && std::abs(a->bottom - b->bottom) < L24) return 1;
  return 3;
}

// Relies on the small flags being set beforehand, so that small regions do not count as
// neighbours.
int RegionHasMisalignedNeighbour(const ComponentNode* box, const InnerRegion* R) {
  for (const InnerRegion* o = box->memberHead; o; o = o->next) {
    if (o == R || (o->flags & kRegionSmall)) continue;
    const bool meet = o->left <= R->right && R->left <= o->right && o->top <= R->bottom && R->top <= o->bottom;
    if (meet && CompareAlignment(o, R) == 3) return 1;
  }
  return 0;
}

// Measures the span of the member regions, not the box's own edges. An empty list leaves both
// extents 0 and answers 0.
int BoxInnerExtent(const ComponentNode* box, int* Uw, int* Uh) {
  const LayoutParams& p = Params();
  int l = INT16_MAX, r = INT16_MIN, t = INT16_MAX, b = INT16_MIN;
  for (const InnerRegion* m = box->memberHead; m; m = m->next) {
    l = std::min<int>(l, m->left);
    r = std::max<int>(r, m->right);
    t = std::min<int>(t, m->top);
    b = std::max<int>(b, m->bottom);
  }
  *Uw = l <= r ? r - l + 1 : 0;
  *Uh = t <= b ? b - t + 1 : 0;
  if (*Uw < 2 * p.L6 || *Uh < 2 * p.L6 || (*Uw < p.L1 && *Uh < p.L1)) return 0;
  return 1;
}

// Answers 1 only for a region worth cutting. If L6 were 20, 35 by 15 is flagged, 60 by 8 is
// refused without a flag, and 60 by 15 passes.
int MarkSmallRegion(InnerRegion* r) {
  const int L6 = Params().L6;
  const int w = r->width, h = r->height;
  if ((w < 2 * L6 && h < L6) || (w < L6 && h < 2 * L6)) {
    r->flags |= kRegionSmall;
    return 0;
  }
  return (h >= L6 / 2 && w >= L6 / 2) ? 1 : 0;
}

// Answers the number of cuts made, those in the pieces included. Depth starts at 1 and stops after
// 2.
int CutRegion(ComponentNode* box, int Uw, int Uh, InnerRegion* R, uint8_t** image, RowEdgeLists edges, int depth) {
  const LayoutParams& p = Params();
  if (depth > 2 || (R->flags & kRegionSmall) || !MarkSmallRegion(R)) return 0;
  int gc, gr, l, f, m;
  // A misaligned neighbour makes a cut likelier: the size test falls away, and a region over 80%
  // of the extent may leave 15% open instead of 10%. With Uh 200, height 170 allows 25 open rows,
  // height 150 allows 15.
  if (RegionHasMisalignedNeighbour(box, R)) {
    gc = gr = p.L12;
    l = R->height * (R->height * 10 > 8 * Uh ? 15 : 10) / 100;
    f = R->width * (R->width * 10 > 8 * Uw ? 15 : 10) / 100;
    m = 0;
  } else {
    if (R->width <= Uw / 2 || R->height <= Uh / 2) return 0;
    gc = gr = HasOption(kOptAlternativeBranches) ? p.L12 : p.L6;
    f = R->width * 10 / 100;
    l = R->height / 10;
    m = depth == 1 ? 4 : 6;
  }
  NormalizeRuns(R);
  int o = kNoCut, r = kNoCut, x0 = -1, y0 = -1;
  const bool wideOrTall = R->width * 10 > Uw * m || R->height * 10 > Uh * m;
  if (wideOrTall) {
    // Counts, for each column, the rows where it or its left neighbour is non-white, so a line
    // that shifts by one pixel still adds up.
    std::vector<int> col(static_cast<size_t>(R->right + 2), 0);
    for (int x = R->left + 1; x < R->right; ++x)
      for (int y = R->top; y <= R->bottom; ++y)
        if (Raw(image, x - 1, y) != 0 || Raw(image, x, y) != 0) ++col[static_cast<size_t>(x)];
    const int c = ProfilePeak(col.data(), R->left + gc, R->right - gc, &x0);
    // The rows left open: height 200 with 185 rows hit gives 15, accepted if l is 20.
    o = R->height - c;
    if (x0 < 0 || o > l) o = kNoCut;
    std::vector<int> rowCount(static_cast<size_t>(R->bottom + 2), 0);
    for (int y = R->top + 1; y < R->bottom; ++y)
      for (int x = R->left; x <= R->right; ++x)
        if (Raw(image, x, y - 1) != 0 || Raw(image, x, y) != 0 || Raw(image, x, y + 1) != 0)
          ++rowCount[static_cast<size_t>(y)];
    const int cr = ProfilePeak(rowCount.data(), R->top + gr, R->bottom - gr, &y0);
    r = R->width - cr;
    if (y0 < 0 || r > f) r = kNoCut;
  }
  if (o == kNoCut && r == kNoCut) return 0;
  InnerRegion* formerNext = R->next;
  std::vector<InnerRegion*> made;
  // The direction with fewer open pixels wins; a tie goes to the column.
  if (r < o) {
    ForEachRunPixel(R, [&](int x, int y) {
      if (y == y0) SetRaw(image, x, y, 1);
    });
    made = SplitRegion(box, R, image, edges, false, y0);
  } else {
    ForEachRunPixel(R, [&](int x, int y) {
      if (x == x0) SetRaw(image, x, y, 1);
    });
    made = SplitRegion(box, R, image, edges, true, x0);
  }
  if (made.empty()) return 0;
  int cuts = 1;
  for (InnerRegion* n : made) {
    if (n == formerNext) break;
    // Pieces are still measured against the extent of the whole box.
    cuts += CutRegion(box, Uw, Uh, n, image, edges, depth + 1);
  }
  return cuts;
}

void CutBoxContents(ComponentNode* box, uint8_t** image, RowEdgeLists edges, LongRunTable* table) {
  (void)table;
  int Uw = 0, Uh = 0;
  if (!BoxInnerExtent(box, &Uw, &Uh)) return;
  for (InnerRegion* r = box->memberHead; r; r = r->next) MarkSmallRegion(r);
  int cuts = 0;
  for (InnerRegion* r = box->memberHead; r;) {
    // Saved first because a cut unlinks r. The pieces go in before next and were handled by the
    // recursion, so this walk does not visit them.
    InnerRegion* next = r->next;
    if (CutRegion(box, Uw, Uh, r, image, edges, 1) > 0) ++cuts;
    r = next;
  }
  for (InnerRegion* r = box->memberHead; r; r = r->next) r->flags &= static_cast<uint8_t>(~kRegionSmall);
  // Numbers run from 1 in list order; without a cut the existing numbers and cell count stay.
  if (cuts > 0) {
    int no = 0;
    for (InnerRegion* r = box->memberHead; r; r = r->next) r->regionNo = static_cast<int16_t>(++no);
    box->cellCount = static_cast<int16_t>(no);
  }
}

}  // namespace orientocr::layout
