// Merge decisions between a line and its neighbours: vetoes by blocks,
// figures, border pieces and lines spanning the gap; the nearest partner.
#include <algorithm>

#include "area_relations.h"
#include "area_separators.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "non_text_strips.h"
#include "overlap_resolution.h"

namespace orientocr::layout {

namespace {

// Decides whether two text lines of a region may be joined, and finds the nearest area a line
// could join. FindNearestMergePartner walks the region's children and puts plausible candidates
// through TestMergePair, where 2 refuses the pair and 0 lets it through; FindNearestRegion makes a
// comparable search among the sub-areas without that test. Both searches stop at the first area
// that starts too far below the line, so the lists must be ordered by top. Distances are judged
// against the limits in Params(), and an answer is only reported: the joining itself is left to
// the caller.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

struct Box {
  int l, r, t, b;
};

bool Meets(const AreaRecord* a, const Box& u) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, u.l, u.r, u.t, u.b) != 0;
}

int MiddleRow(const LineSegment* s) { return (s->top + s->bottom) / 2; }
int MiddleColumn(const LineSegment* s) { return (s->left + s->right) / 2; }

// Only a pair of opposite directions can be refused here. It passes if the two are separated
// purely along the candidate's own writing direction, if the candidate is at most one and a half
// times as long as the line in that direction, or if the line is no more than two character sizes
// long across it.
int ByDirection(const AreaRecord* c, const AreaRecord* l, int hgap, int vgap) {
  const int t2 = 2 * Params().StdCharSize;
  if (c->direction == kDirectionVertical && l->direction == kDirectionHorizontal)
    return ((vgap != 0 && hgap == 0) || c->height <= l->height * 3 / 2 || l->width <= t2) ? 0 : 2;
  if (c->direction == kDirectionHorizontal && l->direction == kDirectionVertical)
    return ((hgap != 0 && vgap == 0) || c->width <= l->width * 3 / 2 || l->height <= t2) ? 0 : 2;
  return 0;
}

// The spanning-line search over one list; answers 1 as soon as a spanning
// area lies within `stop` of L or C.
template <class Gap>
bool SpanSearch(AreaRecord* first, bool subAreas, AreaRecord* line, AreaRecord* cand, const Box& u, int gs, int ge,
                bool vertical, Gap gap, int* best, int* bestL, int* bestC, int* spanSize, bool strict) {
  const LayoutParams& p = Params();
  const int t2 = 2 * p.StdCharSize;
  for (AreaRecord* d = first; d; d = d->next) {
    if (d == line || d == cand) continue;
    const int d0 = vertical ? d->top : d->left, d1 = vertical ? d->bottom : d->right;
    const int u0 = vertical ? u.t : u.l, u1 = vertical ? u.b : u.r;
    if (!Overlap(d0, d1, u0, u1)) continue;
    // A sub-area enclosing both boxes is their container, not something lying across the gap
    // between them.
    if (subAreas && d->left <= u.l && d->right >= u.r && d->top <= u.t && d->bottom >= u.b) continue;
    const int cs = std::max(d0, u0), ce = std::min(d1, u1);
    // To span, an area must cover the whole gap and reach at least L6 into one of the two boxes,
    // or to that box's far edge if it is shorter. With L6 = 10, a gap from 90 to 110 and a union
    // from 0 to 200, an area from 80 to 111 spans, while one from 85 to 115 does not.
    const bool spans = (cs <= std::max(gs - p.L6, u0) && ce > ge) || (cs < gs && ce >= std::min(ge + p.L6, u1));
    if (spans) {
      const int gl = gap(d, line);
      const int gc = gap(d, cand);
      const int g = std::min(gl, gc);
      if (g < *best) {
        *best = g;
        *spanSize = vertical ? d->height : d->width;
      }
      if (strict ? *best < t2 : *best <= t2) return true;
    } else {
      const int l0 = vertical ? line->top : line->left, l1 = vertical ? line->bottom : line->right;
      const int c0 = vertical ? cand->top : cand->left, c1 = vertical ? cand->bottom : cand->right;
      // An area that does not span is still remembered as a close neighbour of the box it
      // overlaps, because such neighbours can outweigh a distant spanning area later.
      if (Overlap(d0, d1, l0, l1)) *bestL = std::min(*bestL, gap(d, line));
      if (Overlap(d0, d1, c0, c1)) *bestC = std::min(*bestC, gap(d, cand));
    }
  }
  return false;
}

// Looks for a third area running across the gap between the two boxes, first among the children
// and then, in one special case, among the sub-areas. Both passes share the same running minima,
// so the second continues from what the first found.
int SpanningLineNear(AreaRecord* line, AreaRecord* cand, AreaRecord* region, bool vertical) {
  const LayoutParams& p = Params();
  const Box u{std::min(line->left, cand->left), std::max(line->right, cand->right), std::min(line->top, cand->top),
              std::max(line->bottom, cand->bottom)};
  int gs, ge;
  if (!vertical) {
    const AreaRecord* first = line->left <= cand->left ? line : cand;
    const AreaRecord* second = first == line ? cand : line;
    gs = first->right;
    ge = second->left;
  } else {
    const AreaRecord* first = line->top <= cand->top ? line : cand;
    const AreaRecord* second = first == line ? cand : line;
    gs = first->bottom;
    ge = second->top;
  }
  auto gap = [vertical](const AreaRecord* a, const AreaRecord* b) {
    return static_cast<int>(vertical ? RowEnvelopeGap(a, b) : ColumnEnvelopeGap(a, b));
  };
  int best = p.L1, bestL = p.L1, bestC = p.L1, span = 0;
  if (SpanSearch(region->firstChild, false, line, cand, u, gs, ge, vertical, gap, &best, &bestL, &bestC, &span, false))
    return 1;
  // Each box has its own close neighbour that does not cross the gap, which settles the question
  // before the sub-areas are searched.
  if (bestL < p.L6 && bestC < p.L6) return 0;
  const bool lineSingle = CountTextLines(line) == 1;
  const bool candSingle = CountTextLines(cand) == 1;
  int pos = 0;
  // Sub-areas count only when exactly one of the two is a single text line and a segment of the
  // other is found opposite it.
  if (lineSingle != candSingle) {
    AreaRecord* single = lineSingle ? line : cand;
    AreaRecord* other = lineSingle ? cand : line;
    pos = vertical ? FindSegmentOverColumns(single, other) : FindSegmentOverRows(single, other);
    if (pos && SpanSearch(region->firstSub, true, line, cand, u, gs, ge, vertical, gap, &best, &bestL, &bestC, &span,
                          true))
      return 1;
  }
  // best still at its starting value means that no spanning area came nearer than L1. Otherwise a
  // later segment position or a span above half the image is enough; failing both, the spanning
  // area must be strictly nearer than the other neighbours of both boxes.
  if (best >= p.L1) return 0;
  if (pos > 1) return 1;
  if (span > (vertical ? CurrentRun.image.height : CurrentRun.image.width) / 2) return 1;
  if (bestL <= best || bestC <= best) return 0;
  return 1;
}

}  // namespace

int SpanningLineNearH(AreaRecord* line, AreaRecord* candidate, AreaRecord* region) {
  return SpanningLineNear(line, candidate, region, false);
}

int SpanningLineNearV(AreaRecord* line, AreaRecord* candidate, AreaRecord* region) {
  return SpanningLineNear(line, candidate, region, true);
}

// Answers 2 to refuse the pair and 0 to allow it. A non-zero flag skips the vetoes by third areas,
// leaving only the tests on the pair itself. The gaps are those between the two boxes, as the
// caller measured them.
int TestMergePair(AreaRecord* region, AreaRecord* c, AreaRecord* l, int16_t hgap, int16_t vgap, int16_t flag) {
  const LayoutParams& p = Params();
  const int t2 = 2 * p.StdCharSize;
  const Box u{std::min(c->left, l->left), std::max(c->right, l->right), std::min(c->top, l->top),
              std::max(c->bottom, l->bottom)};
  if (flag == 0) {
    for (AreaRecord* d = region->firstChild; d && d->top <= u.b; d = d->next) {
      if (d == c || d == l || !Meets(d, u)) continue;
      if (d->stepFlags & kBlockLineStructured) return 2;
      int16_t h, v;
      // The gaps written to h and v are not needed here; only the returned distances count. Both
      // the third area and the line must be at least L12 away from the candidate.
      if (d->direction != c->direction && AreaBoxGaps(d, c, &h, &v) >= p.L12 && AreaBoxGaps(l, c, &h, &v) >= p.L12)
        return 2;
      const bool sideways = d->left < u.l - p.L24 || d->right > u.r + p.L24;
      const bool upDown = d->top < u.t - p.L24 || d->bottom > u.b + p.L24;
      // Sticking out on one axis alone is tolerated, as a long line or tall column may do so;
      // sticking out by more than L24 on both axes refuses the pair.
      if (sideways && upDown) return 2;
    }
    for (AreaRecord* s = region->firstSub; s; s = s->next)
      if (s->kind == kAreaTextInFigure && Meets(s, u)) return 2;
  }
  if (c->direction == kDirectionHorizontal) {
    if (hgap == 0 && vgap != 0) return 2;
    if (hgap == 0 && vgap == 0) {
      if (l->bottom < c->bottom && c->firstSegment) {
        const LineSegment* s = c->firstSegment;
        const int ov = OverlapRatio(l->left, l->right, s->left, s->right);
        // The line reaches into the upper half of the first segment or above it while covering
        // only part of its width. Ratios of 0 and 10000 do not refuse. For a segment from row 10
        // to 30 the middle is 20, so a line starting at row 20 still counts.
        if (l->top <= MiddleRow(s) && ov > 0 && ov < 10000) return 2;
      }
      if (c->top < l->top && c->lastSegment) {
        const LineSegment* s = c->lastSegment;
        const int ov = OverlapRatio(l->left, l->right, s->left, s->right);
        if (l->bottom >= MiddleRow(s) && ov > 0 && ov < 10000) return 2;
      }
      return ByDirection(c, l, hgap, vgap);
    }
    if (vgap == 0) {
      if (l->height > c->height * 3 / 2 || hgap > t2 || BorderPieceSeparates(1, l, c, region)) return 2;
      // Side by side, the pair is refused unless there is positive evidence: a third area spanning
      // the gap, or components that match the segments. The spanning search is not made for a
      // vertical line.
      if ((l->direction != kDirectionVertical && SpanningLineNearH(l, c, region)) || ComponentsMatchSegmentsH(l, c))
        return 0;
      return 2;
    }
    return ByDirection(c, l, hgap, vgap);
  }
  if (c->direction == kDirectionVertical) {
    if (vgap == 0 && hgap != 0) return 2;
    if (hgap == 0 && vgap == 0) {
      // Here the first segment is checked against a line lying towards the right and the last
      // against one towards the left, which fits columns stored from right to left.
      if (c->left < l->left && c->firstSegment) {
        const LineSegment* s = c->firstSegment;
        const int ov = OverlapRatio(l->top, l->bottom, s->top, s->bottom);
        if (l->right >= MiddleColumn(s) && ov > 0 && ov < 10000) return 2;
      }
      if (l->right < c->right && c->lastSegment) {
        const LineSegment* s = c->lastSegment;
        const int ov = OverlapRatio(l->top, l->bottom, s->top, s->bottom);
        if (l->left <= MiddleColumn(s) && ov > 0 && ov < 10000) return 2;
      }
      return ByDirection(c, l, hgap, vgap);
    }
    if (hgap == 0) {
      if (l->width > c->width * 3 / 2 || vgap > t2 || BorderPieceSeparates(0, l, c, region)) return 2;
      if ((l->direction != kDirectionHorizontal && SpanningLineNearV(l, c, region)) || ComponentsMatchSegmentsV(l, c))
        return 0;
      return 2;
    }
  }
  return ByDirection(c, l, hgap, vgap);
}

// Returns null if nothing qualifies, and then gap holds the smaller side of the region, not a
// measured distance. Callers must therefore check the pointer first.
AreaRecord* FindNearestMergePartner(AreaRecord* region, AreaRecord* line, int16_t* gap, int16_t flag) {
  const int t2 = 2 * Params().StdCharSize;
  int best = std::min(region->height, region->width);
  AreaRecord* taken = nullptr;
  for (AreaRecord* c = region->firstChild; c && c->top <= line->bottom + t2; c = c->next) {
    if (c == line || c->bottom < line->top - t2) continue;
    int16_t h, v;
    const int m = AreaBoxGaps(line, c, &h, &v);
    if (!(m < best || m == 0) || RegionBetweenAreas(c, line, region)) continue;
    // Areas separated on both axes are diagonal neighbours and are not considered.
    if (h != 0 && v != 0) continue;
    if (TestMergePair(region, c, line, h, v, flag) == 2) continue;
    // Among candidates at distance 0 the first one stays, unless a later one interleaves with the
    // line and the one taken does not.
    if (!(best != 0 || m != 0 || !taken || (LinesInterleave(c, line) && !LinesInterleave(taken, line)))) continue;
    // Boxes can touch while their contents are far apart, so the envelopes must also come within
    // two character sizes.
    if (std::min(ColumnEnvelopeGap(c, line), RowEnvelopeGap(c, line)) > t2) continue;
    taken = c;
    best = m;
  }
  *gap = static_cast<int16_t>(best);
  return taken;
}

}  // namespace orientocr::layout

namespace orientocr::layout {

namespace {
bool Contains(const AreaRecord* outer, const AreaRecord* a) {
  return a->left >= outer->left && a->right <= outer->right && a->top >= outer->top && a->bottom <= outer->bottom;
}
}  // namespace

// Reports the sub-area, its distance and the gaps on each axis. Without a match the pointer is
// null, both axis gaps are 0 and gap is the smaller side of the region.
AreaRecord* FindNearestRegion(AreaRecord* region, AreaRecord* line, int16_t* gap, int16_t* hgap, int16_t* vgap,
                              AreaRecord* other, int16_t limit, int16_t flag) {
  const int t15 = Params().StdCharSize15;
  int best = std::min(region->width, region->height);
  AreaRecord* taken = nullptr;
  int16_t takenH = 0, takenV = 0;
  for (AreaRecord* s = region->firstSub; s; s = s->next) {
    if (s->top > line->bottom + t15) break;
    if ((s->kind & 0x7f) == 0 || s->kind == 0x110 || (s->kind & 0x800)) continue;
    if (s->bottom < line->top - t15) continue;
    // A text region that already encloses the line together with the other area, or with the area
    // taken so far, is their common container and cannot be the answer.
    if (s->kind == kAreaTextRegion && Contains(s, line) &&
        ((other && Contains(s, other)) || (taken && Contains(s, taken))))
      continue;
    int16_t h, v;
    const int g = AreaBoxGaps(line, s, &h, &v);
    if (g > limit || g > t15) continue;
    // Together with the later demand that one gap be 0, this leaves a rule eligible only beyond
    // its ends, not alongside its length.
    if ((s->kind & kAreaHorizontalRule) && h == 0) continue;
    if ((s->kind & kAreaVerticalRule) && v == 0) continue;
    bool considered;
    if (s->kind & 1) {
      considered = !RegionBetweenAreas(s, line, region) && (flag || !FindBlocker(s, line, region));
    } else {
      if ((s->kind == kAreaTextRegion || s->kind == kAreaRegion) && g == 0 &&
          InkGapRegionToArea(s, line, static_cast<int16_t>(t15)) > t15 && RegionTouchesBigBlock(s, region))
        continue;
      // A group is represented by its first sub-area, whose component node is used to look for
      // something in between. Without a node there is nothing to test and the area is considered.
      AreaRecord* holder = (s->flags & kAreaGroup) && s->firstSub ? s->firstSub : s;
      considered = !holder->firstComponent || !RegionBetweenAreaAndNode(line, s, holder->firstComponent, region);
    }
    if (!considered) continue;
    if (other && s->kind == kAreaRegion && Contains(s, other) && g == 0) {
      const bool tl = IsTextLikeArea(line) != 0, tx = IsTextLikeArea(other) != 0;
      // When the region already holds the other area, a narrow limit rejects it if either area is
      // text-like, a wider one only if both are.
      if ((limit <= t15 && (tl || tx)) || (limit > t15 && tl && tx)) continue;
    }
    // Equal distances keep the earlier area. The exception below lets a later area that meets an
    // already touching text region take its place; best then stays 0 and only the axis gaps are
    // updated.
    if (g < best && (h == 0 || v == 0)) {
      taken = s, best = g, takenH = h, takenV = v;
    } else if (best == 0 && taken && taken->kind == kAreaTextRegion && Meets(s, Box{taken->left, taken->right,
                                                                                        taken->top, taken->bottom}) &&
               (h == 0 || v == 0)) {
      taken = s, takenH = h, takenV = v;
    }
    // No later area can replace a non-text-region at distance 0, so the walk can end.
    if (best == 0 && taken && taken->kind != kAreaTextRegion) break;
  }
  *gap = static_cast<int16_t>(best);
  *hgap = takenH;
  *vgap = takenV;
  return taken;
}

}  // namespace orientocr::layout
