/*
 * Joins the text blocks of a region into columns of horizontal text, or into rows of ranges for
 * vertical text, by projecting their boxes onto one axis. CutSet gathers blocks and obstacles, and
 * CutBands peels off one band of blocks at a time, sums a profile, smooths it and reads ranges
 * from it. RefineCutRanges and CentreCutCheck then correct those ranges, and ApplyCutRanges merges
 * the blocks inside each one. Axis lets the same code serve both directions. Merging works
 * directly on the region's areas, so every list sets a merged-away pointer to null and later loops
 * must skip nulls.
 */
#include "projection_cuts.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "overlap_resolution.h"

namespace orientocr::layout {

// Working entry points of the cut, one per writing direction.
void CutBandsH(AreaRecord** areas, int n, AreaRecord* region);
void CutBandsV(AreaRecord** areas, int n, AreaRecord* region);
void RefineCutRanges(int16_t* starts, int16_t* ends, int* k, const int32_t* copy, int minWidth, int mergeGap, int lo,
                     int hi);
void CentreCutCheck(int* k, int16_t* starts, int16_t* ends, AreaRecord** band, int n, AreaRecord* region);
void ApplyCutRangesH(AreaRecord** band, int n, int k, int16_t* starts, int16_t* ends, AreaRecord* region);
void ApplyCutRangesV(AreaRecord** band, int n, int k, int16_t* starts, int16_t* ends, AreaRecord* region);

namespace {

// Coordinates of the cut for one writing direction. Horizontal text: bands go
// down (band axis y), ranges lie along x. Vertical text: bands go from the
// right to the left (band axis -x), ranges lie along y.
struct Axis {
  bool vertical;
  // Negating x makes the right-to-left order of vertical text an ascending one. A box with left
  // 100 and right 140 gets band range -140 to -100, so lo stays below hi and the extent is still
  // 41.
  int BandLo(const AreaRecord* a) const { return vertical ? -a->right : a->top; }
  int BandHi(const AreaRecord* a) const { return vertical ? -a->left : a->bottom; }
  int CutLo(const AreaRecord* a) const { return vertical ? a->top : a->left; }
  int CutHi(const AreaRecord* a) const { return vertical ? a->bottom : a->right; }
  int BandExtent(const AreaRecord* a) const { return BandHi(a) - BandLo(a) + 1; }
  uint8_t Direction() const { return vertical ? kDirectionVertical : kDirectionHorizontal; }
  bool BandMeets(const AreaRecord* a, const AreaRecord* b) const {
    return BandLo(a) <= BandHi(b) && BandLo(b) <= BandHi(a);
  }
  bool CutMeets(const AreaRecord* a, const AreaRecord* b) const {
    return CutLo(a) <= CutHi(b) && CutLo(b) <= CutHi(a);
  }
  int BandGap(const AreaRecord* a, const AreaRecord* b) const {
    return AxisGap(BandLo(a), BandHi(a), BandLo(b), BandHi(b));
  }
  int CutGap(const AreaRecord* a, const AreaRecord* b) const {
    return AxisGap(CutLo(a), CutHi(a), CutLo(b), CutHi(b));
  }
  // A rule running in the direction of the writing does not stop a merge, provided one of the
  // 0x300 bits is also set. The rule bit alone is not enough.
  bool Exempt(const AreaRecord* q) const {
    return (q->kind & (vertical ? kAreaVerticalRule : kAreaHorizontalRule)) && (q->kind & 0x300);
  }
  AreaRecord* Blocker(AreaRecord* a, AreaRecord* b, AreaRecord* r) const {
    return vertical ? FindWideBlocker(a, b, r) : FindTallBlocker(a, b, r);
  }
};

bool Intersect(const AreaRecord* a, const AreaRecord* b) {
  return a->left <= b->right && b->left <= a->right && a->top <= b->bottom && b->top <= a->bottom;
}

bool IsBlock(const AreaRecord* a) { return a->kind == kAreaTextLine; }
bool IsTextRegion(const AreaRecord* a) { return a->kind == kAreaTextRegion || (a->kind & kAreaRegion); }

// Integer arithmetic truncates the limit: an L6t of 100 gives 15, and 99 gives 14.
int GapLimit() { return 3 * Params().L6t / 20; }

int MaxInRange32(int from, int to, const int32_t* values) {
  int best = values[from];
  for (int i = from + 1; i <= to; ++i) best = std::max<int>(best, values[i]);
  return best;
}

// A merge is allowed when FindOverlappingRegion reports nothing for the pair, or reports an exempt
// rule. The value it writes to hard is not used here.
bool RegionAllows(const Axis& ax, AreaRecord* a, AreaRecord* b, AreaRecord* r) {
  int16_t hard = 0;
  AreaRecord* q = FindOverlappingRegion(a, b, r, &hard);
  return !q || ax.Exempt(q);
}

bool AnySubMeets(const AreaRecord* r, int l, int t, int rt, int b) {
  for (const AreaRecord* s = r->firstSub; s; s = s->next)
    if (s->left <= rt && l <= s->right && s->top <= b && t <= s->bottom) return true;
  return false;
}

// Null entries are skipped. With no entries left the box stays inverted, and such a box meets no
// sub-area in AnySubMeets.
void UnionBox(AreaRecord** band, int n, int* l, int* t, int* r, int* b) {
  *l = *t = 0x7fff;
  *r = *b = -0x7fff;
  for (int i = 0; i < n; ++i) {
    if (!band[i]) continue;
    *l = std::min<int>(*l, band[i]->left);
    *t = std::min<int>(*t, band[i]->top);
    *r = std::max<int>(*r, band[i]->right);
    *b = std::max<int>(*b, band[i]->bottom);
  }
}

// Zeroes the profile behind steep drops, walking in the direction of step and comparing with the
// neighbour already processed. With 90 followed by 29, 29 is below 90 / 3 and becomes 0. A
// following 29 equals its neighbour's value in the unsmoothed copy, so the rest of that plateau is
// zeroed too, while a following 60 survives and starts a new range. The two end positions are
// never changed here; the caller settles them.
void Smooth(std::vector<int32_t>& prof, int lo, int hi, int step) {
  const int dropLimit = 100 * Params().L3;
  const std::vector<int32_t> before = prof;
  const int from = step > 0 ? lo + 1 : hi - 1;
  const int to = step > 0 ? hi - 1 : lo + 1;
  for (int c = from; step > 0 ? c <= to : c >= to; c += step) {
    const int u = prof[static_cast<size_t>(c - step)];
    const int v = prof[static_cast<size_t>(c)];
    if (v < u / 3 || v < u - dropLimit || (u == 0 && v == before[static_cast<size_t>(c - step)]))
      prof[static_cast<size_t>(c)] = 0;
  }
}

void ApplyCutRanges(const Axis& ax, AreaRecord** band, int n, int k, const int16_t* starts, const int16_t* ends,
                    AreaRecord* region);

// Takes the list by value because entries are set to null as they are consumed. Each pass either
// consumes an entry or empties the pending list, which is what ends the loop. The list must be
// sorted along the band axis, since the scans below stop at the first area that starts too far on.
void CutBands(const Axis& ax, std::vector<AreaRecord*> arr, AreaRecord* region) {
  const LayoutParams& p = Params();
  const int n = static_cast<int>(arr.size());
  if (n == 0) return;
  if (ax.vertical) SortAreasByRightDesc(arr.data(), n);
  else SortAreasByTop(arr.data(), n);
  std::vector<AreaRecord*> pending;
  const int cutLo = ax.CutLo(region), cutHi = ax.CutHi(region);
  const int span = std::max(cutHi - cutLo + 1, 1);
  for (;;) {
    int i0 = 0;
    while (i0 < n && !arr[static_cast<size_t>(i0)]) ++i0;
    if (i0 >= n) return;
    // Obstacles that closed the previous band are handled before the next band is taken: blocks
    // touching a pending text region are cut as a set of their own. Pending areas that are not
    // text regions act only as barriers.
    if (!pending.empty()) {
      bool found = false;
      for (size_t pi = 0; pi < pending.size() && !found; ++pi) {
        AreaRecord* P = pending[pi];
        if (!IsTextRegion(P)) continue;
        std::vector<AreaRecord*> list;
        bool got = false;
        for (int e = i0; e < n; ++e) {
          AreaRecord* a = arr[static_cast<size_t>(e)];
          if (!a) continue;
          if (ax.BandLo(a) > ax.BandHi(P)) break;
          if (!Intersect(a, P)) continue;
          list.push_back(a);
          // Only blocks leave the outer list. Another obstacle touching P goes into the inner list
          // but must stay here, because it still limits the outer bands.
          if (IsBlock(a)) {
            arr[static_cast<size_t>(e)] = nullptr;
            got = true;
          }
        }
        if (!got) continue;
        for (AreaRecord* q : pending)
          if (q != P && Intersect(q, P)) list.push_back(q);
        // P is removed and is not part of the inner list, so the recursion no longer stops at it
        // and has one obstacle fewer.
        pending.erase(pending.begin() + static_cast<long>(pi));
        CutBands(ax, list, region);
        found = true;
      }
      if (!found) pending.clear();
      continue;
    }
    // Band phase.
    int bandBottom = ax.BandHi(region);
    bool regionFound = false;
    // The first obstacle in order closes the band at its far edge. Further obstacles that start
    // before that edge join it and can only pull the edge nearer.
    for (int e = i0; e < n; ++e) {
      AreaRecord* a = arr[static_cast<size_t>(e)];
      if (!a || IsBlock(a)) continue;
      pending.push_back(a);
      arr[static_cast<size_t>(e)] = nullptr;
      regionFound = true;
      bandBottom = ax.BandHi(a);
      for (int f = e + 1; f < n; ++f) {
        AreaRecord* b = arr[static_cast<size_t>(f)];
        if (!b) continue;
        if (ax.BandLo(b) > bandBottom) break;
        if (IsBlock(b)) continue;
        pending.push_back(b);
        arr[static_cast<size_t>(f)] = nullptr;
        bandBottom = std::min(bandBottom, ax.BandHi(b));
      }
      break;
    }
    std::vector<AreaRecord*> band;
    int lowest = -0x7fff, lo = 0x7fff, hi = -0x7fff;
    for (int e = i0; e < n; ++e) {
      AreaRecord* a = arr[static_cast<size_t>(e)];
      if (!a || !IsBlock(a)) continue;
      if (ax.BandLo(a) > bandBottom) break;
      // A gap of more than StdCharSize2 after the lowest block taken so far ends the band, so
      // distant text does not blur the profile.
      if (!band.empty() && ax.BandLo(a) > lowest + p.StdCharSize2) break;
      const AreaRecord* meets = nullptr;
      for (AreaRecord* q : pending)
        if (ax.CutMeets(a, q)) {
          meets = q;
          break;
        }
      // A block sharing cut positions with a pending obstacle must end no later than that obstacle
      // begins. Other blocks only have to end within the band. Blocks not taken remain in the list
      // for a later pass.
      const bool take = meets ? ax.BandHi(a) <= ax.BandLo(meets) : ax.BandHi(a) <= bandBottom;
      if (!take) continue;
      arr[static_cast<size_t>(e)] = nullptr;
      band.push_back(a);
      lowest = std::max(lowest, ax.BandHi(a));
      lo = std::min(lo, ax.CutLo(a));
      hi = std::max(hi, ax.CutHi(a));
    }
    // A block that no band can take (it reaches past the region) is left
    // as it is, so the loop always moves on.
    if (band.empty() && !regionFound) arr[static_cast<size_t>(i0)] = nullptr;
    // A single block has nothing to merge with in its band. It has already left the list, so it
    // simply keeps its box.
    if (band.size() < 2) continue;
    // Blocks may reach past the region, while the profile covers only the region. The clamp keeps
    // the indexes valid, and requiring hi above lo guarantees the inner neighbours read after
    // smoothing.
    lo = std::max(lo, cutLo);
    hi = std::min(hi, cutHi);
    if (hi <= lo) continue;
    // Each block adds its band extent at every position it covers. Two stacked blocks 20 and 30
    // deep give 50 where they overlap and 20 or 30 elsewhere.
    std::vector<int32_t> prof(static_cast<size_t>(span), 0);
    for (AreaRecord* a : band)
      for (int c = std::max(ax.CutLo(a), lo); c <= std::min(ax.CutHi(a), hi); ++c)
        prof[static_cast<size_t>(c - cutLo)] += ax.BandExtent(a);
    const std::vector<int32_t> copy = prof;
    // Smoothing works on indexes relative to the region.
    std::vector<int32_t> sm(prof.begin(), prof.end());
    Smooth(sm, lo - cutLo, hi - cutLo, 1);
    // The backward pass catches drops that look like rises from the other side. Vertical text gets
    // only the forward pass.
    if (!ax.vertical) Smooth(sm, lo - cutLo, hi - cutLo, -1);
    // Smoothing leaves both ends alone, so an end whose inner neighbour was zeroed is cleared
    // here. Otherwise it would become a range one position wide.
    if (sm[static_cast<size_t>(lo - cutLo + 1)] == 0) sm[static_cast<size_t>(lo - cutLo)] = 0;
    if (sm[static_cast<size_t>(hi - cutLo - 1)] == 0) sm[static_cast<size_t>(hi - cutLo)] = 0;
    std::vector<int16_t> starts, ends;
    // In this mode the whole region is one range, so the profile has no influence and no
    // refinement follows.
    if (CellLayoutMode == 1) {
      starts.push_back(static_cast<int16_t>(cutLo));
      ends.push_back(static_cast<int16_t>(cutHi));
    } else {
      // Each run of non-zero values becomes one range, with both ends inclusive and in absolute
      // coordinates.
      for (int c = lo; c <= hi; ++c) {
        if (sm[static_cast<size_t>(c - cutLo)] == 0) continue;
        int e = c;
        while (e + 1 <= hi && sm[static_cast<size_t>(e + 1 - cutLo)] != 0) ++e;
        starts.push_back(static_cast<int16_t>(c));
        ends.push_back(static_cast<int16_t>(e));
        c = e;
      }
      if (starts.empty()) continue;
    }
    int k = static_cast<int>(starts.size());
    // The raw copy indexed by absolute cut coordinate.
    std::vector<int32_t> raw(static_cast<size_t>(cutHi + 2), 0);
    // The refinement looks at the profile before smoothing, where ink that smoothing zeroed is
    // still visible. The extra element past cutHi stays 0.
    for (int c = std::max(cutLo, 0); c <= cutHi; ++c) raw[static_cast<size_t>(c)] = copy[static_cast<size_t>(c - cutLo)];
    if (CellLayoutMode != 1 && cutLo >= 0) {
      // With an L1 of 40 the minimum width is 44 for vertical text and 42 for horizontal text.
      const int minWidth = ax.vertical ? 110 * p.L1 / 100 : 85 * p.L1 / 80;
      RefineCutRanges(starts.data(), ends.data(), &k, raw.data(), minWidth, p.L3, lo, hi);
    }
    if (!ax.vertical && CentreAlignedFlag == 1 && k >= 2)
      CentreCutCheck(&k, starts.data(), ends.data(), band.data(), static_cast<int>(band.size()), region);
    ApplyCutRanges(ax, band.data(), static_cast<int>(band.size()), k, starts.data(), ends.data(), region);
  }
}

// Merges the blocks of one band range by range: side by side first, then across the band, then
// areas of other directions, and last whatever now overlaps. Blocks that fit no range are left
// unmerged by these steps. The band must hold no null entries on entry, because its extent is
// measured without a check.
void ApplyCutRanges(const Axis& ax, AreaRecord** band, int n, int k, const int16_t* starts, const int16_t* ends,
                    AreaRecord* region) {
  const LayoutParams& p = Params();
  const int G = GapLimit();
  int bandLo = 0x7fff, bandHi = -0x7fff;
  for (int i = 0; i < n; ++i) {
    bandLo = std::min(bandLo, ax.BandLo(band[i]));
    bandHi = std::max(bandHi, ax.BandHi(band[i]));
  }
  // Children of another or undetermined direction that share the band's extent. They are not in
  // the band's own set, and each may be absorbed once by a suitable block further down.
  std::vector<AreaRecord*> D;
  for (AreaRecord* c = region->firstChild; c; c = c->next)
    if (c->direction != ax.Direction() && ax.BandLo(c) <= bandHi && bandLo <= ax.BandHi(c)) D.push_back(c);
  // Centred text with a single range is joined as a whole, without gap or blocker tests, unless a
  // sub-area meets the joint box.
  if (!ax.vertical && k == 1 && CentreAlignedFlag == 1) {
    int l, t, r, b;
    UnionBox(band, n, &l, &t, &r, &b);
    if (!AnySubMeets(region, l, t, r, b)) {
      for (int i = 1; i < n; ++i) {
        MergeAreas(band[0], band[i], region);
        band[i] = nullptr;
      }
      n = 1;
    }
  }
  std::vector<int> rangeOf(static_cast<size_t>(n), -1);
  // A range owns a block only if it contains it entirely; -1 means the block crosses a range edge
  // or lies outside.
  auto assign = [&](int i) {
    for (int r = 0; r < k; ++r)
      if (starts[r] <= ax.CutLo(band[i]) && ax.CutHi(band[i]) <= ends[r]) return r;
    return -1;
  };
  for (int i = 0; i < n; ++i) {
    if (!band[i]) continue;
    // A block without a range absorbs a close neighbour in the same band and is tested again,
    // until it fits or no partner is left. The partner may already have had a range, and its null
    // entry keeps it out of the lists below.
    for (;;) {
      rangeOf[static_cast<size_t>(i)] = assign(i);
      if (rangeOf[static_cast<size_t>(i)] >= 0) break;
      bool merged = false;
      for (int j = 0; j < n && !merged; ++j) {
        AreaRecord* b = band[j];
        if (j == i || !b || !ax.BandMeets(band[i], b)) continue;
        if (ax.CutGap(band[i], b) <= G && BorderPieceSeparates(ax.vertical ? 0 : 1, band[i], b, region) == 0 &&
            RegionAllows(ax, band[i], b, region) && !ax.Blocker(band[i], b, region)) {
          MergeAreas(band[i], b, region);
          band[j] = nullptr;
          merged = true;
        }
      }
      if (!merged) break;
    }
  }
  for (int r = 0; r < k; ++r) {
    std::vector<AreaRecord*> items;
    for (int i = 0; i < n; ++i)
      if (band[i] && rangeOf[static_cast<size_t>(i)] == r) items.push_back(band[i]);
    // Along the range.
    for (size_t a = 0; a < items.size(); ++a) {
      AreaRecord* A = items[a];
      if (!A) continue;
      for (size_t b = a + 1; b < items.size(); ++b) {
        AreaRecord* B = items[b];
        if (!B) continue;
        // Items are sorted by where they start in the band, so once one starts beyond A the later
        // ones do too.
        if (!ax.BandMeets(A, B)) break;
        if (ax.Blocker(A, B, region)) continue;
        if (!ax.vertical) {
          const int gap = ax.CutGap(A, B);
          if (gap > p.StdCharSize4 && CellLayoutMode != 1) continue;
          // A separating border piece counts only when one side has at most one segment and the
          // gap is wide. Two blocks of several lines merge across it.
          if (BorderPieceSeparates(1, A, B, region) == 1 && (A->segmentCount <= 1 || B->segmentCount <= 1) &&
              gap > p.StdCharSize15)
            continue;
          if (!RegionAllows(ax, A, B, region)) continue;
        }
        MergeAreas(A, B, region);
        items[b] = nullptr;
      }
    }
    // Across the bands inside the range.
    for (size_t a = 0; a < items.size(); ++a) {
      AreaRecord* A = items[a];
      if (!A) continue;
      for (size_t b = a + 1; b < items.size(); ++b) {
        AreaRecord* B = items[b];
        if (!B) continue;
        // The tests in this loop mostly break instead of skipping, so A never joins a later block
        // over the head of one it could not join.
        if (ax.BandGap(A, B) > G) break;
        if (!ax.vertical && B->width <= p.L6) break;
        if (FindDecidedBlocker(A, B, region)) break;
        if (!ax.vertical) {
          if (A->left < B->left && B->left - A->left > 6 * p.StdCharSize) break;
          // The next block may end short of A by half of A's width, or by L1 if that is larger.
          // With a width of 400 and an L1 of 40, ending 180 short still merges and 210 short
          // stops.
          if (A->right > B->right && A->right - B->right > std::max<int>(p.L1, A->width / 2)) break;
        }
        if (!RegionAllows(ax, A, B, region)) break;
        MergeAreas(A, B, region);
        items[b] = nullptr;
      }
    }
    int boxBandLo = 0x7fff, boxBandHi = -0x7fff;
    for (AreaRecord* it : items)
      if (it) {
        boxBandLo = std::min(boxBandLo, ax.BandLo(it));
        boxBandHi = std::max(boxBandHi, ax.BandHi(it));
      }
    if (boxBandLo > boxBandHi) continue;
    const int boxCut = ends[r] - starts[r] + 1, boxBand = boxBandHi - boxBandLo + 1;
    const int widen = ax.vertical ? p.L6 : p.StdCharSize15;
    for (AreaRecord*& X : D) {
      if (!X) continue;
      bool offered;
      // Text of the opposite direction must lie fully inside the range's box. An area of
      // undetermined direction only has to touch that box, extended by widen along the band.
      if (X->direction == (ax.vertical ? kDirectionHorizontal : kDirectionVertical)) {
        offered = starts[r] <= ax.CutLo(X) && ax.CutHi(X) <= ends[r] && boxBandLo <= ax.BandLo(X) &&
                  ax.BandHi(X) <= boxBandHi;
      } else if (X->direction == kDirectionUndetermined) {
        offered = ax.CutLo(X) <= ends[r] && starts[r] <= ax.CutHi(X) && ax.BandLo(X) <= boxBandHi + widen &&
                  boxBandLo - widen <= ax.BandHi(X);
      } else {
        offered = false;
      }
      if (!offered) continue;
      AreaRecord* Y = nullptr;
      // The nearest item along the band wins. On equal band gaps horizontal text prefers the
      // smaller cut gap, and the later item if those are equal too; vertical text takes the later
      // item whose cut gap fits the range width.
      int bestBand = boxBand, bestCut = boxCut;
      for (AreaRecord* it : items) {
        if (!it || FindDecidedBlocker(it, X, region) || !RegionAllows(ax, it, X, region)) continue;
        const int bg = ax.BandGap(it, X), cg = ax.CutGap(it, X);
        // The sideways allowance depends on position: an item at band gap zero must be nearer than
        // L1, any other within StdCharSize4.
        if (bg != 0 ? cg > p.StdCharSize4 : cg >= p.L1) continue;
        if (bg < bestBand) {
          Y = it;
          bestBand = bg;
          bestCut = cg;
        } else if (bg == bestBand && cg <= (ax.vertical ? boxCut : bestCut)) {
          Y = it;
          if (!ax.vertical) bestCut = cg;
        }
      }
      if (Y && bestBand <= G && !HasOption(kOptExtraTextSteps)) {
        MergeAreas(Y, X, region);
        X = nullptr;
      }
    }
    // Merged boxes have grown and may now overlap items already passed, so b starts again from 0
    // for each item.
    for (size_t a = 0; a < items.size(); ++a) {
      if (!items[a]) continue;
      for (size_t b = 0; b < items.size(); ++b) {
        if (b == a || !items[b] || !Intersect(items[a], items[b])) continue;
        MergeAreas(items[a], items[b], region);
        items[b] = nullptr;
      }
    }
  }
}

// Returns blocks of the wanted direction followed by the region's sub-areas as obstacles. Without
// any such block the result is empty, even if sub-areas exist, and the callers then do nothing.
std::vector<AreaRecord*> CutSet(AreaRecord* region, bool vertical) {
  std::vector<AreaRecord*> v;
  const uint8_t want = vertical ? kDirectionVertical : kDirectionHorizontal;
  for (AreaRecord* c = region->firstChild; c; c = c->next)
    if (c->direction == want) v.push_back(c);
  if (v.empty()) return v;
  for (AreaRecord* s = region->firstSub; s; s = s->next) {
    if (s->kind == kAreaTextInFigure && s->direction == (vertical ? kDirectionHorizontal : kDirectionVertical))
      continue;
    v.push_back(s);
  }
  return v;
}

}  // namespace

// Corrects ranges in place against the unsmoothed profile and lowers k when ranges merge. The copy
// is indexed by absolute coordinate, so every range must lie within lo to hi and the array must
// cover them.
void RefineCutRanges(int16_t* starts, int16_t* ends, int* k, const int32_t* copy, int minWidth, int mergeGap, int lo,
                     int hi) {
  const LayoutParams& p = Params();
  int n = *k;
  if (n <= 0) return;
  while (starts[0] - 1 >= lo && copy[starts[0] - 1] != 0) --starts[0];
  while (ends[n - 1] + 1 <= hi && copy[ends[n - 1] + 1] != 0) ++ends[n - 1];
  if (n == 1) return;
  for (int j = 0; j + 1 < n; ++j) {
    int a = ends[j] + 1;
    while (a < starts[j + 1] && copy[a] != 0) ++a;
    if (a >= starts[j + 1]) continue;
    int b = a;
    while (b + 1 < starts[j + 1] && copy[b + 1] == 0) ++b;
    // The ranges grow up to the first empty run between them if it is wide enough. With ranges
    // ending at 50 and starting at 70 and an empty run from 56 to 65, they become 56 and 65, each
    // including one empty position.
    if (b - a + 1 >= p.L24) {
      ends[j] = static_cast<int16_t>(a);
      starts[j + 1] = static_cast<int16_t>(b);
    }
  }
  auto remove = [&](int at) {
    for (int i = at; i + 1 < n; ++i) {
      starts[i] = starts[i + 1];
      ends[i] = ends[i + 1];
    }
    --n;
  };
  for (int j = 0; j < n;) {
    if (n <= 1) break;
    const int w = ends[j] - starts[j] + 1;
    // Ranges of full width stay, and so do those no wider than L24; only widths in between are
    // candidates for merging.
    if (w >= minWidth || w <= p.L24) {
      ++j;
      continue;
    }
    const bool last = j == n - 1;
    bool weak;
    if (!last) {
      // A range is weak if it is very narrow, if ink continues straight past the facing edges, or
      // if the profile over both ranges stays low. Except for the last range, the gap to the next
      // one must also be below L4.
      weak = w <= p.L1 / 2 || copy[ends[j] + 1] != 0 || copy[starts[j + 1] - 1] != 0 ||
             MaxInRange32(starts[j], ends[j + 1], copy) < 2 * p.L3;
      weak = weak && starts[j + 1] - ends[j] < p.L4;
    } else {
      weak = w <= p.L1 / 2 || copy[starts[j] - 1] != 0 || copy[ends[j - 1] + 1] != 0 ||
             MaxInRange32(starts[j - 1], ends[j], copy) < 2 * p.L3;
    }
    if (!weak) {
      ++j;
      continue;
    }
    bool merged = false;
    if (j == 0) {
      if (starts[1] - ends[0] <= mergeGap) {
        ends[0] = ends[1];
        remove(1);
        merged = true;
      }
    } else if (last) {
      if (starts[j] - ends[j - 1] <= mergeGap) {
        ends[j - 1] = ends[j];
        --n;
        merged = true;
      }
    } else {
      const int dp = starts[j] - ends[j - 1], dn = starts[j + 1] - ends[j];
      bool toPrev = false, toNext = false;
      if (dp < dn && dp <= mergeGap) toPrev = true;
      else if (dn < dp && dn <= mergeGap) toNext = true;
      else if (dp == dn && dp <= mergeGap) {
        // At equal distances the narrower neighbour takes the range, and the previous one if both
        // are equally wide.
        const int wp = ends[j - 1] - starts[j - 1] + 1, wn = ends[j + 1] - starts[j + 1] + 1;
        if (wn < wp) toNext = true;
        else toPrev = true;
      }
      if (toPrev) {
        ends[j - 1] = ends[j];
        remove(j);
        merged = true;
      } else if (toNext) {
        starts[j + 1] = starts[j];
        remove(j);
        merged = true;
      }
    }
    // After a merge the index stays, because a different or larger range now sits at j and needs
    // its own test. The last range has no successor, so it always moves on.
    if (!merged || last) ++j;
  }
  *k = n;
}

// Collapses the ranges of centred text into one when the gaps seem to come from uneven line
// lengths instead of real columns. Any sub-area within the blocks' joint box leaves the ranges
// unchanged.
void CentreCutCheck(int* k, int16_t* starts, int16_t* ends, AreaRecord** band, int n, AreaRecord* region) {
  const LayoutParams& p = Params();
  int l, t, r, b;
  UnionBox(band, n, &l, &t, &r, &b);
  if (AnySubMeets(region, l, t, r, b)) return;
  const int c = (region->left + region->right) / 2;
  auto one = [&] {
    ends[0] = ends[*k - 1];
    *k = 1;
  };
  if (c < starts[0] || c > ends[*k - 1]) {
    one();
    return;
  }
  if (*k != 2) return;
  std::vector<AreaRecord*> first, second;
  int a = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    if (!band[i]) continue;
    if (band[i]->left <= ends[0] && starts[0] <= band[i]->right) {
      first.push_back(band[i]);
      a += CountTextLines(band[i]);
    } else {
      second.push_back(band[i]);
      bb += CountTextLines(band[i]);
    }
  }
  // When exactly one side has a single line, the split survives only if the region's centre falls
  // in the gap between the ranges.
  if ((a == 1) != (bb == 1)) {
    if (!(c >= ends[0] && c <= starts[1])) one();
    return;
  }
  if (a < 3 && bb < 3) return;
  std::vector<AreaRecord*>& side = bb > a ? second : first;
  const int lines = bb > a ? bb : a;
  std::stable_sort(side.begin(), side.end(), [](const AreaRecord* x, const AreaRecord* y) { return x->top < y->top; });
  // Counts lines in the fuller side whose left or right edge jumps by more than StdCharSize2 from
  // the line before, also across block borders. The first line is compared with itself and never
  // counts. With 6 lines, 4 jumps exceed 3 and the split is dropped, while 3 keep it.
  int ragged = 0;
  const LineSegment* prev = nullptr;
  for (AreaRecord* blk : side) {
    for (const LineSegment* s = blk->firstSegment; s; s = s->next) {
      const LineSegment* q = prev ? prev : s;
      if (std::abs(s->left - q->left) > p.StdCharSize2 || std::abs(s->right - q->right) > p.StdCharSize2) ++ragged;
      prev = s;
    }
  }
  if (ragged > lines / 2) one();
}

// Entries of the caller's band array become null as their blocks are merged away.
void ApplyCutRangesH(AreaRecord** band, int n, int k, int16_t* starts, int16_t* ends, AreaRecord* region) {
  ApplyCutRanges(Axis{false}, band, n, k, starts, ends, region);
}

void ApplyCutRangesV(AreaRecord** band, int n, int k, int16_t* starts, int16_t* ends, AreaRecord* region) {
  ApplyCutRanges(Axis{true}, band, n, k, starts, ends, region);
}

// The areas are copied into a vector, so the caller's array keeps its pointers even where a merge
// has absorbed the area.
void CutBandsH(AreaRecord** areas, int n, AreaRecord* region) {
  CutBands(Axis{false}, std::vector<AreaRecord*>(areas, areas + n), region);
}

void CutBandsV(AreaRecord** areas, int n, AreaRecord* region) {
  CutBands(Axis{true}, std::vector<AreaRecord*>(areas, areas + n), region);
}

void ProjectionCutH(AreaRecord* region) {
  std::vector<AreaRecord*> v = CutSet(region, false);
  if (!v.empty()) CutBandsH(v.data(), static_cast<int>(v.size()), region);
}

void ProjectionCutV(AreaRecord* region) {
  std::vector<AreaRecord*> v = CutSet(region, true);
  if (!v.empty()) CutBandsV(v.data(), static_cast<int>(v.size()), region);
}

}  // namespace orientocr::layout
