// Text blocks and text regions: blocks gathered by the regions they lie on
// or beside, overlapping regions merged, undetermined regions absorbed, and
// the blocks held by a group settled as its lines or its members.
#include "text_regions.h"

#include <algorithm>
#include <vector>

#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

// Both ends are inclusive: 10 to 20 and 20 to 30 overlap.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

template <class A, class B>
bool Meets(const A* a, const B* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}

int OvMax(int a, int b, int c, int d) {
  int16_t other;
  return OverlapRatioMax(a, b, c, d, &other);
}

bool IsTextRegion(const AreaRecord* a) { return a->kind == kAreaTextRegion || a->kind == kAreaRegion; }

// Position flags of a near area (area flags 1, 2, 4).
constexpr uint8_t kNearInside = 1, kNearPartly = 2, kNearOutside = 4;

// Only the head of the first component's sub list is examined. For a group, one member with a cell
// there is enough, and the group's own components are not consulted.
bool HoldsFrame(const AreaRecord* r) {
  auto frameNode = [](const AreaRecord* a) {
    const ComponentNode* n = a->firstComponent;
    return n && n->subHead && n->subHead->type == kTypeCell;
  };
  if (r->flags & kAreaGroup) {
    for (const AreaRecord* m = r->firstSub; m; m = m->next)
      if (frameNode(m)) return true;
    return false;
  }
  return frameNode(r);
}

// Exactly one of the three position flags is set after this call. They and lineMark describe the
// area relative to the region being handled, so they hold only until the next region's neighbours
// are gathered.
void MarkNear(AreaRecord* a, const AreaRecord* r) {
  a->lineMark = 1;
  a->flags = static_cast<uint8_t>(a->flags & ~(kNearInside | kNearPartly | kNearOutside));
  const int oc = OverlapRatio(a->left, a->right, r->left, r->right);
  const int orow = OverlapRatio(a->top, a->bottom, r->top, r->bottom);
  if (oc == 10000 && orow == 10000) {
    a->flags |= kNearInside;
  } else if (oc == 0 || orow == 0) {
    // No overlap on one axis is enough to be outside. For a region spanning 100 to 200 both ways,
    // an area at 150 to 250 across and 120 to 140 down is partly in, and moving it to 210 to 250
    // across puts it outside.
    a->flags |= kNearOutside;
  } else {
    a->flags |= kNearPartly;
  }
}

bool IsNear(const AreaRecord* a, const AreaRecord* r) {
  // The region is widened on every side by one and a half times L24, in whole numbers: 10 gives 15
  // and 5 gives 7. An area has to reach this widened box on both axes.
  const int w = 3 * Params().L24 / 2;
  return OverlapRatio(a->left, a->right, r->left - w, r->right + w) != 0 &&
         OverlapRatio(a->top, a->bottom, r->top - w, r->bottom + w) != 0;
}

bool InsideOrPartly(const AreaRecord* a) { return (a->flags & (kNearInside | kNearPartly)) != 0; }

// The group standing for a region of the block: made on first use, found
// again when the region already went into one.
AreaRecord* RegionGroup(AreaRecord* block, AreaRecord* r) {
  // The caller walks a list of regions made earlier, and one of them may since have become a
  // member of another region's group. Searching the members finds that group, so the region is not
  // given a second one.
  for (AreaRecord* s = block->firstSub; s; s = s->next) {
    if (s == r) return MakeGroupArea(block, r);
    if (s->flags & kAreaGroup)
      for (AreaRecord* m = s->firstSub; m; m = m->next)
        if (m == r) return s;
  }
  return MakeGroupArea(block, r);
}

// The area must already be unlinked from its former list. A child keeps its kind and its lines; a
// member loses its step flags and takes the group's kind.
void JoinGroup(AreaRecord* g, AreaRecord* a, bool asChild) {
  if (asChild) {
    AppendAreaToList(&g->firstChild, &g->lastChild, a);
  } else {
    a->stepFlags = 0;
    AppendAreaToList(&g->firstSub, &g->lastSub, a);
    a->kind = g->kind;
  }
  UniteAreaBoxes(a, g);
}

}  // namespace

int RegionAtLineStartsH(AreaRecord* r, AreaRecord* b) {
  // Lines are read from the top until one starts below the region. Each of them has to reach down
  // to the region, start right of its left edge and share less than 3000 of 10000 across with it.
  // A line that ends above the region therefore gives 0, and a block without lines gives 1.
  for (const LineSegment* s = b->firstSegment; s && s->top <= r->bottom; s = s->next) {
    if (s->bottom < r->top || s->left <= r->left || OvMax(s->left, s->right, r->left, r->right) > 2999) return 0;
  }
  return 1;
}

int RegionAtLineStartsV(AreaRecord* r, AreaRecord* b) {
  // Same test for vertical lines, read from right to left: one lying wholly to the right of the
  // region gives 0, and each has to start below the region's top edge.
  for (const LineSegment* s = b->firstSegment; s && s->right >= r->left; s = s->next) {
    if (s->left > r->right || s->top <= r->top || OvMax(s->top, s->bottom, r->top, r->bottom) > 2999) return 0;
  }
  return 1;
}

int BlockStaysOutOfRegion(AreaRecord* r, AreaRecord* a, AreaRecord* parent) {
  const LayoutParams& p = Params();
  // Size is taken before any split, so a block that was huge stays out even if few lines remain in
  // it.
  const bool huge = a->height > p.L15 && a->width > p.L15;
  if (a->direction == kDirectionHorizontal && a->firstSegment && a->firstSegment != a->lastSegment) {
    // The box is kept from before the split, because RefreshLineArea below changes it and the ink
    // test needs the former extent.
    const int ft = a->top + 1, fb = a->bottom - 1, fl = a->left, fr = a->right;
    AreaRecord* n = AllocAreas(1);
    // Lines wholly above the region move to a new area, the last line always staying. With lines
    // at 0-20, 30-50 and 60-80 and a region at 55-90, the first two move and 60-80 remains to be
    // tested against the region.
    for (LineSegment* s = a->lastSegment->prev; s;) {
      LineSegment* pv = s->prev;
      if (s->bottom < r->top) {
        RemoveSegmentFromArea(s, a);
        InsertSegmentByTop(n, s);
      }
      s = pv;
    }
    if (!n->firstSegment) {
      // Lines below are split off only when none lay above, and here the first line always stays.
      // For the same lines and a region at 0-25, the lines from 30 and 60 move.
      for (LineSegment* s = a->firstSegment->next; s;) {
        LineSegment* nx = s->next;
        if (s->top > r->bottom) {
          RemoveSegmentFromArea(s, a);
          InsertSegmentByTop(n, s);
        }
        s = nx;
      }
    }
    if (n->firstSegment && a->firstSegment) {
      a->stepFlags = 0;
      RefreshLineArea(a);
      RefreshLineArea(n);
      n->direction = kDirectionHorizontal;
      // The split-off lines become the block's next sibling, so the parent's child list can be
      // longer after this call. The neighbour's back link, or the parent's tail, is set before
      // a->next is overwritten.
      n->prev = a;
      n->next = a->next;
      if (a->next) {
        a->next->prev = n;
      } else {
        parent->lastChild = n;
      }
      a->next = n;
      const bool ink = RegionInkInBox(r, fl, ft, fr, fb) != 0;
      int result = 1;
      if (!huge && InkGapRegionToArea(r, a, 1) < 2) result = 0;
      // The halves are rejoined only when the remaining lines stay out and the region has no ink
      // in the former box. Otherwise both survive as separate blocks, also when the result is 0.
      if (result == 1 && !ink) MergeAreas(a, n, parent);
      return result;
    }
    if (n->firstSegment && !a->firstSegment) {
      // Everything moved: the block keeps its lines.
      for (LineSegment* s = n->firstSegment; s;) {
        LineSegment* nx = s->next;
        RemoveSegmentFromArea(s, n);
        InsertSegmentByTop(a, s);
        s = nx;
      }
    }
  }
  if (huge) return 1;
  if (a->direction == kDirectionHorizontal) {
    // A block wider than the region cannot belong to it; for vertical blocks below, the height
    // decides instead.
    if (r->width < a->width) return 1;
    if (a->kind == kAreaTextLine) {
      a->segmentCount = CountTextLines(a);
      const int need = a->segmentCount < 2 ? 5000 : 8000;
      if (OverlapRatio(a->left, a->right, r->left, r->right) < need) return 1;
    }
  } else if (a->direction == kDirectionVertical) {
    if (r->height < a->height) return 1;
    if (a->kind == kAreaTextLine) {
      a->segmentCount = CountTextLines(a);
      const int need = a->segmentCount < 2 ? 5000 : 8000;
      if (OverlapRatio(a->top, a->bottom, r->top, r->bottom) < need) return 1;
    }
  }
  return InkGapRegionToArea(r, a, 1) > 1 ? 1 : 0;
}

void AbsorbUndeterminedRegions(AreaRecord* block) {
  // Six character sizes: with a size of 20, a region more than 120 high is kept out of a
  // horizontal block, and one more than 120 wide out of a vertical block.
  const int s2x3 = 3 * 2 * Params().StdCharSize;
  for (AreaRecord* r = block->firstSub; r;) {
    AreaRecord* nx = r->next;
    if (!(r->kind & 6) || !r->firstComponent || r->firstComponent->type != kTypeUndetermined) {
      r = nx;
      continue;
    }
    // Only the first block that meets the region is considered. If the tests below refuse it, the
    // region stays where it is.
    AreaRecord* b = block->firstChild;
    while (b && !Meets(b, r)) b = b->next;
    if (b) {
      // Each condition binds only blocks of its own direction, so a block of neither direction
      // passes both. A region standing at the line starts is not absorbed.
      const bool hOk = b->direction != kDirectionHorizontal || (r->height <= s2x3 && !RegionAtLineStartsH(r, b));
      const bool vOk = b->direction != kDirectionVertical || (r->width <= s2x3 && !RegionAtLineStartsV(r, b));
      int16_t hard = 0;
      if (hOk && vOk && !FindBlocker(r, b, block) && (!FindOverlappingRegion(r, b, block, &hard) || hard == 0))
        AbsorbAreaIntoArea(r, b, block);
    }
    r = nx;
  }
}

void MergeOverlappingRegions(AreaRecord* block) {
  const LayoutParams& p = Params();
  std::vector<AreaRecord*> arr;
  for (AreaRecord* s = block->firstSub; s; s = s->next) {
    // The kind is changed before the next test reads it, so a marked region is judged there as a
    // figure.
    if (s->kind == kAreaTextRegion && (s->stepFlags & 0x10)) s->kind = kAreaFigure;
    if ((s->kind & 4) || s->kind == kAreaTextRegion || s->kind == kAreaNonText) arr.push_back(s);
  }
  for (size_t i = 0; i < arr.size(); ++i) {
    for (size_t j = i + 1; j < arr.size(); ++j) {
      // Both slots are read again on each round, since a merge may have put a group in one of them
      // and null in the other.
      AreaRecord* P = arr[i];
      AreaRecord* Q = arr[j];
      if (!P || !Q || !Meets(P, Q)) continue;
      if (P->kind == kAreaTextRegion && Q->kind == kAreaTextRegion && (P->flags & kAreaAlignedText) &&
          (Q->flags & kAreaAlignedText))
        continue;
      const int ul = std::min(P->left, Q->left), ur = std::max(P->right, Q->right);
      const int ut = std::min(P->top, Q->top), ub = std::max(P->bottom, Q->bottom);
      bool blocked = false;
      // Without a text block in the joint box, intersecting boxes are enough to merge. With one
      // there, the ink of the two regions must also be closer than L24, so that loosely
      // overlapping boxes do not close around text.
      for (const AreaRecord* c = block->firstChild; c && !blocked; c = c->next)
        blocked = RectsIntersect(c->left, c->right, c->top, c->bottom, ul, ur, ut, ub) != 0;
      if (blocked && InkGapBetweenRegions(P, Q, static_cast<int16_t>(p.L24 - 1)) >= p.L24) continue;
      AreaRecord* container;
      uint16_t kind;
      // The container sets the kind of the result. A text region holding a frame comes first, then
      // a plain region, then a text region, and P wins when both rank equally. For a non-text P
      // and a text region Q without a frame, the last branch picks Q.
      if (P->kind == kAreaTextRegion && HoldsFrame(P)) {
        container = P, kind = P->kind;
      } else if (Q->kind == kAreaTextRegion && HoldsFrame(Q)) {
        container = Q, kind = Q->kind;
      } else if (P->kind == kAreaRegion) {
        container = P, kind = kAreaRegion;
      } else if (Q->kind == kAreaRegion) {
        container = Q, kind = kAreaRegion;
      } else if (P->kind == kAreaTextRegion || Q->kind != kAreaTextRegion) {
        container = P, kind = P->kind;
      } else {
        container = Q, kind = Q->kind;
      }
      AreaRecord* other = container == P ? Q : P;
      AreaRecord* g = MakeGroupArea(block, container);
      g->kind = kind;
      for (AreaRecord* m = g->firstSub; m; m = m->next) m->kind = kind;
      UnlinkAreaFromList(&block->firstSub, &block->lastSub, other);
      // A group is emptied into the other one, members to members and children to children, so
      // that groups do not nest. The successor is read first because appending rewrites the links.
      if (other->flags & kAreaGroup) {
        for (AreaRecord* m = other->firstSub; m;) {
          AreaRecord* nx = m->next;
          m->kind = kind;
          AppendAreaToList(&g->firstSub, &g->lastSub, m);
          m = nx;
        }
        for (AreaRecord* c = other->firstChild; c;) {
          AreaRecord* nx = c->next;
          AppendAreaToList(&g->firstChild, &g->lastChild, c);
          c = nx;
        }
      } else {
        other->kind = kind;
        AppendAreaToList(&g->firstSub, &g->lastSub, other);
      }
      UniteAreaBoxes(other, g);
      // The container's slot now stands for the whole group, so later pairs are tested against its
      // enlarged box.
      arr[container == P ? i : j] = g;
      arr[container == P ? j : i] = nullptr;
    }
  }
  const int S = p.StdCharSize;
  for (AreaRecord* s = block->firstSub; s;) {
    // Small non-text areas are dropped only now, after they had their chance to merge with a
    // region.
    AreaRecord* nx = s->next;
    if (s->kind == kAreaNonText && s->height <= S && s->width <= S)
      UnlinkAreaFromList(&block->firstSub, &block->lastSub, s);
    s = nx;
  }
  for (AreaRecord* rule = block->firstSub; rule;) {
    AreaRecord* nx = rule->next;
    ComponentNode* rn = rule->firstComponent;
    // Only rules whose first component has children but no sub list are considered. Such a rule
    // joins the first region that it meets and whose ink is within L24; regions of aligned text
    // are passed over.
    if ((rule->kind & kAreaHorizontalRule || rule->kind & kAreaVerticalRule) && rn && rn->childHead && !rn->subHead) {
      for (AreaRecord* t = block->firstSub; t; t = t->next) {
        if (t == rule || !(t->kind == kAreaTextRegion || t->kind == kAreaRegion || t->kind == kAreaNonText) ||
            (t->flags & kAreaAlignedText) || !Meets(t, rule))
          continue;
        if (InkGapRegionToNode(t, rn, p.L24) > p.L24) continue;
        UnlinkAreaFromList(&block->firstSub, &block->lastSub, rule);
        AreaRecord* g = MakeGroupArea(block, t);
        AppendAreaToList(&g->firstSub, &g->lastSub, rule);
        UniteAreaBoxes(rule, g);
        break;
      }
    }
    rule = nx;
  }
}

void SettleGroupChildren(AreaRecord* block) {
  const LayoutParams& p = Params();
  for (AreaRecord* g = block->firstSub; g; g = g->next) {
    if (!(g->flags & kAreaGroup) || !g->firstChild) continue;
    // The children are copied and detached before any is placed, because each one goes back into
    // one of the group's two lists.
    std::vector<AreaRecord*> former;
    for (AreaRecord* c = g->firstChild; c; c = c->next) former.push_back(c);
    g->firstChild = g->lastChild = nullptr;
    // The children had stretched the box, so it is rebuilt from the members alone before the gaps
    // to the children are judged.
    g->height = 0;
    for (AreaRecord* m = g->firstSub; m; m = m->next) UniteAreaBoxes(m, g);
    for (AreaRecord* c : former) {
      c->prev = c->next = nullptr;
      // The ink gap is measured before the child joins. Children already placed as members belong
      // to the group by then, so the order of the list can affect the result.
      const int d = InkGapRegionToArea(g, c, 1);
      UniteAreaBoxes(c, g);
      if (d < 2 && c->height < p.L1 && c->width < p.L1) {
        JoinGroup(g, c, false);
        continue;
      }
      // A child stays a child when it is at least L12 both ways and longer than two character
      // sizes one way: with 10 and 20, a block of 12 by 50 qualifies. A smaller one can still stay
      // through closeness to another former child.
      bool back = c->height >= p.L12 && c->width >= p.L12 && (c->height > 2 * p.StdCharSize || c->width > 2 * p.StdCharSize);
      for (size_t k = 1; k < former.size() && !back; ++k) {
        if (former[k] == c) continue;
        int16_t h, v;
        back = AreaBoxGaps(c, former[k], &h, &v) <= p.L12;
      }
      JoinGroup(g, c, back);
    }
  }
}

namespace {

// The group standing for r (once made) is r itself, not another area.
bool OtherAreaInUnionBox(AreaRecord* block, AreaRecord* r, AreaRecord* e, const AreaRecord* rGroup) {
  const int ul = std::min(r->left, e->left), ur = std::max(r->right, e->right);
  const int ut = std::min(r->top, e->top), ub = std::max(r->bottom, e->bottom);
  // Areas with lineMark 1 were gathered as neighbours of the same region and do not count as
  // foreign. Of the sub areas only groups matter, and those are never gathered, so every group but
  // the region's own is an obstacle.
  for (AreaRecord* c = block->firstChild; c; c = c->next)
    if (c != e && c->lineMark != 1 && RectsIntersect(c->left, c->right, c->top, c->bottom, ul, ur, ut, ub)) return true;
  for (AreaRecord* s = block->firstSub; s; s = s->next)
    if (s != r && s != rGroup && (s->flags & kAreaGroup) && s->lineMark != 1 &&
        RectsIntersect(s->left, s->right, s->top, s->bottom, ul, ur, ut, ub))
      return true;
  return false;
}

void GroupNearBlocks(AreaRecord* block, AreaRecord* r, std::vector<AreaRecord*>& arr) {
  const LayoutParams& p = Params();
  const uint16_t regionKind = r->kind;
  AreaRecord* g = RegionGroup(block, r);
  for (AreaRecord* e : arr) {
    if (e->kind == kAreaTextLine && InsideOrPartly(e)) {
      // Uniting the boxes would enclose something that has nothing to do with this region, so the
      // block stays outside.
      if (OtherAreaInUnionBox(block, r, e, g)) continue;
      if (e->direction == kDirectionHorizontal && OverlapRatio(e->left, e->right, r->left, r->right) < 5000) continue;
      if (e->direction == kDirectionVertical && OverlapRatio(e->top, e->bottom, r->top, r->bottom) < 5000) continue;
      UnlinkAreaFromList(&block->firstChild, &block->lastChild, e);
      // Blocks larger than a character both ways and not marked as non-text keep their lines as
      // children; the rest become plain members.
      const bool text = !(e->stepFlags & kBlockNotText) && e->height > p.StdCharSize && e->width > p.StdCharSize;
      JoinGroup(g, e, text);
      continue;
    }
    if (e->kind == kAreaTextLine || (e->flags & (kAreaAlignedText | kNearOutside))) continue;
    // A plain region is not drawn into a text region's group, and a text region holding a frame is
    // not drawn into a plain region's group.
    if (e->kind == kAreaRegion && regionKind == kAreaTextRegion) continue;
    if (e->kind == kAreaTextRegion && HoldsFrame(e) && regionKind == kAreaRegion) continue;
    // A long rule without children joins only if its ink comes within one character size of the
    // region; boxes that merely overlap are not enough.
    if ((e->kind & kTypeAnyRule) && e->firstComponent && !e->firstComponent->childHead &&
        ((e->kind & kAreaHorizontalRule) ? e->width > p.L1 : e->height > p.L1) &&
        InkGapBetweenRegions(e, r, p.StdCharSize) > p.StdCharSize)
      continue;
    if (e->kind == kAreaTextInFigure) {
      if (e->flags & kNearInside) MakeLineFromArea(e, block, g);
      continue;
    }
    bool outsideBlock = false;
    // An area touching a text block that the region itself does not touch is left with that block.
    for (const AreaRecord* c = block->firstChild; c && !outsideBlock; c = c->next)
      outsideBlock = Meets(c, e) && !Meets(c, r);
    if (outsideBlock) continue;
    UnlinkAreaFromList(&block->firstSub, &block->lastSub, e);
    JoinGroup(g, e, false);
  }
}

void GroupNonTextNearBlocks(AreaRecord* block, AreaRecord* r, std::vector<AreaRecord*>& arr) {
  const LayoutParams& p = Params();
  const int S15 = p.StdCharSize15;
  const int W = CurrentRun.image.width, H = CurrentRun.image.height;
  // A region counts as large only when it exceeds half the page in both directions. On a page 800
  // wide and 1000 high, one 300 wide and 600 high is still small.
  const bool smallRegion = r->height <= H / 2 || r->width <= W / 2;
  AreaRecord* g = nullptr;
  for (size_t i = 0; i < arr.size(); ++i) {
    AreaRecord* e = arr[i];
    if (e->kind != kAreaTextLine || (e->flags & kNearOutside)) continue;
    const bool smallNonText = (e->stepFlags & kBlockSmallSingleLine) && (e->stepFlags & kBlockNotText);
    const bool midNonText = (e->stepFlags & kBlockLineStructured) && (e->stepFlags & kBlockNotText) &&
                            e->height < p.L1 && e->width < p.L1;
    if (!smallNonText && !midNonText) continue;
    const int d = InkGapRegionToArea(r, e, static_cast<int16_t>(S15));
    // This becomes the smallest ink gap to any other text region in or partly in this one, and
    // stays at the page height when there is none.
    int m = H;
    for (AreaRecord* o : arr) {
      if (o == e || !IsTextRegion(o) || !InsideOrPartly(o)) continue;
      if (std::abs(o->top - e->top) > H || std::abs(o->left - e->left) > H) continue;
      m = std::min<int>(m, InkGapRegionToArea(o, e, 0));
    }
    bool meetsOther = false;
    for (AreaRecord* o : arr)
      if (o != e && o->kind == kAreaTextLine && Meets(o, e)) meetsOther = true;
    // A small region is excused from the first two distance limits, but not from the last: a
    // nearer rival region closer than one and a half times L24 keeps the block. With L24 at 10,
    // gaps of 20 here and 16 there pass, while 8 here and 5 there do not.
    if (!((smallRegion || d <= S15) && (smallRegion || d <= m) && !meetsOther && (d <= m || m >= 3 * p.L24 / 2)))
      continue;
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, e);
    // Beyond four character sizes the block becomes a non-text area of its own; nearer ones join
    // the group, which is made only when the first of them turns up.
    if (d > 4 * p.StdCharSize) {
      FlattenSegmentsToSubArea(e, block);
      WrapComponentsInNode(e);
      e->kind = kAreaNonText;
    } else {
      FlattenSegments(e);
      if (!g) g = RegionGroup(block, r);
      JoinGroup(g, e, false);
    }
  }
}

}  // namespace

void GroupBlocksAroundRegions(AreaRecord* block) {
  const LayoutParams& p = Params();
  std::vector<AreaRecord*> sorted;
  for (AreaRecord* c = block->firstChild; c; c = c->next) sorted.push_back(c);
  // Sorted by top edge, the scan below can stop at the first block that starts under the region.
  std::stable_sort(sorted.begin(), sorted.end(), [](const AreaRecord* a, const AreaRecord* b) { return a->top < b->top; });
  for (AreaRecord* r = block->firstSub; r; r = r->next) {
    for (AreaRecord* c : sorted) {
      if (c->top > r->bottom) break;
      if ((c->height >= p.L1 || c->width >= p.L1) && Meets(c, r)) {
        r->stepFlags |= 1;
        break;
      }
    }
  }
  // Grouping rearranges the block's sub list, so the regions to handle are fixed beforehand. One
  // that has since entered another group is still handled, and RegionGroup then returns that
  // group.
  std::vector<AreaRecord*> regions;
  for (AreaRecord* r = block->firstSub; r; r = r->next)
    if (IsTextRegion(r)) regions.push_back(r);
  for (AreaRecord* r : regions) {
    std::vector<AreaRecord*> arr;
    for (AreaRecord* s = block->firstSub; s; s = s->next) {
      s->lineMark = 0;
      if (s == r || (s->flags & kAreaGroup) || (s->stepFlags & 0x10) || (s->kind & 0x48)) continue;
      // An area that spans the region's whole width and starts no lower than its top is not a
      // neighbour to be gathered; this includes any area enclosing the region.
      if (s->left <= r->left && s->right >= r->right && s->top <= r->top) continue;
      if (IsNear(s, r)) {
        MarkNear(s, r);
        arr.push_back(s);
      }
    }
    for (AreaRecord* c = block->firstChild; c; c = c->next) {
      c->lineMark = 0;
      if (IsNear(c, r)) {
        MarkNear(c, r);
        arr.push_back(c);
      }
    }
    bool any = false;
    for (AreaRecord* a : arr) any = any || InsideOrPartly(a);
    // With no area in or partly in the region, nothing is grouped and only the marks are left.
    // Code that reads the direction later has to allow for the added bit.
    if (!any) {
      r->stepFlags |= 0x20;
      r->direction |= 0x10;
      continue;
    }
    std::stable_sort(arr.begin(), arr.end(), [](const AreaRecord* a, const AreaRecord* b) { return a->top < b->top; });
    for (size_t i = 0; i < arr.size(); ++i) {
      if (arr[i]->kind != kAreaTextLine) continue;
      // The result is dropped; the call is made for its effect on the block, ahead of the size
      // classes that the tallies below read from stepFlags.
      IsTextLikeArea(arr[i]);
      ClassifyBlockSize(arr[i]);
      MarkBlockNearLineSorted(arr.data(), static_cast<int>(i), static_cast<int>(arr.size()));
    }
    int textInside = 0, structured = 0, otherInside = 0, outsideNonText = 0;
    for (AreaRecord* e : arr) {
      if (e->kind != kAreaTextLine) continue;
      const uint8_t f = e->stepFlags;
      if (InsideOrPartly(e)) {
        // Step flags 0x09 count as text and 0x0A too, but 0x02 alone or anything with bit 4 set
        // does not. The structured tally is separate and ignores bit 4, so 0x0D adds to both
        // otherInside and structured.
        const bool text = ((f & 1) && !(f & 4)) || ((f & 2) && (f & 8) && !(f & 4));
        if (text) {
          ++textInside;
        } else {
          ++otherInside;
        }
        if ((f & 1) && ((f & 8) || e->segmentCount > 2)) ++structured;
      } else if (((f & 1) && (f & 4)) || (f & 2)) {
        ++outsideNonText;
      }
    }
    if (textInside == 0) {
      // With no text inside, single horizontal lines above or below the region and within its
      // width join as ruled child lines. They stay in arr, but their outside flag makes the passes
      // below ignore them, so they are not unlinked twice.
      for (AreaRecord* e : arr) {
        if (e->kind != kAreaTextLine || !(e->flags & kNearOutside)) continue;
        if (Overlap(e->top, e->bottom, r->top, r->bottom)) continue;
        if (e->left < r->left || e->right > r->right || e->direction != kDirectionHorizontal) continue;
        if (AnyChildIntersects(e, block) || !e->firstSegment || e->firstSegment != e->lastSegment) continue;
        AreaRecord* g = RegionGroup(block, r);
        UnlinkAreaFromList(&block->firstChild, &block->lastChild, e);
        e->flags |= kAreaRuledLine;
        AppendAreaToList(&g->firstChild, &g->lastChild, e);
        UniteAreaBoxes(e, g);
      }
    }
    // Up to three unstructured text blocks are treated as part of the region and grouped with it.
    // From four on, or with one structured block, text is left alone and only non-text blocks may
    // be taken.
    if (structured == 0 && textInside < 4) {
      GroupNearBlocks(block, r, arr);
    } else if (otherInside > 0 || outsideNonText > 0) {
      GroupNonTextNearBlocks(block, r, arr);
    }
  }
}

}  // namespace orientocr::layout
