/*
 * Settles the small and loose blocks of a region one by one: a block is merged with a near line,
 * given to a near region, put under a group, dropped or left alone. RegroupBlockLines first sorts,
 * merges and flags the blocks, and Decide relies on those flags. Decide weighs the nearest merge
 * partner P against the nearest region Q by points and returns the block to look at next. The
 * child list changes during the walk, so the successor is read before each decision.
 */
#include "block_regrouping.h"

#include <algorithm>

#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "area_separators.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"

namespace orientocr::layout {

namespace {

// With L24 = 24 this accepts boxes up to 24 by 13 pixels, lying or standing.
bool Tiny(const AreaRecord* a, int L24) {
  return (a->height <= L24 / 2 + 1 && a->width <= L24) || (a->width <= L24 / 2 + 1 && a->height <= L24);
}

bool ThinFar(const AreaRecord* a, int gap, int L24) {
  return gap > L24 && (a->height <= L24 || a->width <= L24);
}

// Only unlinks the block. Its record stays usable, and several callers go on to append it to
// another list.
void Drop(AreaRecord* l, AreaRecord* r) { UnlinkAreaFromList(&r->firstChild, &r->lastChild, l); }

// A gap of exactly t still counts as meeting.
bool MeetsWidened(const AreaRecord* l, const AreaRecord* q, int t) {
  return l->left <= q->right + t && q->left - t <= l->right && l->top <= q->bottom + t && q->top - t <= l->bottom;
}

bool ColumnsWithin(const AreaRecord* l, const AreaRecord* q, int t) {
  return l->left >= q->left - t && l->right <= q->right + t;
}

// Merges L and P and goes on from the merged block; when nothing was merged
// the walk moves on, so it cannot decide the same block forever.
AreaRecord* MergeOrMoveOn(AreaRecord* l, AreaRecord* p, AreaRecord* r, AreaRecord* following) {
  const int before = CountAreaList(r->firstChild);
  AreaRecord* next = MergeLinePair(l, p, r);
  return CountAreaList(r->firstChild) < before ? next : following;
}

AreaRecord* Decide(AreaRecord* R, AreaRecord* L, AreaRecord* following, int t0, int16_t mode) {
  const LayoutParams& p = Params();
  const int L24 = p.L24;
  int16_t gP = static_cast<int16_t>(std::min(R->height, R->width));
  int16_t gS = gP, hS = 0, vS = 0;
  AreaRecord* P = FindNearestMergePartner(R, L, &gP, mode);
  AreaRecord* Q = FindNearestRegion(R, L, &gS, &hS, &vS, P, gP, mode);
  const bool extra = HasOption(kOptExtraTextSteps);
  if (extra && P && (ThinFar(P, gP, L24) || Tiny(P, L24))) P = nullptr;
  // The nearer side starts with 2 points and the other with 1; equal gaps give 1 each. A side
  // without a candidate, or a partner farther than 2 * t0, falls to 0 and can gain nothing later,
  // as each increase asks for a non-zero score. With gP = 4, gS = 9, n = 3 and k not 1, the
  // partner gets 2 + 1 + 1 = 4 against 1 and the block is merged.
  int sP = 1, sR = 1;
  if (gP < gS) sP = 2;
  else if (gS < gP) sR = 2;
  if (!Q) sR = 0;
  if (!P || gP > 2 * t0) sP = 0;
  int16_t n = 0;
  const int k = IsSpeckBlock(L, &n, Q, gS);
  if (sP == 0 && sR == 0) {
    if (n == 1 && k == 1) Drop(L, R);
    return following;
  }
  if (k == 1) {
    L->stepFlags |= kBlockNotText;
    if (sR) ++sR;
  } else if (sP) {
    ++sP;
  }
  if (n >= 3) {
    if (sP) ++sP;
  } else if (sR) {
    ++sR;
  }
  const bool nearLine = (L->stepFlags & kBlockNearLine) != 0;
  // On equal points the partner wins only with n of 3 or more, but a block flagged as near a line
  // goes to its partner whatever the points.
  if (sP && (sP > sR || (sP == sR && n >= 3) || nearLine)) {
    if (extra && (ThinFar(L, gP, L24) || Tiny(L, L24))) {
      Drop(L, R);
      return following;
    }
    if (k == 1 && gP > t0 && L->height <= p.StdCharSize2 && L->width <= p.StdCharSize2) {
      Drop(L, R);
      return following;
    }
    return MergeOrMoveOn(L, P, R, following);
  }
  if (!Q) return following;
  // Region path.
  bool above = false;
  // Looks for a single horizontal line just above a region. With t0 = 20 its bottom must lie 1 to
  // 30 pixels above the region's top, with nothing between the two.
  if (sP == 0 && (Q->kind == kAreaTextRegion || Q->kind == kAreaRegion || Q->kind == kAreaCellGroup) &&
      L->direction == kDirectionHorizontal && CountTextLines(L) == 1 && L->bottom >= Q->top - (3 * t0) / 2 &&
      L->bottom <= Q->top - 1) {
    int16_t other = 0;
    int16_t hard = 0;
    if (OverlapRatioMax(L->left, L->right, Q->left, Q->right, &other) > 7000 && !FindBlocker(L, Q, R) &&
        !FindOverlappingRegion(L, Q, R, &hard))
      above = true;
  }
  auto markAbove = [&] {
    if (above) L->kind = static_cast<uint16_t>(L->kind | 0x80);
    return following;
  };
  // Figure text takes the block only if vS is 0 for horizontal text, or hS for vertical text.
  // Otherwise a merge partner has the next claim, and without one a small speck is dropped.
  if (Q->kind == kAreaTextInFigure) {
    if ((Q->direction == kDirectionHorizontal && vS == 0) || (Q->direction == kDirectionVertical && hS == 0)) {
      if (extra && L->direction != Q->direction && (k == 1 || ThinFar(L, gS, L24))) {
        Drop(L, R);
        return following;
      }
      MergeAreaByComponents(L, Q, R);
      return following;
    }
    if (sP) {
      if (k == 1 && gP > t0) {
        Drop(L, R);
        return following;
      }
      return MergeOrMoveOn(L, P, R, following);
    }
    if (k == 1 && L->height <= L24 && L->width <= L24) Drop(L, R);
    return following;
  }
  // A region farther than t0 cannot take the block even if it won on points, so the partner gets a
  // second chance here.
  if (!MeetsWidened(L, Q, t0)) {
    if (sP) {
      if (k == 1 && gP > p.StdCharSize && L->height <= L24 && L->width <= L24) {
        Drop(L, R);
        return following;
      }
      return MergeOrMoveOn(L, P, R, following);
    }
    if (k == 1 && L->height <= L24 && L->width <= L24) {
      Drop(L, R);
      return following;
    }
    return markAbove();
  }
  const uint8_t low = static_cast<uint8_t>(Q->kind & 0xff);
  // The kind bits are tested in a fixed order and the first match decides, so moving a branch
  // changes the result for kinds with several bits.
  if (low & 1) {
    if ((hS != 0 && vS == 0 && L->direction == kDirectionHorizontal) ||
        (vS != 0 && hS == 0 && L->direction == kDirectionVertical)) {
      Q->direction = L->direction;
      MergeAreaByComponents(L, Q, R);
      Q->kind = kAreaTextInFigure;
    }
    return following;
  }
  auto rulePiece = [&](bool horizontal) {
    const int16_t gapAcross = horizontal ? hS : vS;
    if (gapAcross == 0) return;
    const int size = horizontal ? L->height : L->width;
    const int qSize = horizontal ? Q->height : Q->width;
    const bool hasChildren = Q->firstComponent && Q->firstComponent->childHead;
    // With L24 = 24 a block under 24 pixels passes at once. A larger one passes only if the
    // region's first component has children and the block exceeds the region by at most 12 pixels.
    if (size < L24 || (hasChildren && size <= qSize + L24 / 2)) {
      Drop(L, R);
      FlattenSegmentsToSubArea(L, R);
      // Must follow the flattening, because the wrapping takes over the area's plain component
      // list and does not look at segments.
      WrapComponentsInNode(L);
      L->kind = Q->kind;
    }
  };
  if (low & 0x10) {
    rulePiece(true);
    return following;
  }
  if (low & 0x20) {
    rulePiece(false);
    return following;
  }
  // Only a single line within the region's columns moves in; it becomes a child line marked as
  // ruled, and its parent link follows.
  if (low & 0x48) {
    if (CountTextLines(L) != 1) return following;
    if (vS != 0 && ColumnsWithin(L, Q, t0)) {
      if (FindCrossChild(L, Q, R) == 0) {
        Drop(L, R);
        L->flags |= kAreaRuledLine;
        AppendAreaToList(&Q->firstChild, &Q->lastChild, L);
        L->parent = Q;
      }
      return following;
    }
    return markAbove();
  }
  if ((gS == 0 || k == 1) && IsTextLikeArea(L) == 0 && !nearLine) {
    AreaRecord* g = MakeGroupArea(R, Q);
    Drop(L, R);
    L->stepFlags = 0;
    AppendAreaToList(&g->firstSub, &g->lastSub, L);
    L->parent = g;
    UniteAreaBoxes(L, g);
    L->kind = g->kind;
    return following;
  }
  if (L->segmentCount > 1) return following;
  if (vS != 0 && ColumnsWithin(L, Q, t0) && FindCrossChild(L, Q, R) == 0) {
    AreaRecord* g = MakeGroupArea(R, Q);
    Drop(L, R);
    // Below the standard character size both ways the piece joins the group's sub areas and takes
    // its kind; a larger one stays a line under the group.
    if (L->height < p.StdCharSize && L->width < p.StdCharSize) {
      L->stepFlags = 0;
      AppendAreaToList(&g->firstSub, &g->lastSub, L);
      L->kind = g->kind;
    } else {
      L->flags |= kAreaRuledLine;
      AppendAreaToList(&g->firstChild, &g->lastChild, L);
    }
    L->parent = g;
    UniteAreaBoxes(L, g);
    return following;
  }
  return markAbove();
}

}  // namespace

void RegroupBlockLines(AreaRecord* region, ComponentNode* node, int16_t mode) {
  const LayoutParams& p = Params();
  // The averages are divided by ten with rounding: 236 gives 24.
  const int t0 = (std::min(node->avgHeight10, node->avgWidth10) + 5) / 10;
  SortAreaListByTop(&region->firstChild, &region->lastChild);
  SortAreaListByTop(&region->firstSub, &region->lastSub);
  MergeOverlappingBlocks(region);
  for (AreaRecord* b = region->firstChild; b; b = b->next) {
    ClassifyBlockSize(b);
    // Small, undirected and single-line blocks lose the structured flag, because the walk below
    // skips blocks that carry it.
    if ((b->height <= p.StdCharSize4 && b->width <= p.StdCharSize4) || b->direction == kDirectionUndetermined ||
        CountTextLines(b) == 1) {
      b->stepFlags = static_cast<uint8_t>((b->stepFlags & ~kBlockLineStructured) | kBlockSmallSingleLine);
    }
    IsTextLikeArea(b);
  }
  // A separate pass, so that this test starts only after the whole region has been classified.
  for (AreaRecord* b = region->firstChild; b; b = b->next) MarkBlockNearLine(region, b);
  for (AreaRecord* l = region->firstChild; l;) {
    AreaRecord* following = l->next;
    if (l->stepFlags & kBlockLineStructured) {
      l = following;
      continue;
    }
    l = Decide(region, l, following, t0, mode);
  }
}

}  // namespace orientocr::layout
