// Ruled lines and text blocks.
#include "rule_blocks.h"

#include <cstdlib>

#include "area_merging.h"
#include "area_restructure.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

// Both ends are inclusive: 0 to 5 and 5 to 9 overlap, 0 to 5 and 6 to 9 do not.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

bool Inside(const AreaRecord* a, const AreaRecord* b) {
  return a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom;
}

// Decides whether rule r belongs to block b. A rule matching the block's width must cover the row
// directly under it: with b->bottom at 99, rows 100 to 102 qualify and 101 to 102 do not. Other
// rules may reach L24 beyond the sides or below.
bool TakesHorizontalRule(AreaRecord* b, const AreaRecord* r, AreaRecord* parent) {
  const LayoutParams& p = Params();
  if (b->direction == kDirectionHorizontal) {
    if (std::abs(r->left - b->left) < p.L24 && std::abs(r->right - b->right) < p.L24)
      return b->bottom + 1 >= r->top && b->bottom + 1 <= r->bottom;
    // A rule that sticks out below the block is taken only if another block follows closely, which
    // makes it a line between the two.
    return r->left >= b->left - p.L24 && r->right <= b->right + p.L24 &&
           Overlap(r->top, r->bottom, b->top, b->bottom + p.L24) &&
           (r->bottom <= b->bottom || BlockBelowRule(b, r, parent));
  }
  // In a block of another direction only a short rule lying wholly inside counts.
  return Inside(r, b) && r->width <= p.StdCharSize4;
}

bool TakesVerticalRule(AreaRecord* b, const AreaRecord* r, AreaRecord* parent) {
  const LayoutParams& p = Params();
  if (b->direction == kDirectionVertical) {
    if (std::abs(r->top - b->top) < p.L24 && std::abs(r->bottom - b->bottom) < p.L24)
      return b->right + 1 >= r->left && b->right + 1 <= r->right;
    // The slack across the block is on its left side here; a rule starting left of the block needs
    // another block close to its left.
    return r->top >= b->top - p.L24 && r->bottom <= b->bottom + p.L24 &&
           Overlap(r->left, r->right, b->left - p.L24, b->right) &&
           (b->left <= r->left || BlockLeftOfRule(b, r, parent));
  }
  return Inside(r, b) && r->height < p.StdCharSize4;
}

}  // namespace

// Looks for a sibling of b that starts at or just under the rule and shares columns with b. With
// L24 = 5 and r->bottom = 100, c->top may be 100 to 109.
int BlockBelowRule(const AreaRecord* b, const AreaRecord* r, const AreaRecord* parent) {
  const int l24 = Params().L24;
  for (const AreaRecord* c = parent->firstChild; c; c = c->next) {
    if (c == b) continue;
    if (r->bottom <= c->top && c->top < r->bottom + 2 * l24 && Overlap(c->left, c->right, b->left, b->right))
      return 1;
  }
  return 0;
}

// The sideways counterpart: with L24 = 5 and r->left = 100, c->right may be 91 to 100.
int BlockLeftOfRule(const AreaRecord* b, const AreaRecord* r, const AreaRecord* parent) {
  const int l24 = Params().L24;
  for (const AreaRecord* c = parent->firstChild; c; c = c->next) {
    if (c == b) continue;
    if (r->left - 2 * l24 < c->right && c->right <= r->left && Overlap(c->top, c->bottom, b->top, b->bottom))
      return 1;
  }
  return 0;
}

// Hands each thin rule to the first block that takes it; a rule no block takes stays in the sub
// list.
void AbsorbRulesIntoBlocks(AreaRecord* block) {
  const int l12 = Params().L12;
  for (AreaRecord* r = block->firstSub; r;) {
    // Read before r can be absorbed, since its links may no longer lead through this list
    // afterwards.
    AreaRecord* nextSub = r->next;
    const bool h = (r->kind & kAreaHorizontalRule) != 0;
    const bool v = (r->kind & kAreaVerticalRule) != 0;
    // Without bit 0x2000 a rule counts as thin whatever its thickness; with it the limit is L12.
    const bool thin = (h && (!(r->kind & 0x2000) || r->height <= l12)) || (v && (!(r->kind & 0x2000) || r->width <= l12));
    if (!thin) {
      // A thick rule with child components that lies inside a non-text area becomes non-text
      // itself, and can then enclose later rules in the same walk.
      if ((h || v) && r->firstComponent && r->firstComponent->childHead) {
        for (const AreaRecord* o = block->firstSub; o; o = o->next) {
          if (o != r && o->kind == kAreaNonText && Inside(r, o)) {
            r->kind = kAreaNonText;
            break;
          }
        }
      }
      r = nextSub;
      continue;
    }
    for (AreaRecord* b = block->firstChild; b; b = b->next) {
      const bool takes = h ? TakesHorizontalRule(b, r, block) : TakesVerticalRule(b, r, block);
      if (!takes) continue;
      if (!(r->flags & kAreaRuleLike)) {
        TakeNodeListsAsComponents(r);
      } else if (r->firstComponent) {
        r->firstComponent->flags |= kNodeHasSubBlocks;
      }
      AbsorbAreaIntoArea(r, b, block);
      break;
    }
    r = nextSub;
  }
}

namespace {
// Moves the segments that begin after the cut position into a new area placed right behind a. With
// L24 = 5 and a rule on rows 100 to 102 the cut is 95: a must reach from 95 or above to 107 or
// below, and a segment with top 96 moves while one at 95 stays.
void SplitLineArea(AreaRecord* a, const AreaRecord* r, AreaRecord* parent, bool vertical) {
  const int l24 = Params().L24;
  AreaRecord* n = nullptr;
  if (!vertical) {
    const int y = r->top - l24;
    if (!(a->bottom >= r->bottom + l24 && a->top <= y)) return;
    for (LineSegment* s = a->firstSegment; s;) {
      LineSegment* nx = s->next;
      if (s->top > y) {
        // Allocated on the first move, so an area with nothing to move stays untouched.
        if (!n) n = AllocAreas(1);
        RemoveSegmentFromArea(s, a);
        InsertSegmentByTop(n, s);
      }
      s = nx;
    }
  } else {
    const int x = r->left - l24;
    if (!(a->right >= r->right + l24 && a->left <= x)) return;
    for (LineSegment* s = a->firstSegment; s;) {
      LineSegment* nx = s->next;
      if (s->left > x) {
        if (!n) n = AllocAreas(1);
        RemoveSegmentFromArea(s, a);
        InsertSegmentByRightDesc(n, s);
      }
      s = nx;
    }
  }
  if (!n) return;
  a->stepFlags = 0;
  RefreshLineArea(a);
  RefreshLineArea(n);
  n->direction = vertical ? kDirectionVertical : kDirectionHorizontal;
  n->prev = a;
  n->next = a->next;
  if (a->next) {
    a->next->prev = n;
  } else {
    // a was the last child, so the parent's tail pointer has to move to the new area.
    parent->lastChild = n;
  }
  a->next = n;
}
}  // namespace

void SplitLineAreaAtHRule(AreaRecord* area, const AreaRecord* rule, AreaRecord* parent) {
  SplitLineArea(area, rule, parent, false);
}

void SplitLineAreaAtVRule(AreaRecord* area, const AreaRecord* rule, AreaRecord* parent) {
  SplitLineArea(area, rule, parent, true);
}

void SplitBlocksAtRules(AreaRecord* block) {
  for (AreaRecord* r = block->firstSub; r; r = r->next) {
    // Compares the whole kind, so rules carrying extra bits such as 0x2000 do not cut.
    if (r->kind != kAreaHorizontalRule && r->kind != kAreaVerticalRule) continue;
    // A part cut off is linked behind a, so this loop meets it next and later rules can cut it
    // again.
    for (AreaRecord* a = block->firstChild; a; a = a->next) {
      if (!RectsIntersect(a->left, a->right, a->top, a->bottom, r->left, r->right, r->top, r->bottom)) continue;
      // An area with fewer than two segments has nothing to divide.
      if (!a->firstSegment || a->firstSegment == a->lastSegment) continue;
      if (r->kind == kAreaHorizontalRule && a->direction == kDirectionHorizontal) {
        SplitLineAreaAtHRule(a, r, block);
      } else if (r->kind == kAreaVerticalRule && a->direction == kDirectionVertical) {
        SplitLineAreaAtVRule(a, r, block);
      }
    }
  }
}

}  // namespace orientocr::layout
