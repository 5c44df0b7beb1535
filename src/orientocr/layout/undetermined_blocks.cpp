/*
 * Decides what undetermined blocks of a group are: characters, which move from the sub list to the
 * child list, or text or figure regions, which stay; some stay undetermined.
 * ResolveUndeterminedBlocks tries contents, ink density and size first and then
 * DecideByNeighbours, which sorts nearby characters by side and hands over to a rule for the
 * number of occupied sides. Those rules return 0 for a character, 1 to leave the block with the
 * type it now has, and 2 when a last shared test should decide. ResolveSmallUndetermined works
 * differently: it draws a block into a pixel grid, traces its connected blobs and may replace the
 * block by them.
 */
#include "undetermined_blocks.h"

#include <algorithm>
#include <vector>

#include "contour_trace.h"
#include "element_measures.h"
#include "geometry.h"
#include "layout_params.h"
#include "pass_helpers.h"
#include "ruled_lines.h"
#include "stroke_figures.h"

namespace orientocr::layout {

namespace {

// Working state for one block. gx and gy are the horizontal and vertical search gaps; nb holds the
// neighbours per side, and touching counts those that reach into the block's own box. Sides 0 and
// 1 are left and right, the later two above and below.
struct Ctx {
  ComponentNode* s;
  ComponentNode* G;
  uint8_t** image;
  int l;  // long runs
  int gx, gy;
  BlockNeighbours nb;
  int h() const { return s->height; }
  int w() const { return s->width; }
  int n(int side) const { return nb.count[side]; }
  int t(int side) const { return nb.touching[side]; }
};

// Relinks s, so a loop over the sub list must read s->next before calling this.
void MakeCharacter(ComponentNode* s, ComponentNode* G) {
  s->type = kTypeCharacter;
  UnlinkSubNode(s, G);
  InsertNodeSorted(1, s, G);
}

void TextOrFigureByInk(ComponentNode* s, uint8_t** image, int figureAbove) {
  s->type = ComputeInkPercent(image, s) > figureAbove ? kTypeFigureRegion : kTypeTextRegion;
}

void DensityDecision(ComponentNode* s, uint8_t** image) {
  const int ink = ComputeInkPercent(image, s);
  // A zero fill is worked out here from the ink count and capped at 100 to fit the byte. 450 ink
  // pixels in a 100 by 90 box give 5, which is below 10 and so makes a text region with its thin
  // strokes erased.
  if (s->fillPercent == 0) {
    const int64_t area = std::max<int64_t>(1, static_cast<int64_t>(s->width) * s->height);
    s->fillPercent = static_cast<uint8_t>(std::min<int64_t>(100, s->inkCount * 100LL / area));
  }
  if (ink <= 80 || s->fillPercent < 10) {
    s->type = kTypeTextRegion;
    if (s->fillPercent < 10) EraseThinStrokeRuns(s);
  } else {
    s->type = kTypeFigureRegion;
  }
}

// More than half of the block's rows hold a run of at least L3.
bool RowsWithLongRuns(const ComponentNode* s) {
  const int L3 = Params().L3;
  int rows = 0;
  for (int r = 0; r < s->height; ++r) {
    for (const auto& run : RunsOfRow(s, r)) {
      // Run ends are inclusive, so this difference is one less than the run's pixel count. The
      // break counts a row once, however many long runs it has.
      if (run.second - run.first >= L3) {
        ++rows;
        break;
      }
    }
  }
  return rows > s->height / 2;
}

bool BoxesMeet(int l1, int r1, int t1, int b1, int l2, int r2, int t2, int b2) {
  return RectsIntersect(l1, r1, t1, b1, l2, r2, t2, b2) != 0;
}

// The ratio is on a scale where 10000 stands for full overlap, so the tests against 5000 below ask
// for more than half.
int MinOverlap(int a, int b, int c, int d) {
  int16_t other = 0;
  return OverlapRatioMin(a, b, c, d, &other);
}
int MaxOverlap(int a, int b, int c, int d) {
  int16_t other = 0;
  return OverlapRatioMax(a, b, c, d, &other);
}

// Gives 0 for a side without neighbours, so callers can combine sides without a special case.
int MaxOf(const Ctx& c, int side, int16_t ComponentNode::*dim) {
  int m = 0;
  for (int i = 0; i < c.n(side); ++i) m = std::max<int>(m, c.nb.lists[side][i]->*dim);
  return m;
}

int DecideIsolated(Ctx& c) {
  if (!c.l) return 2;
  // The test follows the block's longer axis: a tall block looks above and below, a wide one left
  // and right, a square one both ways.
  const int dir = c.w() < c.h() ? 1 : (c.h() < c.w() ? 0 : 2);
  const int L3 = Params().L3;
  if (HasNoAlignedNeighbour(c.G, c.s, c.gy, c.gx, dir) && c.h() >= L3 && c.w() >= L3)
    TextOrFigureByInk(c.s, c.image, 50);
  return 1;
}

// A block with long runs can only change into a region here, and only if nothing lines up along
// its longer axis. Without long runs, four or more neighbours on one side suggest a line of text
// next to the block, and r records whether the block stands alone across that side.
int DecideOneSided(Ctx& c) {
  ComponentNode* s = c.s;
  if (c.l) {
    const bool tall = c.h() > c.w(), wide = c.w() > c.h();
    const bool sideways = c.n(kSideLeft) > 0 || c.n(kSideRight) > 0;
    if ((tall && sideways) || (wide && (c.n(kSideAbove) > 0 || c.n(kSideRight) > 0))) {
      if (HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, tall ? 1 : 0))
        s->type = s->inkPercent > 50 ? kTypeFigureRegion : kTypeTextRegion;
    }
    return 1;
  }
  int r = 0;
  if (c.n(kSideLeft) < 4 && c.n(kSideRight) < 4) {
    if (c.n(kSideAbove) > 3 || c.n(kSideBelow) > 3) {
      r = HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, 0);
    } else if (c.n(kSideLeft) > 1 && HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, 2)) {
      return 0;
    }
  } else {
    r = HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, 1);
  }
  for (int side = 0; side < 4; ++side) {
    if (c.n(side) != 1) continue;
    const ComponentNode* q = c.nb.lists[side][0];
    // A single neighbour that covers more than 6000 of the shared extent is taken as a partner of
    // the block, so the block is left alone.
    const int ov = side < 2 ? MinOverlap(q->top, q->bottom, s->top, s->bottom)
                            : MinOverlap(q->left, q->right, s->left, s->right);
    if (ov > 6000) return 1;
  }
  if (r != 1) return 2;
  if (!BoxRingIsEmpty(c.image, s)) return 2;
  s->type = kTypeTextRegion;
  return 1;
}

// Handles opposite sides with pairRule and adjacent sides with the corner tests after it.
// DecideManySided also calls it after blanking two sides in a copy of the context.
int DecideTwoSided(Ctx& c) {
  ComponentNode* s = c.s;
  const LayoutParams& p = Params();
  const int nL = c.n(kSideLeft), nR = c.n(kSideRight), nA = c.n(kSideAbove), nB = c.n(kSideBelow);
  auto pairRule = [&](int a, int b, int dir, int16_t ComponentNode::*dim, int half, int sideA, int sideB,
                      bool figureAbove49) {
    if (a == 1 || b == 1) return 1;
    // Too few neighbours on both sides make the block a character: 2 and 3 return 0, while 2 and
    // 4, or 3 and 3, go on to the alignment test.
    if (!((a >= 3 && b >= 3) || a >= 4 || b >= 4)) return 0;
    if (!HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, dir)) return 1;
    // With just three on each side, one neighbour larger than half the block is enough to leave
    // the type open.
    if (a == 3 && b == 3) {
      for (int side : {sideA, sideB})
        for (int i = 0; i < c.n(side); ++i)
          if (c.nb.lists[side][i]->*dim > half) return 1;
    }
    const int ink = ComputeInkPercent(c.image, s);
    s->type = (figureAbove49 ? ink > 49 : ink >= 50) ? kTypeFigureRegion : kTypeTextRegion;
    return 1;
  };
  if (nA > 0 && nB > 0 && !(nL > 0 && nR > 0))
    return pairRule(nA, nB, 0, &ComponentNode::height, c.h() / 2, kSideAbove, kSideBelow, true);
  if (nL > 0 && nR > 0) return pairRule(nL, nR, 1, &ComponentNode::width, c.w() / 2, kSideLeft, kSideRight, false);

  const int hm = std::max(MaxOf(c, kSideLeft, &ComponentNode::height), MaxOf(c, kSideRight, &ComponentNode::height));
  const int wm = std::max(MaxOf(c, kSideAbove, &ComponentNode::width), MaxOf(c, kSideBelow, &ComponentNode::width));
  // Nearest edges of the neighbours on three sides. An empty side keeps its extreme value, which
  // passes the comparisons below.
  int Rl = INT16_MAX, Lr = INT16_MIN, Bt = INT16_MAX;
  for (int i = 0; i < nR; ++i) Rl = std::min<int>(Rl, c.nb.lists[kSideRight][i]->left);
  for (int i = 0; i < nL; ++i) Lr = std::max<int>(Lr, c.nb.lists[kSideLeft][i]->right);
  for (int i = 0; i < nB; ++i) Bt = std::min<int>(Bt, c.nb.lists[kSideBelow][i]->top);
  const int tL = c.t(kSideLeft), tR = c.t(kSideRight), tA = c.t(kSideAbove), tB = c.t(kSideBelow);
  // A block at most twice as large as its biggest neighbours in both directions, touched by none
  // and aligned with no one, is a character. With neighbours up to 20 high and 15 wide the limit
  // is 40 by 30.
  if (c.h() <= 2 * hm && c.w() <= 2 * wm && tL + tR + tA + tB == 0 && HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, 2))
    return 0;
  // A neighbour may reach into the block by less than L24 and the side still counts as clear.
  const bool belowClear = tB == 0 || s->bottom - p.L24 < Bt;
  if ((nR > 3 || (nR > 0 && 4 * hm <= c.h())) && nB > 0 && (tR == 0 || s->right - p.L24 < Rl) && belowClear) return 1;
  if ((nL > 3 || (nL > 0 && 4 * hm <= c.h())) && nB > 0 && (tL == 0 || Lr < s->left + p.L24) && belowClear) return 1;
  // Only a clean, nearly square rectangular frame with at least three neighbours on some side gets
  // past this branch to become a figure. The others are judged by alignment and by the strips next
  // to them.
  if ((nL < 3 && nR < 3 && nA < 3 && nB < 3) || !BoxRingIsEmpty(c.image, s) || !IsRectangularFrame(s, 0, c.image) ||
      !IsNearlySquare(s)) {
    if (nL <= 1 && nR <= 1 && tL == 0 && tR == 0 && !HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, 0)) return 1;
    if (nA <= 1 && nB <= 1 && tA == 0 && tB == 0 && !HasNoAlignedNeighbour(c.G, s, c.gy, c.gx, 1)) return 1;
    // Ink in a strip of this width, on a side that has neighbours, makes the block a character.
    // With L1 at 320 the strip is 10 pixels wide.
    const int m = p.L1 / 32;
    auto blank = [&](int x0, int x1, int y0, int y1) {
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          if (InkAt(c.image, x, y)) return false;
      return true;
    };
    if (nA > 0 && !blank(s->left, s->right, s->top - m, s->top - 1)) return 0;
    if (nB > 0 && !blank(s->left, s->right, s->bottom + 1, s->bottom + m)) return 0;
    if (nL > 0 && !blank(s->left - m, s->left - 1, s->top, s->bottom)) return 0;
    if (nR > 0 && !blank(s->right + 1, s->right + m, s->top, s->bottom)) return 0;
    return 1;
  }
  s->type = kTypeFigureRegion;
  return 1;
}

// H and V mean at least four neighbours on a horizontal or a vertical side. Both together make a
// text region; one alone leads to further size tests, and blocks that pass none of them reach the
// gap comparison at the end.
int DecideManySided(Ctx& c, int sides) {
  ComponentNode* s = c.s;
  const LayoutParams& p = Params();
  const int nL = c.n(kSideLeft), nR = c.n(kSideRight), nA = c.n(kSideAbove), nB = c.n(kSideBelow);
  const bool H = nR > 3 || nL >= 4, V = nA > 3 || nB >= 4;
  if (H && V) {
    s->type = kTypeTextRegion;
    return 1;
  }
  if (H) {
    const int u = std::max(MaxOf(c, kSideAbove, &ComponentNode::width), MaxOf(c, kSideBelow, &ComponentNode::width));
    // The neighbours above and below are small against the block's width: with u = 20 the block
    // must be wider than 80.
    if ((nA + nB > 3 || u >= p.L12) && 4 * u < c.w()) {
      s->type = kTypeTextRegion;
      return 1;
    }
    if (nR > 0 && nL > 0 && u <= p.L24) {
      // Neighbours no wider than L24 are ignored by clearing their counts in a copy; c itself must
      // stay intact for the caller.
      Ctx only = c;
      only.nb.count[kSideAbove] = only.nb.count[kSideBelow] = 0;
      only.nb.touching[kSideAbove] = only.nb.touching[kSideBelow] = 0;
      return DecideTwoSided(only);
    }
  } else if (V) {
    const int u = std::max(MaxOf(c, kSideLeft, &ComponentNode::height), MaxOf(c, kSideRight, &ComponentNode::height));
    if ((nL + nR > 3 || u >= p.L12) && 4 * u < c.h()) {
      s->type = kTypeTextRegion;
      return 1;
    }
    if (nA > 0 && nB > 0 && u <= p.L24) {
      Ctx only = c;
      only.nb.count[kSideLeft] = only.nb.count[kSideRight] = 0;
      only.nb.touching[kSideLeft] = only.nb.touching[kSideRight] = 0;
      return DecideTwoSided(only);
    }
  }
  if (H || V) {
    const bool many = (nA > 2 || nB > 2) && (nR > 2 || nL > 2);
    if (BoxRingIsEmpty(c.image, s) && c.h() > p.L4 && c.w() > p.L4) {
      if (IsRectangularFrame(s, 0, c.image) && IsNearlySquare(s)) {
        if (many) s->type = kTypeFigureRegion;
        return 1;
      }
      if (c.h() >= p.L3) {
        if (!FewInkInMargin(c.image, s, p.L24)) return 0;
        if (many) s->type = kTypeFigureRegion;
        return 1;
      }
    }
  }
  if (c.h() > p.L1 && c.w() > p.L1 / 2) return 1;
  if (!(sides == 3 && c.t(kSideAbove) == 0 && c.t(kSideBelow) == 0 && nR > 0 && nL > 0)) return 0;
  // Blank rows between the two neighbours of a side, put in order by top first. A bottom of 120
  // and a next top of 131 give 10; overlapping ones give 0. Needs two entries in the list.
  auto gapOfTwo = [&](int side) {
    const ComponentNode* a = c.nb.lists[side][0];
    const ComponentNode* b = c.nb.lists[side][1];
    if (a->top > b->top) std::swap(a, b);
    return std::max(0, b->top - a->bottom - 1);
  };
  int v = 0;
  if (nR == 2) v = gapOfTwo(kSideRight);
  if (nL == 2 && nR == 2) v = std::min(v, gapOfTwo(kSideLeft));
  int l = 0;
  if (nA > 0) {
    int lowest = INT16_MIN;
    for (int i = 0; i < nA; ++i) lowest = std::max<int>(lowest, c.nb.lists[kSideAbove][i]->bottom);
    l = s->top - lowest;
  } else if (nB > 0) {
    int first = INT16_MAX;
    for (int i = 0; i < nB; ++i) first = std::min<int>(first, c.nb.lists[kSideBelow][i]->top);
    l = first - s->bottom;
  }
  auto heights = [&](int side) {
    int sum = 0;
    for (int i = 0; i < std::min(2, c.n(side)); ++i) sum += c.nb.lists[side][i]->height;
    return sum;
  };
  // The neighbour above or below must be farther away than one and a half times the line gap at
  // the sides, or a third of the block's height if there is no such gap. A gap of 10 gives a limit
  // of 15, so a distance of 16 passes. If the first two neighbours on both sides also add up to
  // more than half the height, the block stays; otherwise it is a character.
  const int limit = v > 0 ? v * 3 / 2 : c.h() / 3;
  if (l > limit && heights(kSideRight) > c.h() / 2 && heights(kSideLeft) > c.h() / 2) return 1;
  return 0;
}

// Takes c into the list of `side` unless it is full or c overlaps an entry across the side's direction.
bool TakeNeighbour(BlockNeighbours& nb, int side, ComponentNode* c) {
  if (nb.count[side] >= 5) return false;
  for (int i = 0; i < nb.count[side]; ++i) {
    const ComponentNode* e = nb.lists[side][i];
    // Entries above and below must not share columns, entries left and right must not share rows,
    // so one line or column of characters counts once.
    const bool across = side >= kSideAbove ? (c->left <= e->right && c->right >= e->left)
                                           : (c->top <= e->bottom && c->bottom >= e->top);
    if (across) return false;
  }
  nb.lists[side][nb.count[side]++] = c;
  return true;
}

}  // namespace

// Tests only clearly elongated blocks: one 20 wide and 100 high passes 4 * w < h, and then 51 of
// its rows need a long run. Tall blocks ask for runs of L3, wide ones for half their width. Other
// shapes give 0.
int HasManyLongRuns(ComponentNode* s) {
  const LayoutParams& p = Params();
  NormalizeRuns(s);
  const int w = s->width, h = s->height;
  int need;
  if (4 * w < h && w > p.L6) {
    need = p.L3;
  } else if (w > 4 * h && h > p.L6) {
    need = w / 2;
  } else {
    return 0;
  }
  int rows = 0;
  for (int r = 0; r < h; ++r) {
    for (const auto& run : RunsOfRow(s, r)) {
      if (run.second - run.first >= need) {
        if (++rows > h / 2) return 1;
        break;
      }
    }
  }
  return 0;
}

// Returns 1 when nothing lines up with s: direction 0 looks left and right, 1 above and below, 2
// both. The gaps are widened by half before use. Other undetermined blocks count unless they lie
// inside s, and an overlap of more than half on the shared axis is needed.
int HasNoAlignedNeighbour(ComponentNode* G, const ComponentNode* s, int vgap, int hgap, int direction) {
  const int gx = hgap * 3 / 2, gy = vgap * 3 / 2;
  if (direction == 0 || direction == 2) {
    for (ComponentNode* b = G->subHead; b; b = b->next) {
      if (b == s || b->type != kTypeUndetermined) continue;
      if (!BoxesMeet(b->left, b->right, b->top, b->bottom, s->left - gx, s->right + gx, s->top, s->bottom)) continue;
      if (NodeInsideNode(b, s)) continue;
      if (MinOverlap(b->top, b->bottom, s->top, s->bottom) > 5000) return 0;
    }
    // Characters beside the block count at any horizontal distance; hgap limits only the
    // undetermined blocks above.
    for (ComponentNode* c = FirstChildNearRow(G, s); c && c->top <= s->bottom; c = c->next) {
      if (c->bottom < s->top) continue;
      if (MinOverlap(c->top, c->bottom, s->top, s->bottom) <= 5000) continue;
      if (c->right <= s->left || c->left >= s->right) return 0;
    }
  }
  if (direction == 1 || direction == 2) {
    for (ComponentNode* b = G->subHead; b; b = b->next) {
      if (b == s || b->type != kTypeUndetermined) continue;
      if (!BoxesMeet(b->left, b->right, b->top, b->bottom, s->left, s->right, s->top - gy, s->bottom + gy)) continue;
      if (NodeInsideNode(b, s)) continue;
      if (MinOverlap(b->left, b->right, s->left, s->right) > 5000) return 0;
    }
    // A blank node that carries just a raised top, so the child search begins gy rows above the
    // block.
    ComponentNode probe{};
    probe.top = static_cast<int16_t>(s->top - gy);
    for (ComponentNode* c = FirstChildNearRow(G, &probe); c && c->top <= s->bottom + gy; c = c->next) {
      if (c->bottom < s->top - gy) continue;
      if (MinOverlap(c->left, c->right, s->left, s->right) <= 5000) continue;
      if (c->bottom <= s->top || c->top >= s->bottom) return 0;
    }
  }
  return 1;
}

// Returns 0 when the caller should turn s into a character; any other result leaves s in the sub
// list, perhaps with a new type.
int DecideByNeighbours(ComponentNode* s, ComponentNode* G, uint8_t** image) {
  const LayoutParams& p = Params();
  Ctx c{};
  c.s = s;
  c.G = G;
  c.image = image;
  c.l = HasManyLongRuns(s);
  int ah = G->avgHeight10, aw = G->avgWidth10;
  // Averages are kept in tenths. The group's own values come first, then the general ones, and L6
  // serves when both are zero.
  if (ah == 0 && aw == 0) {
    ah = p.AvgHeightT;
    aw = p.AvgWidthT;
  }
  if (ah == 0 && aw == 0) {
    c.gx = c.gy = p.L6;
  } else if (SizeRatio(ah, aw) < 14) {
    // Characters of about equal height and width: the gap is twice the larger average, at most L4.
    // Averages of 240 and 200 give 48 pixels, if L4 allows it.
    c.gx = c.gy = std::min<int>(p.L4, 2 * std::max(ah, aw) / 10);
  } else if (ah < aw) {
    c.gx = std::max<int>(p.L6, ah / 10);
    c.gy = (2 * p.L6t + 10) / 30;
  } else {
    c.gy = aw / 10;
    c.gx = (2 * p.L6t + 10) / 30;
  }
  // The child list is ordered by top, so the walk can stop at the first one below the search area.
  for (ComponentNode* q = G->childHead; q && q->top <= s->bottom + c.gy; q = q->next) {
    if (!BoxesMeet(q->left, q->right, q->top, q->bottom, s->left - c.gx, s->right + c.gx, s->top - c.gy,
                   s->bottom + c.gy))
      continue;
    const int rx = MaxOverlap(q->left, q->right, s->left, s->right);
    const int ry = MaxOverlap(q->top, q->bottom, s->top, s->bottom);
    // No overlap on either axis means the neighbour is only diagonal; full overlap on both means
    // one covers the other. Neither belongs to a side.
    if ((rx == 0 && ry == 0) || (rx == 10000 && ry == 10000)) continue;
    bool taken = false;
    // The stronger overlap picks the axis: rx 9000 and ry 2000 put q above or below. Ties go to
    // left or right, and so does a neighbour that the chosen list refused.
    if ((ry == 0 && rx > 0) || (ry != 0 && rx != 0 && ry < rx)) {
      if (q->top > s->top) {
        if ((taken = TakeNeighbour(c.nb, kSideBelow, q)) && q->top <= s->bottom) ++c.nb.touching[kSideBelow];
      } else if (q->bottom < s->bottom) {
        if ((taken = TakeNeighbour(c.nb, kSideAbove, q)) && q->bottom >= s->top) ++c.nb.touching[kSideAbove];
      }
    }
    if (!taken) {
      if (q->left > s->left) {
        if (TakeNeighbour(c.nb, kSideRight, q) && q->left <= s->right) ++c.nb.touching[kSideRight];
      } else if (q->right < s->right) {
        if (TakeNeighbour(c.nb, kSideLeft, q) && q->right >= s->left) ++c.nb.touching[kSideLeft];
      }
    }
  }
  int sides = 0;
  for (int side = 0; side < 4; ++side) sides += c.n(side) > 0 ? 1 : 0;
  int r;
  if (sides == 0) {
    r = DecideIsolated(c);
  } else if (sides == 1) {
    r = DecideOneSided(c);
  } else if (sides == 2) {
    return DecideTwoSided(c);
  } else {
    return DecideManySided(c, sides);
  }
  if (r != 2) return r;
  // Reached when the isolated or one-sided rule returned 2. A tall enough block with long runs and
  // no aligned neighbour in either direction becomes a region; otherwise it keeps its type.
  if (HasNoAlignedNeighbour(G, s, c.gy, c.gx, 0) && HasNoAlignedNeighbour(G, s, c.gy, c.gx, 1) &&
      s->height > p.L1 / 2 && RowsWithLongRuns(s))
    TextOrFigureByInk(s, image, 50);
  return 1;
}

void ResolveUndeterminedBlocks(ComponentNode* G, uint8_t** image) {
  const LayoutParams& p = Params();
  // About one and a half times the smaller average size, with the tenths removed: an average of
  // 200 gives 30, so the limit 3 * S below is 90.
  int S = ((std::min(p.AvgHeightT, p.AvgWidthT) + 5) * 3) / 20;
  if (S == 0) S = p.L6;
  for (ComponentNode* s = G->subHead; s;) {
    // Saved first, since MakeCharacter takes s out of this list.
    ComponentNode* next = s->next;
    if (s->type != kTypeUndetermined) {
      s = next;
      continue;
    }
    const int w = s->width, h = s->height;
    const int c = ClassifyUndeterminedContents(s, G, 0x8001, image);
    // Result 3 is settled by density at any size, result 1 only for a block longer than 3 * S; a
    // shorter one goes on to the tests below.
    if (c == 3 || (c == 1 && std::max(w, h) > 3 * S)) {
      DensityDecision(s, image);
    } else if (c == 2) {
      MakeCharacter(s, G);
    } else if ((h >= 2 * p.L1 || w >= 2 * p.L1) && HasManyLongRuns(s) && ComputeInkPercent(image, s) > 80) {
      s->type = kTypeFigureRegion;
    } else {
      bool decided = false;
      // Slender blocks with a longer side over L1 / 3 are checked for sparse ink before their
      // neighbours are looked at.
      if ((h > p.L1 / 3 || w > p.L1 / 3) && 2 * std::min(w, h) < std::max(w, h)) {
        ComputeInkPercent(image, s);
        if (s->fillPercent == 0)
          s->fillPercent = static_cast<uint8_t>(
              std::min<int64_t>(100, s->inkCount * 100LL / std::max<int64_t>(1, static_cast<int64_t>(w) * h)));
        if (s->fillPercent < 10) {
          EraseThinStrokeRuns(s);
          // The flag is read after the strokes are erased, from the first sub node if there is
          // one. Without it the block stays open for the tests that follow.
          ComponentNode* target = s->subHead ? s->subHead : s;
          if (target->flags & kNodeNoBorderPieces) {
            s->type = kTypeTextRegion;
            decided = true;
          }
        }
      }
      if (!decided) {
        // Too large for the neighbour rules. Such a block becomes a region only if nothing lines
        // up along its longer axis within the L64 gap; a square one skips that check.
        if (h > 2 * p.L1 || (w > 2 * p.L1 && h > p.L1 / 2)) {
          if ((h <= w || HasNoAlignedNeighbour(G, s, p.L64, p.L64, 1)) &&
              (w <= h || HasNoAlignedNeighbour(G, s, p.L64, p.L64, 0)))
            TextOrFigureByInk(s, image, 80);
        } else if (DecideByNeighbours(s, G, image) == 0) {
          MakeCharacter(s, G);
        }
      }
    }
    s = next;
  }
}

namespace {

// Reads of the blob grid: outside it is white.
struct BlobGrid {
  uint8_t** g;
  int w, h;
  uint8_t At(int x, int y) const { return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : g[y][x]; }
  bool Ink(int x, int y) const { return (At(x, y) & 1) != 0; }
  void Set(int x, int y, uint8_t v) const {
    if (x >= 0 && y >= 0 && x < w && y < h) g[y][x] = v;
  }
};

// The candidate rows end at the first zero or after seven entries.
int LastCandidateOf(int d) {
  int last = kCandidates[d][0];
  for (int i = 0; i < 7 && kCandidates[d][i]; ++i) last = kCandidates[d][i];
  return last;
}

// Back at the start pixel (the blob's first in raster order): the walk goes
// on while an untraced pixel lies in a direction after the last candidate of
// the arrival, up to 6.
bool StartHasMoreInk(const BlobGrid& b, int x, int y, int d) {
  for (int dir = LastCandidateOf(d) + 1; dir <= 6; ++dir)
    if (b.At(x + kDirDx[dir], y + kDirDy[dir]) == kPixInk) return true;
  return false;
}

// Four directions are enough: in raster order the pixels above and to the left were visited before
// this one. Pixels already traced do not count, as they no longer equal kPixInk.
bool IsolatedInGrid(const BlobGrid& b, int x, int y) {
  return b.At(x + 1, y) != kPixInk && b.At(x - 1, y + 1) != kPixInk && b.At(x, y + 1) != kPixInk &&
         b.At(x + 1, y + 1) != kPixInk;
}

}  // namespace

// Walks the outer border from the blob's first pixel, widening the box at each step and marking
// where ink runs start and end. FindInkBlobs relies on these marks to jump over what has been
// traced.
void TraceOuterContour(uint8_t** grid, int width, int height, int x, int y, ComponentNode* blob) {
  const BlobGrid b{grid, width, height};
  int left = x, right = x, top = y, bottom = y;
  b.Set(x, y, b.Ink(x + 1, y) ? kPixInkRunStart : kPixInkBoth);
  int d = 0;
  for (int dir : {3, 4, 5, 6, 7, 8}) {
    if (b.Ink(x + kDirDx[dir], y + kDirDy[dir])) {
      d = dir;
      break;
    }
  }
  if (d != 0) {
    int cx = x + kDirDx[d], cy = y + kDirDy[d];
    // Upper limit that ends the walk even if it fails to close. A 100 by 50 grid allows 42496
    // steps.
    const int64_t bound = int64_t{8} * (width + 2) * (height + 2) + 64;
    for (int64_t step = 0; step < bound; ++step) {
      left = std::min(left, cx);
      right = std::max(right, cx);
      top = std::min(top, cy);
      bottom = std::max(bottom, cy);
      // Passing the start pixel is not enough to stop, since the border can run through it more
      // than once; untraced ink there sends the walk on.
      if (cx == x && cy == y && !StartHasMoreInk(b, x, y, d)) break;
      int next = 0, idx = 0;
      for (int i = 0; i < 7 && kCandidates[d][i]; ++i) {
        const int dir = kCandidates[d][i];
        if (b.Ink(cx + kDirDx[dir], cy + kDirDy[dir])) {
          next = dir;
          idx = i;
          break;
        }
      }
      if (next == 0) break;  // the way back is always a candidate on a connected contour
      const int code = kMoveCodes[d][idx];
      const uint8_t v = b.At(cx, cy);
      if (code == kCodeEnd) {
        b.Set(cx, cy, kPixInkRunEnd);
      } else if (code == kCodeStart) {
        // A run end marked on an earlier pass is kept, because the scan needs it to stop its jump.
        if (v != kPixInkRunEnd) b.Set(cx, cy, kPixInkRunStart);
      } else if (code == kCodeBoth) {
        b.Set(cx, cy, kPixInkBoth);
      } else if (v == kPixInk) {
        // A walked pixel must not stay kPixInk, or the scan would begin a second blob on it.
        b.Set(cx, cy, kPixInkBoth);
      }
      cx += kDirDx[next];
      cy += kDirDy[next];
      d = next;
    }
  }
  blob->left = static_cast<int16_t>(left);
  blob->right = static_cast<int16_t>(right);
  blob->top = static_cast<int16_t>(top);
  blob->bottom = static_cast<int16_t>(bottom);
  SetWidthHeight(blob);
}

// Returns the blobs in raster order of their first pixels, linked both ways, in grid coordinates;
// null if the grid has no ink. The grid's marks are changed on the way.
ComponentNode* FindInkBlobs(uint8_t** grid, int width, int height) {
  const BlobGrid b{grid, width, height};
  ComponentNode* head = nullptr;
  ComponentNode* tail = nullptr;
  // The last column is the grid's white border.
  const int W = width - 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = grid[y];
    for (int x = 0; x < W; ++x) {
      if (row[x] == kPixInkRunStart) {
        // Over the traced blob's inside, holes and what lies in them included.
        while (x + 1 < W && row[x + 1] != kPixInkRunEnd) ++x;
        // Lands on the run end; the loop's own step then moves past it.
        ++x;
        continue;
      }
      if (row[x] != kPixInk) continue;
      ComponentNode* blob = AllocComponentNodes(1);
      blob->passMark = 1;
      if (IsolatedInGrid(b, x, y)) {
        row[x] = kPixInkBoth;
        blob->left = blob->right = static_cast<int16_t>(x);
        blob->top = blob->bottom = static_cast<int16_t>(y);
        SetWidthHeight(blob);
      } else {
        TraceOuterContour(grid, width, height, x, y, blob);
      }
      while (x + 1 < W && (row[x + 1] & 1)) ++x;
      if (tail) {
        tail->next = blob;
        blob->prev = tail;
      } else {
        head = blob;
      }
      tail = blob;
    }
  }
  return head;
}

// Takes the block's runs inside the blob's box, not its exact outline, so ink of another blob in
// that box comes along. A run 10 to 40 in a box 20 to 30 becomes 20 to 30. The blob must already
// be in page coordinates.
void ClipRunsToBlob(ComponentNode* blob, const ComponentNode* block) {
  std::vector<RunRow> rows;
  for (int y = blob->top; y <= blob->bottom; ++y) {
    RunRow row;
    for (const auto& run : RunsOfRow(block, y - block->top)) {
      if (run.second < blob->left || run.first > blob->right) continue;
      row.emplace_back(std::max(run.first, blob->left), std::min(run.second, blob->right));
    }
    // A row without ink gets one run over the full width, so no row of the table is empty.
    if (row.empty()) row.emplace_back(blob->left, blob->right);
    rows.push_back(row);
  }
  MakeRunTables(rows, &blob->runStarts, &blob->runEnds);
  SetRunRows(blob, static_cast<int>(rows.size()));
}

void ResolveSmallUndetermined(ComponentNode* G) {
  const LayoutParams& p = Params();
  const int k = std::max<int>(1, p.factor);
  const int pageW = CurrentRun.image.width, pageH = CurrentRun.image.height;
  // Limits the pass to blocks whose size times k fits the page, which also bounds the shared grid.
  auto candidate = [&](const ComponentNode* s) {
    return s->type == kTypeUndetermined && s->height * k <= pageH && s->width * k <= pageW;
  };
  int W = 0, H = 0;
  for (ComponentNode* s = G->subHead; s; s = s->next) {
    if (!candidate(s)) continue;
    s->passMark = 0;
    W = std::max<int>(W, s->width);
    H = std::max<int>(H, s->height);
  }
  if (W == 0 || H == 0) return;
  // One grid sized for the largest candidate serves all of them. The extra 2 leaves a white border
  // on both sides: a 30 by 40 block with k = 2 needs 62 columns and 82 rows. Row pointers and
  // cells share one allocation.
  const size_t rows = static_cast<size_t>(H * k + 2), cols = static_cast<size_t>(W * k + 2);
  const size_t bytes = rows * sizeof(uint8_t*) + rows * cols;
  auto** grid = static_cast<uint8_t**>(LayoutAllocBottomZeroed(bytes));
  auto* cells = reinterpret_cast<uint8_t*>(grid + rows);
  for (size_t r = 0; r < rows; ++r) grid[r] = cells + r * cols;
  const int mh = G->avgHeight10 * 3 / 2, mw = G->avgWidth10 * 3 / 2;

  for (ComponentNode* s = G->subHead; s;) {
    ComponentNode* next = s->next;
    if (!candidate(s)) {
      s = next;
      continue;
    }
    // Marks a blob that this loop has put into the list itself; it is passed over once and not
    // traced again.
    if (s->passMark == -1) {
      s->passMark = 0;
      s = next;
      continue;
    }
    NormalizeRuns(s);
    int16_t ow = 0, oh = 0;
    ExtractNodeImage(s->runStarts, s->runEnds, s->left, s->right, s->top, s->bottom, &ow, &oh, grid);
    ComponentNode* blobs = FindInkBlobs(grid, ow, oh);
    int n = 0, tiny = 0, chars = 0;
    for (ComponentNode* b = blobs; b; b = b->next) {
      ++n;
      // Takes off the white border and the scale: with k = 2, grid row 7 becomes block row 3. Runs
      // can be clipped only after this.
      b->top = static_cast<int16_t>((b->top - 1) / k + s->top);
      b->bottom = static_cast<int16_t>((b->bottom - 1) / k + s->top);
      b->left = static_cast<int16_t>((b->left - 1) / k + s->left);
      b->right = static_cast<int16_t>((b->right - 1) / k + s->left);
      SetWidthHeight(b);
      if (b->height <= p.L24 && b->width <= p.L24) ++tiny;
      if (b->width > s->width / 2 || b->height > s->height / 2 || (b->height > mh && b->width > mw)) {
        b->type = kTypeUndetermined;
      } else {
        b->type = kTypeCharacter;
        ++chars;
      }
    }
    if (n > 1) {
      // If all parts look like characters, the block becomes one character as a whole and is not
      // taken apart.
      if (chars == n) {
        MakeCharacter(s, G);
      } else if (tiny <= n / 2 || tiny < 3) {
        UnlinkSubNode(s, G);
        for (ComponentNode* b = blobs; b;) {
          // Read before the links are cleared; the insertion sets new ones.
          ComponentNode* bn = b->next;
          b->next = b->prev = nullptr;
          ClipRunsToBlob(b, s);
          b->flags |= kNodeRunsNormalised;
          if (b->type == kTypeCharacter) {
            InsertNodeSorted(1, b, G);
          } else {
            b->passMark = -1;
            InsertNodeSorted(2, b, G);
          }
          b = bn;
        }
      }
    }
    s = next;
  }
  // Takes the same byte count as the allocation, so bytes must not change in between.
  LayoutFreeBottom(grid, bytes);
}

}  // namespace orientocr::layout
