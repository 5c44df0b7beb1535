/*
 * Recognises an element made of a few straight strokes and flags it. EraseThinStrokeRuns splits
 * the element's runs into thin vertical strokes (FindStrokes) and then flat bars (FindBars), and
 * the number of each selects the one shape test to apply. Both phases share one RunMarks, so the
 * strokes must be collected first: the bars are built from the runs they leave unmarked. Either
 * phase gives up on the whole element when it needs a fifth piece. A box whose element is a
 * sub-node of the block also takes over the block's children through MakeBoxCell.
 */
#include "stroke_figures.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

bool Near(int a, int b) { return std::abs(a - b) <= Params().L24; }

// Run marks of one test, kept beside the run tables: bit 15 of a run start
// already marks erased runs, so the test does not write into the tables.
struct RunMarks {
  std::vector<std::vector<uint8_t>> used;
  explicit RunMarks(const ComponentNode* n) : used(static_cast<size_t>(std::max<int>(n->height, 0))) {
    // Runs are numbered from 1, so each row gets one slot more than it has runs and slot 0 stays
    // unused.
    for (int r = 0; r < n->height; ++r) used[static_cast<size_t>(r)].assign(static_cast<size_t>(RowRunCount(n, r)) + 1, 0);
  }
  bool Used(int r, int j) const { return used[static_cast<size_t>(r)][static_cast<size_t>(j)] != 0; }
  void Mark(int r, int j) { used[static_cast<size_t>(r)][static_cast<size_t>(j)] = 1; }
};

// Erased runs take no part.
bool Live(const ComponentNode* n, int r, int j) { return n->runStarts[r][j] >= 0; }

enum class Found { kNone, kSome, kAbort };

// Phase 1: thin vertical strokes.
Found FindStrokes(const ComponentNode* n, RunMarks& marks, std::vector<StrokePiece>& strokes) {
  const int W2 = 2 * Params().L24, L24 = Params().L24;
  Found found = Found::kNone;
  for (int r = 0; r < n->height; ++r) {
    for (int j = 1; j <= RowRunCount(n, r); ++j) {
      if (marks.Used(r, j) || !Live(n, r, j)) continue;
      const int s = n->runStarts[r][j], e = n->runEnds[r][j];
      // Wider runs stay unmarked and are left for FindBars.
      if (e - s + 1 > W2) continue;
      marks.Mark(r, j);
      int last = r;
      // Follows the stroke downwards row by row. s and e stay those of the first run, so a slanted
      // stroke ends once it drifts more than L24 outside them. With L24 = 3 and a first run
      // 10..12, a continuation must lie within 7..15 and be at most 6 wide.
      for (int rr = r + 1; rr < n->height; ++rr) {
        bool overlaps = false;
        for (int k = 1; k <= RowRunCount(n, rr); ++k)
          if (Live(n, rr, k) && n->runEnds[rr][k] >= s && n->runStarts[rr][k] <= e) overlaps = true;
        if (!overlaps) break;
        int cont = 0;
        for (int k = 1; k <= RowRunCount(n, rr); ++k) {
          if (marks.Used(rr, k) || !Live(n, rr, k)) continue;
          const int ks = n->runStarts[rr][k], ke = n->runEnds[rr][k];
          // Only the first free run that does not end left of the stroke is judged. If it does not
          // fit, the stroke ends here, even if a later run in the row would.
          if (ke < s) continue;
          if (ke - ks + 1 <= W2 && ks >= s - L24 && ke <= e + L24) cont = k;
          break;
        }
        if (!cont) break;
        marks.Mark(rr, cont);
        last = rr;
      }
      // Too short for a stroke: with L24 = 3 it takes at least 8 rows. The runs of a rejected
      // chain stay marked, so they do not come back as a bar.
      if (last - r <= W2) continue;
      found = Found::kSome;
      bool merged = false;
      for (StrokePiece& p : strokes) {
        const bool xTouch = p.left <= e + 1 && p.right >= s - 1;
        const bool yTouch = p.top <= last + 1 && p.bottom >= r - 1;
        const bool xOverlap = p.left <= e && p.right >= s;
        const int combined = (p.bottom - p.top + 1) + (last - r + 1);
        // Pieces that share a column join as soon as their rows touch. Pieces that are merely side
        // by side join only when their heights add up to 60 or more. Only top and bottom are
        // widened; the columns stay those of the first piece.
        if (xTouch && yTouch && (xOverlap || combined > 59)) {
          p.top = static_cast<int16_t>(std::min<int>(p.top, r));
          p.bottom = static_cast<int16_t>(std::max<int>(p.bottom, last));
          merged = true;
          break;
        }
      }
      if (!merged) {
        // No figure tested here has more than four strokes, so a fifth rules out the whole
        // element.
        if (strokes.size() == 4) return Found::kAbort;
        strokes.push_back({static_cast<int16_t>(s), static_cast<int16_t>(e), static_cast<int16_t>(r),
                           static_cast<int16_t>(last)});
      }
    }
  }
  return found;
}

// Phase 2: flat horizontal bars from every run left unmarked.
Found FindBars(const ComponentNode* n, RunMarks& marks, std::vector<StrokePiece>& bars) {
  const int W2 = 2 * Params().L24;
  Found found = Found::kNone;
  for (int r = 0; r < n->height; ++r) {
    for (int j = 1; j <= RowRunCount(n, r); ++j) {
      if (marks.Used(r, j) || !Live(n, r, j)) continue;
      marks.Mark(r, j);
      // Unlike in FindStrokes, the span grows with every run that joins, so a bar that widens
      // downwards is followed to its full width.
      int lo = n->runStarts[r][j], hi = n->runEnds[r][j];
      int last = r;
      for (int rr = r + 1; rr < n->height; ++rr) {
        const int cnt = RowRunCount(n, rr);
        bool overlaps = false;
        for (int k = 1; k <= cnt; ++k)
          if (Live(n, rr, k) && n->runEnds[rr][k] >= lo && n->runStarts[rr][k] <= hi) overlaps = true;
        if (!overlaps) break;
        bool joined = false, ends = false;
        for (int k = 1; k <= cnt; ++k) {
          if (!Live(n, rr, k)) continue;
          if (marks.Used(rr, k)) {
            // A row ends the bar when it offers no free run that overlaps the span. Runs already
            // taken by a stroke are stepped over, so a stroke crossing the row does not by itself
            // stop the bar.
            if (k == cnt && !joined) ends = true;
            continue;
          }
          const int ks = n->runStarts[rr][k], ke = n->runEnds[rr][k];
          if (ke < lo) continue;
          if (ks > hi) {
            if (!joined) ends = true;
            break;
          }
          marks.Mark(rr, k);
          lo = std::min(lo, ks);
          hi = std::max(hi, ke);
          joined = true;
        }
        if (ends || !joined) break;
        last = rr;
      }
      // A single body thicker than 2 * L24 cannot be a flat bar, so the element is no line drawing
      // and the test stops. With L24 = 3, six rows pass and seven abort.
      if (last - r + 1 > W2) return Found::kAbort;
      found = Found::kSome;
      bool merged = false;
      for (StrokePiece& p : bars) {
        // Bars that touch in rows and overlap in columns become one box. The thickness is not
        // checked again after such a merge.
        if (p.top <= last + 1 && p.bottom >= r - 1 && p.left <= hi && p.right >= lo) {
          p.left = static_cast<int16_t>(std::min(p.left, static_cast<int16_t>(lo)));
          p.right = static_cast<int16_t>(std::max(p.right, static_cast<int16_t>(hi)));
          p.top = static_cast<int16_t>(std::min<int>(p.top, r));
          p.bottom = static_cast<int16_t>(std::max<int>(p.bottom, last));
          merged = true;
          break;
        }
      }
      if (!merged) {
        if (bars.size() == 4) return Found::kAbort;
        bars.push_back({static_cast<int16_t>(lo), static_cast<int16_t>(hi), static_cast<int16_t>(r),
                        static_cast<int16_t>(last)});
      }
    }
  }
  return found;
}

}  // namespace

// Tests rows only: the stroke has to begin where the bar ends, or end where the bar begins. The
// columns of the two are not compared.
int IsCornerFigure(const StrokePiece& bar, const StrokePiece& stroke) {
  if (bar.top < stroke.top) return Near(stroke.top, bar.bottom) ? 1 : 0;
  return Near(bar.top, stroke.bottom) ? 1 : 0;
}

// The smaller bottom belongs to the upper bar and the larger top to the lower one, so the two bars
// may come in either order.
int IsIBeamFigure(const StrokePiece& bar0, const StrokePiece& bar1, const StrokePiece& stroke) {
  const int upperBottom = std::min(bar0.bottom, bar1.bottom);
  const int lowerTop = std::max(bar0.top, bar1.top);
  return (Near(stroke.top, upperBottom) && Near(stroke.bottom, lowerTop)) ? 1 : 0;
}

// Accepts two arrangements: strokes side by side with a bar across their upper or lower ends, or
// strokes above each other with the bar in the gap between them.
int IsGateFigure(const StrokePiece& bar, const StrokePiece& s0, const StrokePiece& s1) {
  const int c0 = (s0.left + s0.right) / 2, c1 = (s1.left + s1.right) / 2;
  if (std::abs(c0 - c1) > Params().L24 / 2) {
    // The bar is measured against the facing edges of the strokes. For strokes at columns 0..2 and
    // 20..22 it must run from about 2 to about 20, each within L24.
    const int innerLeft = std::min(s0.right, s1.right), innerRight = std::max(s0.left, s1.left);
    if (!Near(bar.left, innerLeft) || !Near(bar.right, innerRight)) return 0;
    if (bar.top < s0.top && Near(bar.bottom, s0.top)) return 1;
    return (Near(bar.top, s0.bottom) && Near(bar.top, s1.bottom)) ? 1 : 0;
  }
  // For strokes in one column, the bar must start near the bottom of the upper stroke and end near
  // the top of the lower one.
  return (Near(bar.top, std::min(s0.bottom, s1.bottom)) && Near(bar.bottom, std::max(s0.top, s1.top))) ? 1 : 0;
}

// Expects two bars and two strokes, or three of one kind where a side was found in two parts. The
// parts are united in place, so the caller's arrays are changed even if the test then fails.
int IsBoxFigure(StrokePiece* bars, int nBars, StrokePiece* strokes, int nStrokes) {
  if (nBars == 3) {
    if (Near(bars[0].top, bars[1].top)) {
      bars[0].left = std::min(bars[0].left, bars[1].left);
      bars[0].right = std::max(bars[0].right, bars[1].right);
      // The first two bars are now one, so the third moves into the second slot, where the tests
      // below look for it.
      bars[1] = bars[2];
    } else if (Near(bars[1].top, bars[2].top)) {
      bars[1].left = std::min(bars[1].left, bars[2].left);
      bars[1].right = std::max(bars[1].right, bars[2].right);
    } else {
      return 0;
    }
  }
  if (nStrokes == 3) {
    int into = -1;
    if (Near(strokes[0].left, strokes[2].left)) {
      into = 0;
    } else if (Near(strokes[1].left, strokes[2].left)) {
      into = 1;
    } else {
      return 0;
    }
    strokes[into].top = std::min(strokes[into].top, strokes[2].top);
    strokes[into].bottom = std::max(strokes[into].bottom, strokes[2].bottom);
  }
  const StrokePiece& s0 = strokes[0];
  const StrokePiece& s1 = strokes[1];
  if (!Near(s0.top, s1.top) && !Near(s0.bottom, s1.bottom)) return 0;
  if (!Near(bars[0].left, bars[1].left) && !Near(bars[0].right, bars[1].right)) return 0;
  const StrokePiece& upper = bars[0].top <= bars[1].top ? bars[0] : bars[1];
  const StrokePiece& lower = bars[0].top <= bars[1].top ? bars[1] : bars[0];
  // The bars must close the strokes above and below. With L24 = 3, bars at rows 0..2 and 30..32
  // fit strokes at rows 3..29, as both gaps are 1.
  if (!Near(upper.bottom, std::min(s0.top, s1.top))) return 0;
  if (!Near(lower.top, std::max(s0.bottom, s1.bottom))) return 0;
  const int outerLeft = std::min(s0.left, s1.left), outerRight = std::max(s0.right, s1.right);
  for (int b = 0; b < 2; ++b)
    if (!Near(bars[b].left, outerLeft) || !Near(bars[b].right, outerRight)) return 0;
  return 1;
}

int IsSplitHFigure(const StrokePiece& bar, StrokePiece* s) {
  // Reorders the strokes so that s[0] and s[1] form one column and s[2] and s[3] the other. If
  // neither pairing matches, the order found is kept and the tests below decide.
  if (Near(s[0].left, s[2].left) && Near(s[1].left, s[3].left)) {
    std::swap(s[1], s[2]);
  } else if (Near(s[0].left, s[3].left) && Near(s[1].left, s[2].left)) {
    std::swap(s[1], s[3]);
  }
  // A column fits if the bar lies in the gap between its upper and lower stroke.
  auto columnFits = [&](const StrokePiece& a, const StrokePiece& b) {
    const StrokePiece& up = a.top <= b.top ? a : b;
    const StrokePiece& down = a.top <= b.top ? b : a;
    return Near(up.bottom, bar.top) && Near(down.top, bar.bottom);
  };
  if (!columnFits(s[0], s[1]) || !columnFits(s[2], s[3])) return 0;
  const bool firstLeft = std::min(s[0].left, s[1].left) <= std::min(s[2].left, s[3].left);
  const StrokePiece* lc = firstLeft ? &s[0] : &s[2];
  const StrokePiece* rc = firstLeft ? &s[2] : &s[0];
  // The inner edges of the two columns; the bar must reach from one to the other.
  const int facingLeft = std::max(lc[0].right, lc[1].right);
  const int facingRight = std::min(rc[0].left, rc[1].left);
  return (Near(bar.left, facingLeft) && Near(bar.right, facingRight)) ? 1 : 0;
}

// Makes the target a table with a single cell that holds all children of the block. The children
// must still hang on the block when this is called.
void MakeBoxCell(ComponentNode* block, ComponentNode* target) {
  InnerRegion* region = LayoutAllocTopArray<InnerRegion>(1);
  // Starts one pixel inside the frame and then widens to take in children that reach further, so
  // the cell covers all of them.
  region->left = static_cast<int16_t>(target->left + 1);
  region->right = static_cast<int16_t>(target->right - 1);
  region->top = static_cast<int16_t>(target->top + 1);
  region->bottom = static_cast<int16_t>(target->bottom - 1);
  for (ComponentNode* c = block->childHead; c; c = c->next) {
    c->cellNo = 1;
    region->left = std::min(region->left, c->left);
    region->right = std::max(region->right, c->right);
    region->top = std::min(region->top, c->top);
    region->bottom = std::max(region->bottom, c->bottom);
  }
  region->width = static_cast<int16_t>(region->right - region->left + 1);
  region->height = static_cast<int16_t>(region->bottom - region->top + 1);
  region->left2 = region->left;
  region->right2 = region->right;
  region->top2 = region->top;
  region->bottom2 = region->bottom;
  region->regionNo = 1;
  // The cell is a full rectangle, so each row gets one run over its whole width.
  std::vector<RunRow> rows(static_cast<size_t>(std::max<int>(region->height, 0)), RunRow{{region->left, region->right}});
  MakeRunTables(rows, &region->runStarts, &region->runEnds);
  region->flags = kRegionRunsNormalised;

  // The list changes owner as a whole and the links between children stay valid. Both nodes then
  // need new buckets, since the old ones describe the former lists.
  target->childHead = block->childHead;
  target->childTail = block->childTail;
  target->childCount = block->childCount;
  block->childHead = block->childTail = nullptr;
  block->childCount = 0;
  RebuildNodeBuckets(target);
  if (block->buckets) RebuildNodeBuckets(block);
  target->cellCount = 1;
  target->memberHead = target->memberTail = region;
}

// No run is erased. The outcome is the kNodeNoBorderPieces flag on the tested element, plus a cell
// for a box; without a match only the runs have been normalised.
void EraseThinStrokeRuns(ComponentNode* block) {
  ComponentNode* target = block->subHead ? block->subHead : block;
  if (!target->runStarts || target->height <= 0) return;
  NormalizeRuns(target);
  RunMarks marks(target);
  std::vector<StrokePiece> strokes, bars;
  // A pass marks every run it can start from, so a second pass finds nothing and ends the loop.
  for (;;) {
    const Found f = FindStrokes(target, marks, strokes);
    if (f == Found::kAbort) return;
    if (f == Found::kNone) break;
  }
  for (;;) {
    const Found f = FindBars(target, marks, bars);
    if (f == Found::kAbort) return;
    if (f == Found::kNone) break;
  }
  const int V = static_cast<int>(strokes.size()), H = static_cast<int>(bars.size());
  int match = 0;
  bool box = false;
  if (V == 1 && H == 1) {
    match = IsCornerFigure(bars[0], strokes[0]);
  } else if (V == 1 && H == 2) {
    match = IsIBeamFigure(bars[0], bars[1], strokes[0]);
  } else if (V == 2 && H == 1) {
    match = IsGateFigure(bars[0], strokes[0], strokes[1]);
  } else if ((V == 2 && H == 2) || (V == 2 && H == 3) || (V == 3 && H == 2)) {
    match = IsBoxFigure(bars.data(), H, strokes.data(), V);
    box = true;
  } else if (V == 4 && H == 1) {
    match = IsSplitHFigure(bars[0], strokes.data());
  }
  if (!match) return;
  target->flags |= kNodeNoBorderPieces;
  // Without a separate sub-node, block and target are the same and there is nothing to hand over.
  if (box && target != block) MakeBoxCell(block, target);
}

}  // namespace orientocr::layout
