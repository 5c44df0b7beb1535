/*
 * Measures a component from its row runs and the working image, and collects thin border lines for
 * a group. Column profiles, widest row and ink percentage are computed on first request and kept
 * in the node, where zero means not yet known. NormalizeRuns comes before the walks over the runs,
 * which skip runs with a negative start. The content test combines these measures with the
 * parent's lists and the erased dots. Border pieces are appended by two collectors, and the merge
 * then joins what both have left in the group's list.
 */
#include "element_measures.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "geometry.h"
#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

int ImageW() { return CurrentRun.image.width; }
int ImageH() { return CurrentRun.image.height; }
// Testing the low bit keeps the answer right after tracing: the ink codes 1, 17, 33, 41 and 49 are
// odd, the white codes even. A position outside the image reads as no ink, so callers may step
// past the page edge.
bool InkAt(uint8_t** im, int x, int y) {
  return x >= 0 && y >= 0 && x < ImageW() && y < ImageH() && (im[y][x] & 1);
}

// A value beyond the 16-bit range sticks at its limit instead of wrapping: 40000 is stored as
// 32767.
int16_t Sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// A run taken out keeps its slot in the row and shows a negative start, so the count in slot 0
// still includes it.
bool RunLive(int16_t start) { return start >= 0; }

bool HorizontalPiece(const BorderPiece* p) {
  return p->kind == kPieceHorizontal || p->kind == kPieceRulingH || p->kind == kPieceRulingUsedH;
}

// Fills uncovered stretches of the profiles (value -1) along straight lines.
void BridgeProfiles(int16_t* top, int16_t* bottom, int w) {
  int firstSet = -1;
  for (int c = 0; c < w; ++c) {
    if (top[c] >= 0) {
      firstSet = c;
      break;
    }
  }
  if (firstSet < 0) return;
  // Columns before the first covered one copy both its values, since nothing lies to their left to
  // draw a line from.
  for (int c = 0; c < firstSet; ++c) {
    top[c] = top[firstSet];
    bottom[c] = bottom[firstSet];
  }
  int c = firstSet + 1;
  while (c < w) {
    if (top[c] >= 0) {
      ++c;
      continue;
    }
    const int start = c;
    int e = c;
    while (e + 1 < w && top[e + 1] < 0) ++e;
    // The line runs from the top edge left of the gap to the bottom edge right of it; a gap
    // reaching the last column ends at the bottom of the same left column. With top 10 in column
    // 4, a gap over 5 to 8 and bottom 16 in column 9, the gap gets 10, 12, 14 and 16.
    const int from = top[start - 1];
    const int to = e + 1 < w ? bottom[e + 1] : bottom[start - 1];
    // Set apart from the loop so that a gap one column wide does not reach the division by e -
    // start, which is 0 there.
    top[start] = bottom[start] = static_cast<int16_t>(from);
    for (int k = start + 1; k <= e; ++k) {
      const int v = from + (k - start) * (to - from) / (e - start);
      top[k] = bottom[k] = static_cast<int16_t>(v);
    }
    c = e + 1;
  }
}

// Width from the first live start to the last live end, holes included: runs 5 to 8 and 20 to 24
// give 20. A row without live runs gives 0.
int RowExtent(const ComponentNode* n, int r) {
  CheckRunRows(n, r + 1);
  const int16_t* s = n->runStarts[r];
  const int16_t* e = n->runEnds[r];
  int first = INT32_MAX, last = INT32_MIN;
  for (int j = 1; j <= s[0]; ++j) {
    if (!RunLive(s[j])) continue;
    first = std::min<int>(first, s[j]);
    last = std::max<int>(last, e[j]);
  }
  return first <= last ? last - first + 1 : 0;
}

// Zero when the ranges share a coordinate, 1 when they are direct neighbours: 3 to 5 against 6 to
// 8 gives 1, against 7 to 8 gives 2.
int AxisGap(int a0, int a1, int b0, int b1) { return std::max({0, b0 - a1, a0 - b1}); }

}  // namespace

int16_t ComputeElementProfiles(ComponentNode* node) {
  // The profiles themselves mark the cache: the area stage's direction vote
  // reuses maxColumnSpan for neighbour gaps on nodes never profiled.
  if (node->maxColumnSpan != 0 && node->topProfile) return node->maxColumnSpan;
  NormalizeRuns(node);
  const int w = std::max<int>(node->width, 0);
  node->topProfile = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
  node->bottomProfile = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
  std::fill(node->topProfile, node->topProfile + w, int16_t{-1});
  std::fill(node->bottomProfile, node->bottomProfile + w, int16_t{-1});
  if (!node->runStarts) return 0;
  auto sweep = [&](int16_t* prof, int from, int to, int step) {
    // Counts the columns still without an edge, so that a sweep ends once the last one is found.
    int left = w;
    for (int r = from; r != to && left > 0; r += step) {
      const int16_t* s = node->runStarts[r];
      const int16_t* e = node->runEnds[r];
      for (int j = 1; j <= s[0]; ++j) {
        if (!RunLive(s[j])) continue;
        // Clipping keeps the index inside the profile when a run reaches past the node's box.
        const int c0 = std::max(s[j] - node->left, 0), c1 = std::min(e[j] - node->left, w - 1);
        for (int c = c0; c <= c1; ++c) {
          if (prof[c] < 0) {
            prof[c] = static_cast<int16_t>(node->top + r);
            --left;
          }
        }
      }
    }
  };
  sweep(node->topProfile, 0, node->height, 1);
  sweep(node->bottomProfile, node->height - 1, -1, -1);
  // Holes inside a column count too: top edge 12 and bottom edge 19 give 8. This must precede
  // BridgeProfiles, whose values are interpolated and not measured.
  int span = 0;
  for (int c = 0; c < w; ++c) {
    if (node->topProfile[c] >= 0) span = std::max(span, node->bottomProfile[c] - node->topProfile[c] + 1);
  }
  node->maxColumnSpan = Sat16(span);
  BridgeProfiles(node->topProfile, node->bottomProfile, w);
  return node->maxColumnSpan;
}

// Takes the largest RowExtent. A result of 0 looks like an unmeasured node and is computed again
// on the next call.
int16_t ComputeMaxRowSpan(ComponentNode* node) {
  if (node->maxRowSpan != 0) return node->maxRowSpan;
  NormalizeRuns(node);
  int best = 0;
  for (int r = 0; node->runStarts && r < node->height; ++r) best = std::max(best, RowExtent(node, r));
  node->maxRowSpan = Sat16(best);
  return node->maxRowSpan;
}

// Share of ink among the pixels under live runs, not in the whole box. The cached percentage also
// stops a second call from adding the interior to inkCount again.
int16_t ComputeInkPercent(uint8_t** im, ComponentNode* node) {
  if (node->inkPercent != 0) return node->inkPercent;
  NormalizeRuns(node);
  // A positive inkCount is taken to hold the contour pixels already. Run ends are then left out,
  // and inside a run only the plain value 1 adds ink, while odd codes such as 33 count neither
  // way. With 40 counted before, 20 plain ink pixels and 20 white ones the result is 60 * 100 / 80
  // = 75.
  const bool contourCounted = node->inkCount > 0;
  int64_t ink = node->inkCount, white = 0;
  for (int r = 0; node->runStarts && r < node->height; ++r) {
    const int y = node->top + r;
    const int16_t* s = node->runStarts[r];
    const int16_t* e = node->runEnds[r];
    for (int j = 1; j <= s[0]; ++j) {
      if (!RunLive(s[j])) continue;
      const int from = contourCounted ? s[j] + 1 : s[j];
      const int to = contourCounted ? e[j] - 1 : e[j];
      for (int x = from; x <= to; ++x) {
        const uint8_t v = (x >= 0 && y >= 0 && x < ImageW() && y < ImageH()) ? im[y][x] : 0;
        if (contourCounted) {
          if (v == 1) {
            ++ink;
          } else if (!(v & 1)) {
            ++white;
          }
        } else if (v & 1) {
          ++ink;
        } else {
          ++white;
        }
      }
    }
  }
  node->inkCount = static_cast<int32_t>(std::min<int64_t>(ink, INT32_MAX));
  const int64_t total = ink + white;
  const int64_t pct = total > 0 ? ink * 100 / total : 0;
  // The lower limit of 1 keeps a measured node apart from 0, so a component without ink answers 1.
  node->inkPercent = static_cast<uint8_t>(std::clamp<int64_t>(pct, 1, 100));
  return node->inkPercent;
}

// Looks at the one-pixel ring just outside the box; the second loop runs one column further on
// both sides to take in the corners.
int BoxRingIsEmpty(uint8_t** im, const ComponentNode* n) {
  for (int y = n->top; y <= n->bottom; ++y) {
    if (InkAt(im, n->left - 1, y) || InkAt(im, n->right + 1, y)) return 0;
  }
  for (int x = n->left - 1; x <= n->right + 1; ++x) {
    if (InkAt(im, x, n->top - 1) || InkAt(im, x, n->bottom + 1)) return 0;
  }
  return 1;
}

// The strips above and below include the corners and the side strips keep to the box rows, so no
// pixel is counted twice. The limit depends on the margin, not on the box: with m = 10, 19 ink
// pixels pass and 20 do not.
int FewInkInMargin(uint8_t** im, const ComponentNode* n, int m) {
  int64_t count = 0;
  auto area = [&](int x0, int x1, int y0, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, ImageW() - 1);
    y1 = std::min(y1, ImageH() - 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) count += im[y][x] & 1;
  };
  area(n->left - m, n->right + m, n->top - m, n->top - 1);
  area(n->left - m, n->right + m, n->bottom + 1, n->bottom + m);
  area(n->left - m, n->left - 1, n->top, n->bottom);
  area(n->right + 1, n->right + m, n->top, n->bottom);
  return count < 2 * m ? 1 : 0;
}

int IsNearlySquare(const ComponentNode* n) {
  const int lo = std::min(n->width, n->height), hi = std::max(n->width, n->height);
  // The longer side may be up to 1.3 times the shorter: 10 by 13 passes with 130 >= 130, 10 by 14
  // fails.
  return 13 * lo >= 10 * hi ? 1 : 0;
}

// Answers 0 to 3 from what lies over the node's box. Mask bits above bit 0 pick the types of the
// parent's blocks to compare, and bit 0 turns on the count of the parent's children. The first
// test that decides returns, so the order of the tests matters.
int ClassifyUndeterminedContents(ComponentNode* node, ComponentNode* parent, int mask, uint8_t** im) {
  const LayoutParams& p = CurrentRun.params;
  const int w = node->width, h = node->height;
  int overlapping = 0;
  if (mask & ~1) {
    // Stopping at the first block that starts below the node needs the sub list sorted by top.
    for (ComponentNode* b = parent->subHead; b && b->top <= node->bottom; b = b->next) {
      if (b == node || !(b->type & mask)) continue;
      if (!RectsIntersect(b->left, b->right, b->top, b->bottom, node->left, node->right, node->top, node->bottom))
        continue;
      int16_t other = 0;
      if (OverlapRatioMax(b->left, b->right, node->left, node->right, &other) > 7999 &&
          OverlapRatioMax(b->top, b->bottom, node->top, node->bottom, &other) > 7999) {
        ++overlapping;
      }
    }
    if (overlapping > 2) return 1;
  }
  int small = 0, large = 0, maxW = 0, maxH = 0;
  int64_t A = 0;
  if (mask & 1) {
    for (ComponentNode* c = FirstChildNearRow(parent, node); c && c->top <= node->bottom; c = c->next) {
      if (c == node) continue;
      int16_t cs = 0, ce = 0, rs = 0, re = 0;
      if (!IntersectRange(c->left, c->right, node->left, node->right, &cs, &ce) ||
          !IntersectRange(c->top, c->bottom, node->top, node->bottom, &rs, &re)) {
        continue;
      }
      const int iw = ce - cs + 1, ih = re - rs + 1;
      // At least 80 percent of the child's height and width must lie in the node's box: of 10
      // rows, 8 inside keep it and 7 drop it.
      if (c->height * 8 > ih * 10 || c->width * 8 > iw * 10) continue;
      if (c->height > p.L24 || c->width > p.L24) {
        ++large;
      } else {
        ++small;
      }
      A += int64_t{iw} * ih;
      maxW = std::max<int>(maxW, c->width);
      maxH = std::max<int>(maxH, c->height);
    }
  }
  // A bar that is thin one way and longer than dpi the other is judged on coverage: its ink and
  // the clipped child areas together must exceed half the box to answer 2.
  bool step4 = false;
  if (small + large > 0) {
    const int Lh = std::min<int>(p.L4, p.AvgHeightT / 4);
    const int Lw = std::min<int>(p.L4, p.AvgWidthT / 4);
    step4 = (h < Lh && w > p.dpi) || (w < Lw && h > p.dpi);
  }
  if (step4) {
    // Called for its effect on inkCount; the returned percentage is not used.
    ComputeInkPercent(im, node);
    return (int64_t{node->inkCount} + A) * 100 > int64_t{50} * w * h ? 2 : 1;
  }
  if (w > p.L15) {
    ComputeElementProfiles(node);
    int thin = 0;
    for (int c = 0; c < w; ++c) {
      // Columns bridged after the first covered one have equal edges and so count as thin.
      if (node->bottomProfile[c] - node->topProfile[c] < p.L24) ++thin;
    }
    if (thin >= w - p.L24) return 1;
    // Without counted children maxH is 0, so a node of positive height cannot answer 2 here.
    if (thin > w / 2 && h <= 3 * maxH) return 2;
  }
  if (h > p.L15) {
    NormalizeRuns(node);
    int thin = 0;
    for (int r = 0; node->runStarts && r < h; ++r) {
      // The same test turned to rows. Subtracting 1 matches the edge difference used for columns.
      if (RowExtent(node, r) - 1 < p.L24) ++thin;
    }
    if (thin >= h - p.L24) return 1;
    if (thin > h / 2 && w <= 3 * maxW) return 2;
  }
  for (const ErasedDot* d = CurrentRun.ErasedDots; d; d = d->next) {
    if (d->x >= node->left && d->x <= node->right && d->y >= node->top && d->y <= node->bottom) {
      ++small;
      ++A;
    }
  }
  // When small items do not clearly dominate, areas are compared; with fewer than four items in
  // total the answer is 0.
  if (small < 6 || small <= overlapping + large) {
    if (small + large + overlapping < 4) return 0;
    NormalizeRuns(node);
    int64_t R = 0, E = 0;
    for (int r = 0; node->runStarts && r < h; ++r) {
      const int16_t* s = node->runStarts[r];
      const int16_t* e = node->runEnds[r];
      for (int j = 1; j <= s[0]; ++j) {
        if (RunLive(s[j])) R += e[j] - s[j] + 1;
      }
      E += RowExtent(node, r);
    }
    const int64_t box = int64_t{w} * h;
    // The items must cover more than half of what the runs leave free: in a box of 6000 with R =
    // 2000, an A of 2001 answers 2 and 2000 does not.
    if ((box - R) / 2 < A) return 2;
    if (overlapping == 0) {
      const int ink = ComputeInkPercent(im, node);
      if ((h <= p.L3 || w <= p.L3) && ink > 49 && ((box - E) / 2 < A || (ink < 90 && large > 5))) return 2;
    }
  } else if (h <= p.L2 && w <= p.L2) {
    return 3;
  }
  return 1;
}

// Type bit 0x20 asks for vertical lines, 0x10 for horizontal ones, and the bits common to both
// masks for both, so a block yields up to four pieces, one pixel outside its box.
void AddNeighbourBorderPieces(ComponentNode* group, uint8_t** im) {
  for (ComponentNode* b = group->subHead; b; b = b->next) {
    if (b->flags & kNodeNoBorderPieces) continue;
    if (b->type & 0x6E) {
      for (const int x : {b->left - 1, b->right + 1}) {
        if (x < 0 || x >= ImageW()) continue;
        int ink = 0;
        for (int y = b->top; y <= b->bottom; ++y) ink += InkAt(im, x, y);
        if (ink > 3) continue;
        // Up to three ink pixels beside the block are tolerated, but the extension below it stops
        // at the first one, at the group's bottom or at the image edge.
        int last = b->bottom;
        while (last + 1 <= group->bottom && !InkAt(im, x, last + 1) && last + 1 < ImageH()) ++last;
        AppendBorderPiece(x, x, b->top, last, kPieceVertical, group);
      }
    }
    if (b->type & 0x5E) {
      for (const int y : {b->top - 1, b->bottom + 1}) {
        if (y < 0 || y >= ImageH()) continue;
        int ink = 0;
        for (int x = b->left; x <= b->right; ++x) ink += InkAt(im, x, y);
        if (ink > 3) continue;
        int last = b->right;
        while (last + 1 <= group->right && !InkAt(im, last + 1, y) && last + 1 < ImageW()) ++last;
        AppendBorderPiece(b->left, last, y, y, kPieceHorizontal, group);
      }
    }
  }
}

void AddStrokeBorderPieces(ComponentNode* group, ComponentNode* block) {
  NormalizeRuns(block);
  if (!block->runStarts) return;
  const int rows = block->height;
  const int half = CurrentRun.params.L1 / 2;
  // Runs erased by an earlier step keep their mark and take no part here.
  std::vector<int> rowBase(static_cast<size_t>(rows) + 1, 0);
  // Prefix sums give each run a flat index: counts 3, 0 and 2 make bases 0, 3, 3 and 5, so run 2
  // of row 2 sits at 4.
  for (int r = 0; r < rows; ++r) rowBase[static_cast<size_t>(r) + 1] = rowBase[static_cast<size_t>(r)] + block->runStarts[r][0];
  std::vector<uint8_t> state(static_cast<size_t>(rowBase.back()), 0);  // 0 free, 1 marked, 2 erased before
  auto at = [&](int r, int j) -> uint8_t& { return state[static_cast<size_t>(rowBase[static_cast<size_t>(r)] + j - 1)]; };
  for (int r = 0; r < rows; ++r)
    for (int j = 1; j <= block->runStarts[r][0]; ++j)
      if (block->runStarts[r][j] < 0) at(r, j) = 2;
  std::vector<int> chain(static_cast<size_t>(rows), 0);  // run index taken in each row of the chain
  for (int r = 0; r < rows; ++r) {
    for (int j = 1; j <= block->runStarts[r][0]; ++j) {
      if (at(r, j) != 0) continue;
      at(r, j) = 1;
      int s = block->runStarts[r][j], e = block->runEnds[r][j];
      int last = r;
      for (int q = r + 1; q < rows; ++q) {
        int found = 0;
        for (int k = 1; k <= block->runStarts[q][0]; ++k) {
          if (at(q, k) != 0) continue;
          const int s2 = block->runStarts[q][k], e2 = block->runEnds[q][k];
          if (e2 < s || s2 > e) continue;
          // Narrowing to the shared columns ends the chain of a slanting stroke once its rows have
          // no column in common. Runs 10 to 14, 11 to 16 and 9 to 13 leave 11 to 13, which puts
          // the piece in column 12.
          s = std::max(s, s2);
          e = std::min(e, e2);
          at(q, k) = 1;
          found = k;
          break;
        }
        if (!found) break;
        chain[static_cast<size_t>(q)] = found;
        last = q;
      }
      // A chain that is long enough keeps its runs marked, so they cannot serve a second vertical
      // piece.
      if (last - r >= half) {
        AppendBorderPiece((s + e) / 2, (s + e) / 2, block->top + r, block->top + last, kPieceVertical, group);
      } else {
        // The runs below the first row go back: they may start or join other chains.
        for (int q = r + 1; q <= last; ++q) at(q, chain[static_cast<size_t>(q)]) = 0;
      }
    }
  }
  // Mark 1 does not matter here: a long run gives a horizontal piece even if a vertical chain used
  // it.
  for (int r = 0; r < rows; ++r) {
    for (int j = 1; j <= block->runStarts[r][0]; ++j) {
      if (at(r, j) == 2) continue;
      const int s = block->runStarts[r][j], e = block->runEnds[r][j];
      if (e - s >= CurrentRun.params.L2 - 1) {
        AppendBorderPiece(s, e, block->top + r, block->top + r, kPieceHorizontal, group);
      }
    }
  }
}

void MergeBorderPieces(ComponentNode* group) {
  int nh = 0, nv = 0;
  for (BorderPiece* p = group->borderHead; p; p = p->next) (HorizontalPiece(p) ? nh : nv)++;
  if (nh + nv == 0) return;
  // One block holds both arrays, the vertical pointers behind the horizontal ones; the relinking
  // loop and the release depend on this layout.
  BorderPiece** hs = LayoutAllocTopArray<BorderPiece*>(static_cast<size_t>(nh + nv), false);
  BorderPiece** vs = hs + nh;
  int ih = 0, iv = 0;
  for (BorderPiece* p = group->borderHead; p; p = p->next) {
    if (HorizontalPiece(p)) {
      hs[ih++] = p;
    } else {
      vs[iv++] = p;
    }
  }
  BubbleSortByKey(hs, nh, &BorderPiece::y1);
  BubbleSortByKey(vs, nv, &BorderPiece::x1);
  const int tol = CurrentRun.params.L24;
  // Merges pieces along one axis: `a` is the axis of the lines (rows for
  // horizontal pieces), `b` the axis along them.
  auto merge = [tol](BorderPiece** arr, int n, int16_t BorderPiece::*a1, int16_t BorderPiece::*a2,
                     int16_t BorderPiece::*b1, int16_t BorderPiece::*b2) {
    for (int i = 0; i < n; ++i) {
      BorderPiece* P = arr[i];
      if (!P) continue;
      for (int k = i + 1; k < n; ++k) {
        BorderPiece* Q = arr[k];
        if (!Q) continue;
        const int dist = AxisGap(P->*a1, P->*a2, Q->*a1, Q->*a2);
        // The sort by a1 allows the stop: later pieces start no nearer to P.
        if (dist > 1) break;
        if (dist == 0) {
          // On the same line, stretches 10 to 50 and 51 to 90 join into 10 to 90, while one
          // starting at 52 stays apart.
          if (AxisGap(P->*b1, P->*b2, Q->*b1, Q->*b2) <= 1) {
            P->*b1 = std::min(P->*b1, Q->*b1);
            P->*b2 = std::max(P->*b2, Q->*b2);
            arr[k] = nullptr;
          }
        } else if (Q->*b1 <= P->*b2 && Q->*b2 >= P->*b1 && std::abs(Q->*b1 - P->*b1) <= tol &&
                   std::abs(Q->*b2 - P->*b2) <= tol) {
          // Lines directly side by side join when they overlap and both ends agree within L24.
          // Growing a2 lets a third line next to the second follow.
          P->*b1 = std::min(P->*b1, Q->*b1);
          P->*b2 = std::max(P->*b2, Q->*b2);
          P->*a2 = std::max(P->*a2, Q->*a2);
          arr[k] = nullptr;
        }
      }
    }
  };
  merge(hs, nh, &BorderPiece::y1, &BorderPiece::y2, &BorderPiece::x1, &BorderPiece::x2);
  merge(vs, nv, &BorderPiece::x1, &BorderPiece::x2, &BorderPiece::y1, &BorderPiece::y2);
  group->borderHead = group->borderTail = nullptr;
  for (int i = 0; i < nh + nv; ++i) {
    BorderPiece* p = hs[i];
    if (!p) continue;
    if (i < nh) {
      // A merged stroke shrinks back to its first line: rows 40 and 41 leave one piece on row 40.
      p->y2 = p->y1;
    } else {
      p->x2 = p->x1;
    }
    p->next = nullptr;
    if (group->borderTail) {
      group->borderTail->next = p;
    } else {
      group->borderHead = p;
    }
    group->borderTail = p;
  }
  LayoutFreeTopArray(hs, static_cast<size_t>(nh + nv));
}

}  // namespace orientocr::layout
