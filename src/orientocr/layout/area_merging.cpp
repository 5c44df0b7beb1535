// Joins of areas that keep their lines, envelope unions, and the splits of
// an area along rules and border pieces.
#include "area_merging.h"

#include <algorithm>
#include <vector>

#include "element_measures.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "work_arena.h"

namespace orientocr::layout {

// Builds row and column extents for the box around both areas, then bridges any empty rows or
// columns between them so that the outline stays connected. If either area lacks its row or column
// arrays nothing changes, not even the box, so callers must handle that case themselves.
void MergeAreaEnvelopes(AreaRecord* dst, AreaRecord* src) {
  if (!dst->rowLeft || !src->rowLeft || !dst->colTop || !src->colTop) return;
  const int top = std::min(dst->top, src->top), bottom = std::max(dst->bottom, src->bottom);
  const int left = std::min(dst->left, src->left), right = std::max(dst->right, src->right);
  const int h = bottom - top + 1, w = right - left + 1;
  auto* rl = LayoutAllocTopArray<int16_t>(static_cast<size_t>(h), false);
  auto* rr = LayoutAllocTopArray<int16_t>(static_cast<size_t>(h), false);
  auto* ct = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
  auto* cb = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
  // Rows start as an inverted range so that the first real extent wins both min and max: for
  // columns 10 to 50 the start values are 51 and 9. A row neither area covers stays inverted until
  // bridged.
  for (int i = 0; i < h; ++i) {
    rl[i] = static_cast<int16_t>(right + 1);
    rr[i] = static_cast<int16_t>(left - 1);
  }
  for (int i = 0; i < w; ++i) {
    ct[i] = static_cast<int16_t>(bottom + 1);
    cb[i] = static_cast<int16_t>(top - 1);
  }
  // Every extent is clamped to the union box: the bridges below index the
  // new arrays by these values.
  auto col = [&](int v) { return static_cast<int16_t>(std::clamp(v, left, right)); };
  auto row = [&](int v) { return static_cast<int16_t>(std::clamp(v, top, bottom)); };
  // Where both areas share a row or column the outermost extents are kept, so space between them
  // becomes part of the outline.
  for (const AreaRecord* a : {dst, src}) {
    for (int y = a->top; y <= a->bottom; ++y) {
      const int i = y - top;
      rl[i] = std::min(rl[i], col(a->rowLeft[y - a->top]));
      rr[i] = std::max(rr[i], col(a->rowRight[y - a->top]));
    }
    for (int x = a->left; x <= a->right; ++x) {
      const int i = x - left;
      ct[i] = std::min(ct[i], row(a->colTop[x - a->left]));
      cb[i] = std::max(cb[i], row(a->colBottom[x - a->left]));
    }
  }
  // Rows between two areas one above the other.
  const AreaRecord* up = dst->top <= src->top ? dst : src;
  const AreaRecord* lo = up == dst ? src : dst;
  if (up->bottom + 1 < lo->top) {
    // The bridge joins the last row of the upper area to the first row of the lower. If they share
    // columns it covers those; otherwise it spans the space between their nearer ends, so 10 to 20
    // above 30 to 40 gives 20 to 30.
    const int lu = col(up->rowLeft[up->height - 1]), ru = col(up->rowRight[up->height - 1]);
    const int ll = col(lo->rowLeft[0]), rl0 = col(lo->rowRight[0]);
    int gl, gr;
    if (!(ru < ll || rl0 < lu)) {
      gl = std::max(lu, ll);
      gr = std::min(ru, rl0);
    } else {
      gl = std::min(ru, rl0);
      gr = std::max(lu, ll);
    }
    const int g0 = up->bottom + 1, g1 = lo->top - 1;
    for (int y = g0; y <= g1; ++y) {
      rl[y - top] = static_cast<int16_t>(gl);
      rr[y - top] = static_cast<int16_t>(gr);
    }
    // The bridged columns must take in the new rows too, or the row and column extents would
    // disagree.
    for (int x = gl; x <= gr; ++x) {
      ct[x - left] = static_cast<int16_t>(std::min<int>(ct[x - left], g0));
      cb[x - left] = static_cast<int16_t>(std::max<int>(cb[x - left], g1));
    }
  }
  // Columns between two areas side by side.
  const AreaRecord* lt = dst->left <= src->left ? dst : src;
  const AreaRecord* rt = lt == dst ? src : dst;
  if (lt->right + 1 < rt->left) {
    // The same bridge turned by a quarter: the facing edge columns supply the rows to be joined.
    const int tl = row(lt->colTop[lt->width - 1]), bl = row(lt->colBottom[lt->width - 1]);
    const int tr = row(rt->colTop[0]), br = row(rt->colBottom[0]);
    int gt, gb;
    if (!(bl < tr || br < tl)) {
      gt = std::max(tl, tr);
      gb = std::min(bl, br);
    } else {
      gt = std::min(bl, br);
      gb = std::max(tl, tr);
    }
    const int g0 = lt->right + 1, g1 = rt->left - 1;
    for (int x = g0; x <= g1; ++x) {
      ct[x - left] = static_cast<int16_t>(gt);
      cb[x - left] = static_cast<int16_t>(gb);
    }
    for (int y = gt; y <= gb; ++y) {
      rl[y - top] = static_cast<int16_t>(std::min<int>(rl[y - top], g0));
      rr[y - top] = static_cast<int16_t>(std::max<int>(rr[y - top], g1));
    }
  }
  // dst is updated last because the loops above still index its old arrays by its old box.
  dst->rowLeft = rl;
  dst->rowRight = rr;
  dst->colTop = ct;
  dst->colBottom = cb;
  dst->top = static_cast<int16_t>(top);
  dst->bottom = static_cast<int16_t>(bottom);
  dst->left = static_cast<int16_t>(left);
  dst->right = static_cast<int16_t>(right);
  dst->width = static_cast<int16_t>(w);
  dst->height = static_cast<int16_t>(h);
}

namespace {
void AppendOne(AreaRecord* dst, ComponentNode* c) {
  c->next = nullptr;
  AppendComponentToArea(c, dst);
}

// Widens the box of dst by src's when the envelopes cannot be united; an
// envelope sized to the old box would no longer describe dst, so it goes.
void UniteBoxesOrEnvelopes(AreaRecord* dst, AreaRecord* src) {
  if (dst->rowLeft && src->rowLeft && dst->colTop && src->colTop) {
    MergeAreaEnvelopes(dst, src);
    return;
  }
  // Has to be worked out before the union, which changes the box it compares against.
  const bool grows = src->left < dst->left || src->right > dst->right || src->top < dst->top ||
                     src->bottom > dst->bottom;
  UniteAreaBoxes(src, dst);
  if (grows) DropAreaEnvelope(dst);
}
}  // namespace

// Hands the components of the lines over to dst one by one. A node with sub-blocks is replaced by
// its children and not appended itself. Appending rewrites the next links, so the segments of the
// source area no longer describe valid chains afterwards.
void CollectSegmentComponents(AreaRecord* area, AreaRecord* dst) {
  for (LineSegment* s = area->firstSegment; s; s = s->next) {
    ComponentNode* c = s->first;
    ComponentNode* const last = s->last;
    while (c) {
      // The segment ends at its last node, not at a null link, and the successor must be read
      // before AppendOne clears it.
      ComponentNode* nx = (c == last) ? nullptr : c->next;
      if ((c->flags & kNodeHasSubBlocks) && c->childHead) {
        for (ComponentNode* k = c->childHead; k;) {
          ComponentNode* kn = k->next;
          AppendOne(dst, k);
          k = kn;
        }
      } else {
        AppendOne(dst, c);
      }
      c = nx;
    }
  }
}

// Gives up the line structure of src: its components land in the component list of dst, and the
// cleared stepFlags drop the record of steps done. Envelopes are considered only when the low bit
// of dst's kind is set; otherwise just the boxes are united.
void MergeAreaByComponents(AreaRecord* src, AreaRecord* dst, AreaRecord* block) {
  UnlinkAreaFromList(&block->firstChild, &block->lastChild, src);
  CollectSegmentComponents(src, dst);
  dst->stepFlags = 0;
  if (dst->kind & 1) {
    UniteBoxesOrEnvelopes(dst, src);
  } else {
    UniteAreaBoxes(src, dst);
  }
}

namespace {
// Unlike the merge by components, whole segments change owner, so lines survive the join. They are
// inserted from the right for vertical text and by top for horizontal, and segments are merged
// only once all of them are in dst.
void JoinAreas(AreaRecord* dst, AreaRecord* src, AreaRecord* block, bool vertical) {
  UnlinkAreaFromList(&block->firstChild, &block->lastChild, src);
  for (LineSegment* s = src->firstSegment; s;) {
    LineSegment* nx = s->next;
    RemoveSegmentFromArea(s, src);
    if (vertical) {
      InsertSegmentByRightDesc(dst, s);
    } else {
      InsertSegmentByTop(dst, s);
    }
    s = nx;
  }
  dst->componentCount = static_cast<int16_t>(dst->componentCount + src->componentCount);
  if (vertical) {
    MergeAreaSegmentsV(dst);
  } else {
    MergeAreaSegmentsH(dst);
  }
  // If just one side has an envelope the call below still applies, since dst may hold one that a
  // wider box would make stale.
  if (!dst->rowLeft && !src->rowLeft) {
    UniteAreaBoxes(src, dst);
  } else {
    UniteBoxesOrEnvelopes(dst, src);
  }
}
}  // namespace

void JoinAreasHorizontally(AreaRecord* dst, AreaRecord* src, AreaRecord* block) {
  JoinAreas(dst, src, block, false);
  dst->direction = kDirectionHorizontal;
}

void JoinAreasVertically(AreaRecord* dst, AreaRecord* src, AreaRecord* block) {
  JoinAreas(dst, src, block, true);
  dst->direction = kDirectionVertical;
}

namespace {
// Moves the components that `moves` picks into a new area appended to the
// block's children; 1 when the area was split.
template <class Pred>
int SplitArea(AreaRecord* area, AreaRecord* block, Pred moves) {
  AreaRecord* n = AllocAreas(1);
  for (ComponentNode* c = area->firstComponent; c;) {
    ComponentNode* nx = c->next;
    if (moves(c)) MoveComponentBetweenAreas(c, area, n);
    c = nx;
  }
  if (!n->firstComponent) return 0;
  // Everything was picked, so there is no split: the list goes back to the area, whose box,
  // envelope and stepFlags were not touched, and the new record is not linked into the block.
  if (!area->firstComponent) {
    area->firstComponent = n->firstComponent;
    area->lastComponent = n->lastComponent;
    area->componentCount = n->componentCount;
    return 0;
  }
  // Both halves have lost components, so each box is recomputed first and the envelope is then
  // rebuilt for it.
  area->stepFlags = 0;
  UpdateAreaBounds(area);
  RebuildAreaEnvelope(area);
  UpdateAreaBounds(n);
  RebuildAreaEnvelope(n);
  AppendAreaToList(&block->firstChild, &block->lastChild, n);
  n->kind = kAreaTextLine;
  return 1;
}
}  // namespace

// The left edge alone decides: a component that starts at or before x stays, even if it reaches
// across.
int SplitAreaRightOf(int x, AreaRecord* area, AreaRecord* block) {
  return SplitArea(area, block, [x](const ComponentNode* c) { return c->left > x; });
}

int SplitAreaBelow(int y, AreaRecord* area, AreaRecord* block) {
  return SplitArea(area, block, [y](const ComponentNode* c) { return c->top > y; });
}

// The profile covers columns x0 to x1, and each component is compared at one of them. With 100 to
// 200, a component at 150 to 170 is read at 150, one at 80 to 130 at 130, one at 50 to 90 at 100,
// and one starting at 220 at 200.
int SplitAreaBelowProfile(int x0, int x1, const int16_t* topProfile, AreaRecord* area, AreaRecord* block) {
  return SplitArea(area, block, [=](const ComponentNode* c) {
    int col;
    if (c->left >= x0) {
      col = std::min<int>(c->left, x1);
    } else {
      col = c->right < x0 ? x0 : std::min<int>(c->right, x1);
    }
    return topProfile[col - x0] < c->top;
  });
}

// Works like the profile split, turned to rows. Entry 0 of a row is its number of runs and entry 1
// the start of the first; a component whose row has no run stays in the area.
int SplitAreaRightOfRuns(int y0, int y1, int16_t* const* runStarts, AreaRecord* area, AreaRecord* block) {
  return SplitArea(area, block, [=](const ComponentNode* c) {
    int row;
    if (c->top >= y0) {
      row = std::min<int>(c->top, y1);
    } else {
      row = c->bottom < y0 ? y0 : std::min<int>(c->bottom, y1);
    }
    const int16_t* s = runStarts[row - y0];
    return s[0] > 0 && s[1] < c->left;
  });
}

int SplitAreaAtBorderPiece(const BorderPiece* piece, AreaRecord* area, AreaRecord* block) {
  if (piece->kind == kPieceVertical) return SplitAreaRightOf(piece->x1, area, block);
  return SplitAreaBelow(piece->y1, area, block);
}

// Returns 1 after at most one split, so an area cut by a rule on several sides needs further
// calls. Overlaps are in ten-thousandths: a thin rule must lie fully within the area across its
// thickness and match at least half of the area along its length.
int SplitAreaAtRule(ComponentNode* rule, AreaRecord* area, AreaRecord* block) {
  const int l24 = Params().L24;
  switch (rule->type) {
    case kTypeVerticalRule: {
      if (OverlapRatio(rule->left, rule->right, area->left, area->right) != 10000) return 0;
      const int r = OverlapRatio(area->top, area->bottom, rule->top, rule->bottom);
      if (r < 5000) return 0;
      // The cut along the rule comes first. If all components lie on one side of it and the rule
      // is shorter than the area, the parts beyond its ends are tried, with a margin of L24.
      if (SplitAreaRightOf(rule->left, area, block)) return 1;
      if (r < 10000) {
        if (area->top < rule->top && SplitAreaBelow(rule->top - l24, area, block)) return 1;
        if (area->bottom > rule->bottom) return SplitAreaBelow(rule->bottom + l24, area, block);
      }
      return 0;
    }
    case kTypeHorizontalRule: {
      if (OverlapRatio(rule->top, rule->bottom, area->top, area->bottom) != 10000) return 0;
      const int r = OverlapRatio(area->left, area->right, rule->left, rule->right);
      if (r < 5000) return 0;
      if (SplitAreaBelow(rule->top, area, block)) return 1;
      if (r < 10000) {
        if (area->left < rule->left && SplitAreaRightOf(rule->left - l24, area, block)) return 1;
        if (area->right > rule->right) return SplitAreaRightOf(rule->right + l24, area, block);
      }
      return 0;
    }
    case kTypeSolidWide: {
      int16_t c0, c1;
      if (!IntersectRange(rule->left, rule->right, area->left, area->right, &c0, &c1)) return 0;
      ComputeElementProfiles(rule);
      if (!rule->topProfile) return 0;
      // One common column where the solid lies fully within the area's extent is enough to split.
      // Columns with a negative top are skipped, and the box stands in for a missing envelope.
      for (int x = c0; x <= c1; ++x) {
        const int rt = rule->topProfile[x - rule->left], rb = rule->bottomProfile[x - rule->left];
        if (rt < 0) continue;
        const int at = area->colTop ? area->colTop[x - area->left] : area->top;
        const int ab = area->colBottom ? area->colBottom[x - area->left] : area->bottom;
        if (OverlapRatio(rt, rb, at, ab) == 10000)
          return SplitAreaBelowProfile(rule->left, rule->right, rule->topProfile, area, block);
      }
      return 0;
    }
    case kTypeSolidTall: {
      int16_t r0, r1;
      if (!rule->runStarts || !IntersectRange(rule->top, rule->bottom, area->top, area->bottom, &r0, &r1)) return 0;
      // The runs are normalised before they are read, as the test takes the span from the first
      // run's start to the last run's end.
      NormalizeRuns(rule);
      for (int y = r0; y <= r1; ++y) {
        const int16_t* s = rule->runStarts[y - rule->top];
        const int16_t* e = rule->runEnds[y - rule->top];
        if (s[0] == 0) continue;
        const int al = area->rowLeft ? area->rowLeft[y - area->top] : area->left;
        const int ar = area->rowRight ? area->rowRight[y - area->top] : area->right;
        if (OverlapRatio(s[1], e[s[0]], al, ar) == 10000)
          return SplitAreaRightOfRuns(rule->top, rule->bottom, rule->runStarts, area, block);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Returns 1 when the piece reaches across the whole area and the components touching it do not lie
// on both sides. A 0 can therefore mean either that it falls short or that it would cut through or
// between adjacent components.
int BorderPieceCrossesArea(const BorderPiece* piece, const AreaRecord* area) {
  const int x1 = piece->x1, x2 = piece->x2, y1 = piece->y1, y2 = piece->y2;
  bool spans;
  if (piece->kind == kPieceVertical) {
    spans = x1 >= area->left && x2 <= area->right;
    // The box test also guards the index into the envelope arrays.
    if (spans) {
      const int ct = area->colTop ? area->colTop[x1 - area->left] : area->top;
      const int cb = area->colBottom ? area->colBottom[x2 - area->left] : area->bottom;
      spans = ct >= y1 && cb <= y2;
    }
  } else {
    spans = y1 >= area->top && y2 <= area->bottom;
    if (spans) {
      const int rl = area->rowLeft ? area->rowLeft[y1 - area->top] : area->left;
      const int rr = area->rowRight ? area->rowRight[y1 - area->top] : area->right;
      spans = rl >= x1 && rr <= x2;
    }
  }
  if (!spans) return 0;
  bool r = false, l = false;
  for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
    if (piece->kind == kPieceVertical) {
      // Components more than one pixel clear of the piece have no say. With a piece at column 50,
      // one at 45 to 55 sets both flags, one at 51 to 60 only r, and one at 40 to 49 only l.
      if (c->right < x1 - 1 || c->left > x2 + 1) continue;
      if (c->right > x1) r = true;
      if (c->right <= x1 || c->left < x2) l = true;
    } else {
      if (c->bottom < y1 - 1 || c->top > y2 + 1) continue;
      if (c->bottom > y1) r = true;
      if (c->bottom <= y1 || c->top < y2) l = true;
    }
  }
  return (r && l) ? 0 : 1;
}

// The node must leave its parent's list before it is appended, because both lists use its links.
// The envelope is extended by the node as a separate step.
void MoveSubNodeToAreaWithEnvelope(ComponentNode* node, ComponentNode* parent, AreaRecord* area) {
  ExtendAreaEnvelopeByNode(node, area);
  UnlinkSubNode(node, parent);
  AppendComponentToArea(node, area);
}

// Relies on the append that also handles the box, and takes no envelope step of its own.
void MoveSubNodeToArea(ComponentNode* node, ComponentNode* parent, AreaRecord* area) {
  UnlinkSubNode(node, parent);
  AppendComponentToAreaWithBox(node, area);
}

}  // namespace orientocr::layout
