// Text blocks and the small regions of the same region: absorption, cuts,
// attachment, lines split at region ink, and the overlap marks.
#include "blocks_regions.h"

#include <algorithm>
#include <vector>

#include "area_direction.h"
#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "text_regions.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

// Compares boxes only. Boxes can meet while the ink stays apart, so several callers add a run
// test.
template <class A, class B>
bool Meets(const A* a, const B* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}

// Accepts null, since FrameHoldsSomething passes a firstSub that may be missing.
bool IsFrame(const AreaRecord* a) { return a && a->kind == kAreaCell; }

bool FrameHoldsSomething(const AreaRecord* s) {
  const AreaRecord* f = s->firstSub;
  return IsFrame(f) && (f->firstChild || f->firstSub);
}

// Copies the lines out first, so a caller can relink the area's lists while it loops. An area
// without lines gives an empty vector. As a side effect each line's parent is set.
std::vector<AreaRecord*> Lines(AreaRecord* area) {
  int16_t n = 0;
  AreaRecord** arr = CollectLineAreas(area, &n);
  return std::vector<AreaRecord*>(arr, arr + n);
}

// The direction is voted first because it selects the builder; a block still undetermined after
// the vote is built as horizontal. A block without loose components keeps its segments as they
// are.
void RebuildLinesOf(AreaRecord* a) {
  int16_t tol = 0;
  if (a->direction == kDirectionUndetermined) VoteAreaDirection(a, &tol);
  if (!a->firstComponent) return;
  AreaSizeTolerance(a, &tol);
  if (a->direction == kDirectionVertical) {
    BuildLineSegmentsV(a, tol);
    MergeAreaSegmentsV(a);
  } else {
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
  }
}

// Components of a block (segments first) in one list, for cutting.
void FlattenBlock(AreaRecord* a) {
  a->firstComponent = a->lastComponent = nullptr;
  a->componentCount = 0;
  CollectSegmentComponents(a, a);
  // Segments are dropped only after the collection, which reaches the components through them.
  a->firstSegment = a->lastSegment = nullptr;
  a->segmentCount = 0;
}

}  // namespace

// Gathers the area's own lines, then those of its groups, tables and cell groups, and records the
// list owner in parent. The array comes from the layout arena and is null when there are no lines.
AreaRecord** CollectLineAreas(AreaRecord* area, int16_t* count) {
  std::vector<AreaRecord*> out;
  auto take = [&out](AreaRecord* l, AreaRecord* parent) {
    l->parent = parent;
    out.push_back(l);
  };
  for (AreaRecord* c = area->firstChild; c; c = c->next) take(c, area);
  for (AreaRecord* s = area->firstSub; s; s = s->next) {
    if (s->flags & kAreaGroup) {
      for (AreaRecord* c = s->firstChild; c; c = c->next) take(c, s);
    } else if (s->kind == kAreaTable) {
      // A table keeps its ruled lines at the end of the child list, a cell group at the front.
      // Each walk stops at the first child without the flag, so the flagged ones must stay
      // together.
      for (AreaRecord* c = s->lastChild; c && (c->flags & kAreaRuledLine); c = c->prev) take(c, s);
    } else if (s->kind == kAreaCellGroup) {
      for (AreaRecord* c = s->firstChild; c && (c->flags & kAreaRuledLine); c = c->next) take(c, s);
    }
  }
  *count = static_cast<int16_t>(out.size());
  if (out.empty()) return nullptr;
  AreaRecord** arr = LayoutAllocTopArray<AreaRecord*>(out.size(), false);
  std::copy(out.begin(), out.end(), arr);
  return arr;
}

// Tests the runs of one node only: the region's first component, or for a group that of its first
// sub. Without a component the answer is 0.
int NodeRunsHitBox(int left, int right, int top, int bottom, AreaRecord* region) {
  ComponentNode* n = region->firstComponent;
  if ((region->flags & kAreaGroup) && region->firstSub) n = region->firstSub->firstComponent;
  if (!n) return 0;
  // A node without runs of its own is represented by its first sub-node.
  if (!n->runStarts && n->subHead) n = n->subHead;
  return NodeRunsInBox(n, left, right, top, bottom);
}

// The box test comes first and spares the run test for subs that lie elsewhere. A cell also counts
// its own frame as ink.
int BoxTouchesRegionInk(int left, int right, int top, int bottom, AreaRecord* region) {
  for (AreaRecord* s = region->firstSub; s; s = s->next) {
    if (!RectsIntersect(left, right, top, bottom, s->left, s->right, s->top, s->bottom)) continue;
    if (RegionRunsHitBox(left, right, top, bottom, s)) return 1;
  }
  if (region->kind == kAreaCell &&
      RectsIntersect(left, right, top, bottom, region->left, region->right, region->top, region->bottom) &&
      FrameRunsCrossBox(left, right, top, bottom, region))
    return 1;
  return 0;
}

// Cuts a line of several segments where its box would cover region ink. Segments are gathered into
// a running box; once the box touches ink, the segments before that point become a new line placed
// in front. With A, B, C and ink between B and C, A and B move to the new line and C stays.
void SplitLinesAtRegions(AreaRecord* region) {
  for (AreaRecord* line : Lines(region)) {
    line->lineMark = static_cast<uint8_t>(BoxTouchesRegionInk(line->left, line->right, line->top, line->bottom, region));
    if (!line->lineMark || !line->firstSegment || line->firstSegment == line->lastSegment) continue;
    // The line may belong to a group or table, and a new first piece must become the head of that
    // owner's list.
    AreaRecord* parent = line->parent ? line->parent : region;
    const bool horizontal = line->direction == kDirectionHorizontal;
    bool took = false;
    LineSegment* p = line->firstSegment;
    int bl = 0, br = -1, bt = 0, bb = -1;  // running box, empty when br < bl
    auto widen = [&](const LineSegment* s) {
      if (br < bl) {
        bl = s->left, br = s->right, bt = s->top, bb = s->bottom;
      } else {
        bl = std::min<int>(bl, s->left), br = std::max<int>(br, s->right);
        bt = std::min<int>(bt, s->top), bb = std::max<int>(bb, s->bottom);
      }
    };
    LineSegment* s = p;
    while (s) {
      if (s == p && br < bl) {
        LineSegment* n = s->next;
        // Two segments that meet at the start of a piece are taken together without an ink test,
        // so a cut cannot separate them.
        if (n && RectsIntersect(s->left, s->right, s->top, s->bottom, n->left, n->right, n->top, n->bottom)) {
          widen(s);
          widen(n);
          s = n->next;
          continue;
        }
      } else {
        int16_t other;
        // A segment in the same rows as a horizontal piece, or one meeting the box in the other
        // directions, joins without an ink test.
        const bool joins = horizontal ? OverlapRatioMax(s->top, s->bottom, bt, bb, &other) > 4999
                                      : RectsIntersect(s->left, s->right, s->top, s->bottom, bl, br, bt, bb) != 0;
        if (joins) {
          if (!s->next) break;
          widen(s);
          s = s->next;
          continue;
        }
      }
      widen(s);
      // The box now includes s and the gap before it, so ink lying between the segments is noticed
      // as well.
      if (!BoxTouchesRegionInk(bl, br, bt, bb, region)) {
        s = s->next;
        continue;
      }
      // The piece from p up to the segment before s (s itself when it starts
      // the piece) becomes a line of its own before this one; the last piece
      // stays in the line itself.
      if (s == p && !s->next) break;
      // If the first segment touches ink by itself, it forms a piece alone. Otherwise s is left
      // out and opens the next piece.
      LineSegment* last = (s == p) ? s : s->prev;
      LineSegment* after = last->next;
      AreaRecord* n = AllocAreas(1);
      for (LineSegment* x = p; x != after;) {
        // Taken before the move, which relinks x into the new line.
        LineSegment* nx = x->next;
        RemoveSegmentFromArea(x, line);
        if (line->direction == kDirectionVertical) {
          InsertSegmentByRightDesc(n, x);
        } else {
          InsertSegmentByTop(n, x);
        }
        x = nx;
      }
      RefreshLineArea(n);
      n->direction = line->direction;
      // The flag has to be carried over: CollectLineAreas stops at the first child without it in
      // tables and cell groups.
      n->flags = static_cast<uint8_t>(n->flags | (line->flags & kAreaRuledLine));
      n->prev = line->prev;
      n->next = line;
      // The new line goes before the old one, so only the list head can change, not its tail.
      if (line->prev) {
        line->prev->next = n;
      } else {
        parent->firstChild = n;
      }
      line->prev = n;
      took = true;
      p = after;
      bl = 0, br = -1;
      if (!after) break;
      s = after;
    }
    if (took && line->firstSegment) {
      // The block marks were set for the uncut line and no longer apply.
      line->stepFlags = 0;
      RefreshLineArea(line);
    }
  }
}

// Moves blocks that touch or nearly touch a region into a group made around it. A group's box
// grows with every block taken in and may then reach others, so the passes repeat until one moves
// nothing.
void AttachBlocksToRegions(AreaRecord* region) {
  const LayoutParams& p = Params();
  const int t = p.StdCharSize;
  const int W = CurrentRun.image.width, H = CurrentRun.image.height;
  bool moved = true;
  while (moved) {
    moved = false;
    for (AreaRecord* x = region->firstChild; x;) {
      // Saved first, because attaching x unlinks it from this list.
      AreaRecord* nextBlock = x->next;
      for (AreaRecord* s = region->firstSub; s; s = s->next) {
        if (!((s->kind & 0xff) & 6)) continue;
        if (!RectsIntersect(s->left, s->right, s->top, s->bottom, x->left - p.L24, x->right + p.L24, x->top - p.L24,
                            x->bottom + p.L24))
          continue;
        bool attach = false;
        if (x->kind & 0x80) {
          // A region at least as high or as wide as the block takes it when larger in area,
          // unblocked and within L24. A block exceeding the region both ways must have no ink gap
          // at all.
          if (s->height >= x->height || s->width >= x->width) {
            attach = int32_t{x->width} * x->height < int32_t{s->width} * s->height && !FindBlocker(s, x, region) &&
                     InkGapRegionToArea(s, x, p.L24) <= p.L24;
          } else {
            attach = InkGapRegionToArea(s, x, 0) == 0;
          }
        } else if (s->height < H / 2 && s->width < W / 2 && (x->height < s->height || x->width < s->width)) {
          // Here a text-like block is kept out only if BlockStaysOutOfRegion returns 1; one that
          // is not text-like is attached without asking. IsTextLikeArea also refreshes the mark
          // read further down.
          attach = !(IsTextLikeArea(x) && BlockStaysOutOfRegion(s, x, region) == 1);
          if (!attach) continue;
        } else {
          const int g = InkGapRegionToArea(s, x, p.L24);
          const bool small = (x->height <= 4 * t && x->width < p.L15) || (x->width <= 4 * t && x->height < p.L15) ||
                             (x->height <= p.L2 && x->width <= p.L2);
          // Small blocks may be up to two characters away, others only L24. Even then, text-like
          // blocks of at least L24 each way stay free.
          if (g <= p.L24 || (g < 2 * t && small))
            attach = x->height < p.L24 || x->width < p.L24 || !IsTextLikeArea(x);
        }
        if (!attach) continue;
        AreaRecord* g = MakeGroupArea(region, s);
        UnlinkAreaFromList(&region->firstChild, &region->lastChild, x);
        // Blocks with fewer than two lines or marked as not text become subs and take the group's
        // kind. Others remain lines of the group.
        if (x->kind != kAreaTextLine || CountTextLines(x) < 2 || (x->stepFlags & kBlockNotText)) {
          x->stepFlags = 0;
          AppendAreaToList(&g->firstSub, &g->lastSub, x);
          x->kind = g->kind;
        } else {
          AppendAreaToList(&g->firstChild, &g->lastChild, x);
        }
        UniteAreaBoxes(x, g);
        moved = true;
        // x has left the region's list, so the remaining regions must not be tried on it.
        break;
      }
      x = nextBlock;
    }
  }
}

// Handles regions of at most half the page each way together with the blocks that meet them. If
// all text blocks line up with the region, they are grouped with it, unless another block is in
// the way. If not, a small region may be dissolved into the blocks instead.
void AbsorbSmallRegions(AreaRecord* region) {
  const LayoutParams& p = Params();
  const int t = p.StdCharSize;
  const int W = CurrentRun.image.width, H = CurrentRun.image.height;
  for (AreaRecord* r = region->firstSub; r;) {
    AreaRecord* nextSub = r->next;
    if (!(r->kind == kAreaTextRegion || r->kind == kAreaRegion) || (r->flags & kAreaAlignedText) ||
        r->height > H / 2 || r->width > W / 2) {
      r = nextSub;
      continue;
    }
    // For a group the first sub gives the box, since the group's own box has grown with the blocks
    // attached to it.
    const AreaRecord* bx = (r->flags & kAreaGroup) && r->firstSub ? r->firstSub : r;
    // A block may be six characters thick at most, or half the region if that is less: with t = 30
    // and height 200 the limit is 100.
    const int eh = std::min(6 * t, r->height / 2), ew = std::min(6 * t, r->width / 2);
    std::vector<AreaRecord*> in, out;
    int ul = 0x7fff, ur = -1, ut = 0x7fff, ub = -1;
    for (AreaRecord* v = region->firstChild; v; v = v->next) {
      if (Meets(v, bx)) {
        in.push_back(v);
        ul = std::min<int>(ul, v->left), ur = std::max<int>(ur, v->right);
        ut = std::min<int>(ut, v->top), ub = std::max<int>(ub, v->bottom);
      } else {
        out.push_back(v);
      }
    }
    if (in.empty()) {
      r = nextSub;
      continue;
    }
    bool allAligned = true;
    for (AreaRecord* v : in) {
      // Blocks that are not text-like or have no direction cannot veto the grouping.
      if (!IsTextLikeArea(v) || v->direction == kDirectionUndetermined) continue;
      v->segmentCount = CountTextLines(v);
      // A single line needs only a loose fit along the region, several lines a tighter one.
      const int need = v->segmentCount < 2 ? 5000 : 8000;
      bool ok;
      if (v->direction == kDirectionVertical) {
        ok = r->height >= v->height && v->width <= ew && OverlapRatio(v->top, v->bottom, bx->top, bx->bottom) >= need;
      } else {
        ok = r->width >= v->width && v->height <= eh && OverlapRatio(v->left, v->right, bx->left, bx->right) >= need;
      }
      if (!ok) allAligned = false;
    }
    if (!allAligned) {
      // Not every block lines up with the region: a small region under a
      // block running across it is dissolved into that block.
      const bool covers = (ur - ul + 1 >= r->width) || (ub - ut + 1 >= r->height);
      const bool small = (r->height < 6 * t && r->width < p.L1) || (r->width < 6 * t && r->height < p.L1);
      AreaRecord* target = nullptr;
      if (covers && small) {
        for (AreaRecord* v : in) {
          // The row test below needs the block's envelope, so blocks without one cannot be the
          // target.
          if (!v->rowLeft || !Overlap(v->top, v->bottom, r->top, r->bottom)) continue;
          if (SizeRatio(r->height, r->width) <= 15 &&
              ((v->direction == kDirectionHorizontal && RegionAtLineStartsH(r, v)) ||
               (v->direction == kDirectionVertical && RegionAtLineStartsV(r, v))))
            continue;
          // Checks row by row whether the block's own extent reaches the region, as the boxes may
          // meet only at an empty corner. The envelope is indexed from the block's top.
          for (int y = std::max(v->top, r->top); y <= std::min(v->bottom, r->bottom) && !target; ++y)
            if (v->rowRight[y - v->top] >= r->left && v->rowLeft[y - v->top] <= r->right) target = v;
          if (target) break;
        }
      }
      if (target) {
        // The components must be collected before the child and sub lists are cleared, because r
        // no longer leads to them afterwards.
        if (r->flags & kAreaGroup) {
          CollectGroupComponents(r);
        } else {
          TakeNodeListsAsComponents(r);
        }
        r->firstChild = r->lastChild = nullptr;
        r->firstSub = r->lastSub = nullptr;
        r->flags = static_cast<uint8_t>(r->flags & ~kAreaGroup);
        UnlinkAreaFromList(&region->firstSub, &region->lastSub, r);
        r->kind = kAreaTextLine;
        r->direction = kDirectionUndetermined;
        RebuildAreaEnvelope(r);
        // All components go into one segment, since the block tests and merging work on segments.
        // The loose list is emptied, or ForEachBlockComponent would visit them twice.
        if (r->firstComponent) {
          auto* seg = static_cast<LineSegment*>(LayoutAllocTopZeroed(sizeof(LineSegment)));
          seg->first = r->firstComponent;
          seg->last = r->lastComponent;
          seg->left = r->left, seg->right = r->right, seg->top = r->top, seg->bottom = r->bottom;
          seg->width = r->width, seg->height = r->height, seg->number = 1;
          r->firstComponent = r->lastComponent = nullptr;
          r->firstSegment = r->lastSegment = seg;
          r->segmentCount = 1;
        }
        AppendAreaToList(&region->firstChild, &region->lastChild, r);
        // The first meeting block receives the region and all the others; target only decides that
        // the merge takes place.
        AreaRecord* merged = in.front();
        MergeAreas(merged, r, region);
        for (size_t k = 1; k < in.size(); ++k) MergeAreas(merged, in[k], region);
        // Each merge enlarges the box and changes the list, so the search restarts from the head
        // until no other block meets the result.
        for (bool again = true; again;) {
          again = false;
          for (AreaRecord* o = region->firstChild; o; o = o->next) {
            if (o != merged && Meets(o, merged)) {
              MergeAreas(merged, o, region);
              again = true;
              break;
            }
          }
        }
      }
      r = nextSub;
      continue;
    }
    bool blocked = false;
    for (AreaRecord* o : out) {
      if (!RectsIntersect(o->left, o->right, o->top, o->bottom, ul, ur, ut, ub)) continue;
      // A block outside the region stops the grouping if it reaches beyond the joint box of the
      // blocks, is large, or has no direction. A small directed one lying wholly within does not.
      const bool sticks = o->left < ul || o->right > ur || o->top < ut || o->bottom > ub;
      const bool large = (o->direction == kDirectionHorizontal && o->height >= eh && o->width >= 3 * t) ||
                         (o->direction == kDirectionVertical && o->width >= ew && o->height >= 3 * t) ||
                         o->direction == kDirectionUndetermined;
      if (sticks || large) blocked = true;
    }
    if (!blocked) {
      AreaRecord* g = MakeGroupArea(region, r);
      for (AreaRecord* v : in) {
        UnlinkAreaFromList(&region->firstChild, &region->lastChild, v);
        const bool outside = v->left < bx->left || v->right > bx->right || v->top < bx->top || v->bottom > bx->bottom;
        // Text-like blocks become lines of the group; others become subs with the group's kind and
        // lose their block marks.
        if (IsTextLikeArea(v)) {
          AppendAreaToList(&g->firstChild, &g->lastChild, v);
        } else {
          v->stepFlags = 0;
          AppendAreaToList(&g->firstSub, &g->lastSub, v);
          v->kind = g->kind;
        }
        // Exactly one of the two flags is set, replacing whatever an earlier step left.
        v->flags = static_cast<uint8_t>((v->flags & ~(kAreaInside | kAreaReachesOutside)) |
                                        (outside ? kAreaReachesOutside : kAreaInside));
        UniteAreaBoxes(v, g);
      }
    }
    r = nextSub;
  }
}

// Cuts the part of a block near a small region off from the rest when a clear strip of at least
// L24 lies between them. A trial pass measures both parts first, so a block that cannot be cut
// keeps its segments untouched.
void SplitBlocksAroundSmallRegions(AreaRecord* region) {
  const LayoutParams& p = Params();
  const int hl = std::min<int>(2 * p.L1, CurrentRun.image.height / 2);
  const int wl = std::min<int>(2 * p.L1, CurrentRun.image.width / 2);
  // The inner loop stops at the first block that starts below the region, which needs this order.
  SortAreaListByTop(&region->firstChild, &region->lastChild);
  for (AreaRecord* r = region->firstSub; r; r = r->next) {
    if (!(r->kind == kAreaTextRegion || r->kind == kAreaNonText || r->kind == kAreaRegion ||
          r->kind == kAreaCellGroup))
      continue;
    // Cell groups are used at any size; the other kinds must be small both ways.
    if (r->kind != kAreaCellGroup && !(r->height < hl && r->width < wl)) continue;
    for (AreaRecord* x = region->firstChild; x && x->top <= r->bottom; x = x->next) {
      if (!Meets(x, r) || CountTextLines(x) <= 2) continue;
      // Outside and inside boxes, segment by segment, then piece by piece.
      int ol = 0x7fff, orr = -1, ot = 0x7fff, ob = -1, il = 0x7fff, ir = -1, it = 0x7fff, ib = -1;
      // Tests the outside box as it would be after adding the piece, not the piece alone. With the
      // region at columns 100..200 and the outside at 0..80, a piece at 220..240 in the same rows
      // is refused, as the joint box would cover the region.
      auto clearOfR = [&](int l, int rr, int tt, int bb) {
        return !RectsIntersect(std::min(ol, l), std::max(orr, rr), std::min(ot, tt), std::max(ob, bb), r->left,
                               r->right, r->top, r->bottom);
      };
      auto addOut = [&](int l, int rr, int tt, int bb) {
        ol = std::min(ol, l), orr = std::max(orr, rr), ot = std::min(ot, tt), ob = std::max(ob, bb);
      };
      for (LineSegment* s = x->firstSegment; s; s = s->next) {
        if (clearOfR(s->left, s->right, s->top, s->bottom)) {
          addOut(s->left, s->right, s->top, s->bottom);
          continue;
        }
        // A segment that does not fit outside as a whole is divided by components.
        for (ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) {
          if (clearOfR(c->left, c->right, c->top, c->bottom)) {
            addOut(c->left, c->right, c->top, c->bottom);
          } else {
            il = std::min<int>(il, c->left), ir = std::max<int>(ir, c->right);
            it = std::min<int>(it, c->top), ib = std::max<int>(ib, c->bottom);
          }
        }
      }
      // One of the two sides is empty, so there is nothing to cut.
      if (orr < 0 || ir < 0) continue;
      const int gap = std::max(AxisGap(ol, orr, il, ir), AxisGap(ot, ob, it, ib));
      if (gap < p.L24) continue;
      FlattenBlock(x);
      AreaRecord* n = AllocAreas(1);
      n->kind = kAreaTextLine;
      n->direction = x->direction;
      // The outside box is built anew, this time component by component. The split can therefore
      // differ from the trial pass, which is why both sides are checked for being empty
      // afterwards.
      ol = 0x7fff, orr = -1, ot = 0x7fff, ob = -1;
      for (ComponentNode* c = x->firstComponent; c;) {
        ComponentNode* nx = c->next;
        if (clearOfR(c->left, c->right, c->top, c->bottom)) {
          addOut(c->left, c->right, c->top, c->bottom);
        } else {
          MoveComponentBetweenAreas(c, x, n);
        }
        c = nx;
      }
      if (!n->firstComponent || !x->firstComponent) {
        // Nothing to cut after all: the block keeps its components.
        for (ComponentNode* c = n->firstComponent; c;) {
          ComponentNode* nx = c->next;
          MoveComponentBetweenAreas(c, n, x);
          c = nx;
        }
        // Flattening dropped the segments, so they are needed again even though nothing was cut.
        RebuildLinesOf(x);
        continue;
      }
      // The moved components leave box and envelope stale in both blocks; these are renewed before
      // the lines are built.
      UpdateAreaBounds(x);
      RebuildAreaEnvelope(x);
      UpdateAreaBounds(n);
      RebuildAreaEnvelope(n);
      x->stepFlags = 0;
      RebuildLinesOf(x);
      RebuildLinesOf(n);
      AppendAreaToList(&region->firstChild, &region->lastChild, n);
    }
  }
}

// Works in a fixed order: lines, regions, groups, then segments, which read the marks of the first
// three steps. A line's mark counts its conflicts; a region's or segment's is 0 or 1. Frames
// nested below are handled by recursion with their own lines.
void MarkOverlappingAreas(AreaRecord* area) {
  const std::vector<AreaRecord*> lines = Lines(area);
  const bool frame = area->kind == kAreaCell;
  // 1. Lines.
  for (AreaRecord* l : lines) {
    int mark = 0;
    for (AreaRecord* s = area->firstSub; s; s = s->next)
      if (Meets(s, l) && NodeRunsHitBox(l->left, l->right, l->top, l->bottom, s)) ++mark;
    for (AreaRecord* o : lines)
      if (o != l && Meets(o, l)) ++mark;
    if (frame && Meets(l, area) && FrameRunsCrossBox(l->left, l->right, l->top, l->bottom, area)) ++mark;
    // Capped to fit the byte; a count of 256 would otherwise wrap to 0 and read as no overlap.
    l->lineMark = static_cast<uint8_t>(std::min(mark, 255));
  }
  // With an owner only the lines in that owner's list count, by the parent CollectLineAreas has
  // set; null admits all.
  auto lineMeets = [&lines](const AreaRecord* x, const AreaRecord* owner) {
    for (AreaRecord* l : lines)
      if ((!owner || l->parent == owner) && Meets(l, x)) return true;
    return false;
  };
  // 2. Regions.
  for (AreaRecord* s = area->firstSub; s; s = s->next) s->lineMark = 0;
  for (AreaRecord* s = area->firstSub; s; s = s->next) {
    // Frames keep mark 0 here; their contents are marked on their own in step 5.
    if (IsFrame(s)) continue;
    bool m = FrameHoldsSomething(s) || lineMeets(s, nullptr);
    for (AreaRecord* f = area->firstSub; f && !m; f = f->next) {
      if (f == s || !Meets(f, s)) continue;
      // A region conflicts through its ink, a group also through the lines it holds.
      m = NodeRunsHitBox(s->left, s->right, s->top, s->bottom, f) || ((f->flags & kAreaGroup) && lineMeets(s, f));
    }
    if (!m && frame && Meets(s, area)) m = FrameRunsCrossBox(s->left, s->right, s->top, s->bottom, area) != 0;
    s->lineMark = m ? 1 : 0;
  }
  // 3. Groups.
  for (AreaRecord* g = area->firstSub; g; g = g->next) {
    if (!(g->flags & kAreaGroup) || !g->firstSub) continue;
    AreaRecord* m = g->firstSub;
    // The group's main region is first judged against the group's own lines only.
    m->lineMark = (FrameHoldsSomething(m) || lineMeets(m, g)) ? 1 : 0;
    // The group is marked but its own lines do not explain it, so the main region is tested
    // against lines directly in the area and against the other regions.
    if (g->lineMark && !m->lineMark) {
      bool hit = lineMeets(m, area);
      for (AreaRecord* o = area->firstSub; o && !hit; o = o->next) {
        if (o == g || !Meets(o, m)) continue;
        hit = NodeRunsHitBox(m->left, m->right, m->top, m->bottom, o) || ((o->flags & kAreaGroup) && lineMeets(m, o));
      }
      m->lineMark = hit ? 1 : 0;
    }
  }
  // 4. Segments: overlapping segments of one line, then those of a marked
  // line that meet other marked ink.
  for (AreaRecord* l : lines) {
    for (LineSegment* s = l->firstSegment; s; s = s->next) s->mark = 0;
    // Visits each pair once, with e always before s, and marks both partners.
    for (LineSegment* s = l->firstSegment; s; s = s->next)
      for (LineSegment* e = l->firstSegment; e != s; e = e->next)
        if (Meets(e, s)) s->mark = e->mark = 1;
    // Lines without a conflict keep only the marks from their own overlapping segments.
    if (!l->lineMark) continue;
    for (LineSegment* s = l->firstSegment; s; s = s->next) {
      if (s->mark) continue;
      bool hit = false;
      // Other lines count only if marked themselves, and the line is not compared with itself.
      for (AreaRecord* o : lines) hit = hit || (o != l && o->lineMark && Meets(o, s));
      for (AreaRecord* f = area->firstSub; f && !hit; f = f->next)
        hit = f->lineMark && Meets(f, s) && NodeRunsHitBox(s->left, s->right, s->top, s->bottom, f);
      if (!hit && frame) hit = FrameRunsCrossBox(s->left, s->right, s->top, s->bottom, area) != 0;
      if (hit) s->mark = 1;
    }
  }
  // 5. Frames and cells below.
  for (AreaRecord* s = area->firstSub; s; s = s->next) {
    // For a group, nested frames hang below its first sub, not below the group itself.
    AreaRecord* holder = (s->flags & kAreaGroup) ? s->firstSub : s;
    if (!holder) continue;
    if (IsFrame(s)) MarkOverlappingAreas(s);
    for (AreaRecord* f = holder->firstSub; f; f = f->next)
      if (IsFrame(f)) MarkOverlappingAreas(f);
  }
}

}  // namespace orientocr::layout
