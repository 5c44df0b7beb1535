// Joins that choose by writing direction, and joins that rebuild the lines
// of the result from all its components.
#include "area_direction.h"
#include "area_merging.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {
void RebuildLines(AreaRecord* dst) {
  int16_t tol = 0;
  VoteAreaDirection(dst, &tol);
  if (!dst->firstComponent) return;  // a single component got its segment from the vote
  if (dst->direction == kDirectionHorizontal) {
    BuildLineSegmentsH(dst, tol);
    MergeAreaSegmentsH(dst);
  } else {
    BuildLineSegmentsV(dst, tol);
    MergeAreaSegmentsV(dst);
  }
}
}  // namespace

void MergeAreas(AreaRecord* dst, AreaRecord* src, AreaRecord* block) {
  dst->stepFlags = 0;
  if (src->flags & kAreaRuleLike) dst->flags = static_cast<uint8_t>(dst->flags | kAreaRuleLike);
  const int d = dst->direction, s = src->direction;
  if ((d == kDirectionHorizontal && s != kDirectionVertical) ||
      (d == kDirectionUndetermined && s == kDirectionHorizontal)) {
    JoinAreasHorizontally(dst, src, block);
  } else if ((d == kDirectionVertical && s != kDirectionHorizontal) ||
             (d == kDirectionUndetermined && s == kDirectionVertical)) {
    JoinAreasVertically(dst, src, block);
  } else {
    MergeAreasAndRebuild(src, dst, block);
  }
}

void MergeAreasAndRebuild(AreaRecord* src, AreaRecord* dst, AreaRecord* block) {
  UnlinkAreaFromList(&block->firstChild, &block->lastChild, src);
  dst->stepFlags = 0;
  dst->componentCount = 0;
  CollectSegmentComponents(dst, dst);
  CollectSegmentComponents(src, dst);
  if (dst->rowLeft && src->rowLeft) {
    MergeAreaEnvelopes(dst, src);
  } else {
    // Without two envelopes to unite, the box still takes src in; an
    // envelope of the old box would no longer fit it.
    const bool grows = src->left < dst->left || src->right > dst->right || src->top < dst->top ||
                       src->bottom > dst->bottom;
    UniteAreaBoxes(src, dst);
    if (grows) DropAreaEnvelope(dst);
  }
  dst->firstSegment = nullptr;
  dst->lastSegment = nullptr;
  dst->segmentCount = 0;
  RebuildLines(dst);
}

void AbsorbAreaIntoArea(AreaRecord* src, AreaRecord* dst, AreaRecord* block) {
  if (src->kind == kAreaTextLine) {
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, src);
  } else {
    UnlinkAreaFromList(&block->firstSub, &block->lastSub, src);
  }
  dst->componentCount = 0;
  CollectSegmentComponents(dst, dst);
  for (ComponentNode* c = src->firstComponent; c;) {
    ComponentNode* nx = c->next;
    c->next = nullptr;
    AppendComponentToArea(c, dst);
    c = nx;
  }
  UniteAreaBoxes(src, dst);
  dst->stepFlags = 0;
  RebuildAreaEnvelope(dst);
  dst->firstSegment = nullptr;
  dst->lastSegment = nullptr;
  dst->segmentCount = 0;
  dst->width = static_cast<int16_t>(dst->right - dst->left + 1);
  dst->height = static_cast<int16_t>(dst->bottom - dst->top + 1);
  RebuildLines(dst);
}

}  // namespace orientocr::layout
