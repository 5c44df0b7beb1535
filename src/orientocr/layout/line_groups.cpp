// Line groups of an area and the per-area entry of line building: the area
// is cut where its lines stop aligning and the groups take its place.
#include <algorithm>
#include <vector>

#include "area_direction.h"
#include "element_measures.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

int OvMax(int a, int b, int c, int d) {
  int16_t other;
  return OverlapRatioMax(a, b, c, d, &other);
}

// Ends are inclusive: 10..20 and 20..30 overlap, 10..20 and 21..30 do not.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

// Starts a new line group at s: the first cut makes two groups.
void CutGroupBefore(AreaRecord* area, LineSegment* p, LineSegment* s) {
  // A later cut only shortens the last group, which until then ran to the area's last segment.
  // With segments A B C D and cuts before B and D, the groups are A, B to C, and D. The segment
  // links stay joined here so that the callers can go on walking s->next; ReplaceAreaByLineGroups
  // severs them.
  if (!area->firstChild) {
    AreaRecord* g1 = AppendChildArea(area);
    g1->firstSegment = area->firstSegment;
    g1->lastSegment = p;
    g1->direction = area->direction;
  } else {
    area->lastChild->lastSegment = p;
  }
  AreaRecord* g2 = AppendChildArea(area);
  g2->firstSegment = s;
  g2->lastSegment = area->lastSegment;
  g2->direction = area->direction;
}

// One side must be more than three times the other: a box 100 wide is horizontal at 33 high (99 <
// 100) but not at 34 (102). A forced writing mode waives the L1 / 2 minimum for its own direction;
// the opposite direction can still win through the general tests.
int AspectDirection(const AreaRecord* a) {
  const LayoutParams& p = Params();
  if (WritingDirectionMode == kWritingHorizontal && 3 * a->height < a->width) return kDirectionHorizontal;
  if (WritingDirectionMode == kWritingVertical && 3 * a->width < a->height) return kDirectionVertical;
  if (a->width > p.L1 / 2 && 3 * a->height < a->width) return kDirectionHorizontal;
  if (a->height > p.L1 / 2 && 3 * a->width < a->height) return kDirectionVertical;
  return kDirectionUndetermined;
}

}  // namespace

void SplitAreaAtLineBreaksH(AreaRecord* area, AreaRecord* block) {
  const LayoutParams& pr = Params();
  const int k = (2 * pr.L24t) / 10;
  for (LineSegment* s = area->firstSegment ? area->firstSegment->next : nullptr; s; s = s->next) {
    LineSegment* p = s->prev;
    const bool cols = Overlap(s->left, s->right, p->left, p->right);
    // Lines that share columns and overlap by more than k rows continue without an edge test. With
    // p->bottom 50 and k 2, s->top has to be 47 or less.
    bool cont = s->top < p->bottom - k && cols;
    if (!cont) {
      // The area's first line may be indented: the second may then start further left if it is at
      // most twice as wide.
      const bool lefts = std::abs(s->left - p->left) <= pr.L3 ||
                         (s->left <= p->left && s->width <= 2 * p->width && p == area->firstSegment);
      bool rights = std::abs(s->right - p->right) <= pr.L3;
      // A short right end is accepted on the area's last line, or when the line after it comes
      // back to p's right edge within L3 and either starts no further right than s ends or
      // overlaps s too little in rows.
      if (!rights && s->right <= p->right) {
        const LineSegment* n = s->next;
        rights = !n || (std::abs(p->right - n->right) <= pr.L3 &&
                        (n->left <= s->right || OvMax(s->top, s->bottom, n->top, n->bottom) < 5001));
      }
      cont = cols && lefts && rights;
    }
    if (!cont) CutGroupBefore(area, p, s);
  }
  ReplaceAreaByLineGroups(area, block);
}

// Columns follow each other from right to left, so s->right and p->left are the facing edges; tops
// and bottoms replace the left and right tests of SplitAreaAtLineBreaksH.
void SplitAreaAtLineBreaksV(AreaRecord* area, AreaRecord* block) {
  const LayoutParams& pr = Params();
  const int k = (2 * pr.L24t) / 10;
  for (LineSegment* s = area->firstSegment ? area->firstSegment->next : nullptr; s; s = s->next) {
    LineSegment* p = s->prev;
    const bool rows = Overlap(s->top, s->bottom, p->top, p->bottom);
    bool cont = s->right > p->left + k && rows;
    if (!cont) {
      const bool tops = std::abs(s->top - p->top) <= pr.L3 ||
                        (s->top <= p->top && s->height <= 2 * p->height && p == area->firstSegment);
      bool bottoms = std::abs(s->bottom - p->bottom) <= pr.L3;
      if (!bottoms && s->bottom <= p->bottom) {
        const LineSegment* n = s->next;
        bottoms = !n || (std::abs(p->bottom - n->bottom) <= pr.L3 &&
                         (n->top <= s->bottom || OvMax(s->left, s->right, n->left, n->right) < 5001));
      }
      cont = rows && tops && bottoms;
    }
    if (!cont) CutGroupBefore(area, p, s);
  }
  ReplaceAreaByLineGroups(area, block);
}

void ReplaceAreaByLineGroups(AreaRecord* area, AreaRecord* block) {
  const LayoutParams& pr = Params();
  if (!area->firstChild) return;
  for (AreaRecord* g = area->firstChild; g; g = g->next) {
    // The groups still share one linked list. Each is cut loose before its segments are counted,
    // or the count would run on into the next group.
    g->firstSegment->prev = nullptr;
    g->lastSegment->next = nullptr;
    int16_t n = 0;
    for (LineSegment* s = g->firstSegment; s; s = s->next) ++n;
    g->segmentCount = n;
    RefreshLineArea(g);
    // A group of one component does not simply inherit the area's direction: without a forced mode
    // it keeps it only if its box is longer than L1 / 2 and more than three times as long as it is
    // thick.
    if (n == 1 && g->firstSegment->first == g->firstSegment->last) {
      if (WritingDirectionMode == kWritingHorizontal) {
        g->direction = kDirectionHorizontal;
      } else if (WritingDirectionMode == kWritingVertical) {
        g->direction = kDirectionVertical;
      } else if (area->direction == kDirectionHorizontal && g->width > pr.L1 / 2 && 3 * g->height < g->width) {
        g->direction = kDirectionHorizontal;
      } else if (area->direction == kDirectionVertical && g->height > pr.L1 / 2 && 3 * g->width < g->height) {
        g->direction = kDirectionVertical;
      } else {
        g->direction = kDirectionUndetermined;
      }
    }
    if (g->direction == kDirectionVertical && 10 * g->height < g->width && g->height < pr.StdCharSize2 &&
        10 * g->height < area->height) {
      // A flat strip read as a vertical group: vote again over its components.
      ComponentNode* head = nullptr;
      ComponentNode* tail = nullptr;
      int16_t count = 0;
      for (LineSegment* s = g->firstSegment; s; s = s->next) {
        for (ComponentNode* c = s->first; c;) {
          // The next link is read before c is relinked, and s->last ends the walk whatever its own
          // next points to.
          ComponentNode* nx = (c == s->last) ? nullptr : c->next;
          c->prev = tail;
          c->next = nullptr;
          if (tail) {
            tail->next = c;
          } else {
            head = c;
          }
          tail = c;
          ++count;
          c = nx;
        }
      }
      g->firstComponent = head;
      g->lastComponent = tail;
      g->componentCount = count;
      // The segments are given up and their components go back to the group as one list, which the
      // builders below turn into lines again.
      g->firstSegment = nullptr;
      g->lastSegment = nullptr;
      g->segmentCount = 0;
      int16_t tol = 0;
      VoteAreaDirection(g, &tol);
      if (g->firstComponent) {
        if (g->direction == kDirectionVertical) {
          BuildLineSegmentsV(g, tol);
        } else {
          BuildLineSegmentsH(g, tol);
        }
      }
    }
  }
  // Splices the groups in between the area's neighbours. This has to follow the loop above, which
  // needs the last group's next to be null in order to end.
  AreaRecord* first = area->firstChild;
  AreaRecord* last = area->lastChild;
  first->order = area->order;
  AreaRecord* before = area->prev;
  AreaRecord* after = area->next;
  first->prev = before;
  last->next = after;
  if (before) {
    before->next = first;
  } else {
    block->firstChild = first;
  }
  if (after) {
    after->prev = last;
  } else {
    block->lastChild = last;
  }
  for (AreaRecord* g = first; g; g = (g == last) ? nullptr : g->next) g->parent = nullptr;
  // The area ends up without segments and unlinked, so a caller walking the block must fetch
  // area->next before the call.
  area->firstSegment = nullptr;
  area->lastSegment = nullptr;
  area->segmentCount = 0;
  area->firstChild = nullptr;
  area->lastChild = nullptr;
  area->prev = nullptr;
  area->next = nullptr;
}

// Moves the components of a vertical area that start below a sub-region of the block into a new
// area linked right after it. The first region that moves something ends the search.
void SplitAreaBelowRegion(AreaRecord* block, AreaRecord* area) {
  AreaRecord* moved = AllocAreas(1);
  bool any = false;
  for (AreaRecord* r = block->firstSub; r && !any; r = r->next) {
    if (r->kind != kAreaTextRegion && r->kind != kAreaRegion) continue;
    ComponentNode* node = r->firstComponent;
    if (!node) continue;
    if (node->subHead && node->subHead->type != kTypeCell) node = node->subHead;
    int16_t cs, ce, rs, re;
    if (!IntersectRange(node->left, node->right, area->left, area->right, &cs, &ce) ||
        !IntersectRange(node->top, node->bottom, area->top, area->bottom, &rs, &re))
      continue;
    if (area->direction != kDirectionVertical || !area->colTop || !node->runStarts) continue;
    NormalizeRuns(node);
    ComputeElementProfiles(node);
    if (!node->topProfile) continue;
    std::vector<int> limit(static_cast<size_t>(ce - cs + 1));
    bool overlap = false, areaAbove = false, nodeAbove = false;
    for (int x = cs; x <= ce; ++x) {
      const int nt = node->topProfile[x - node->left];
      const int nb = node->bottomProfile[x - node->left];
      const int at = area->colTop[x - area->left];
      const int ab = area->colBottom[x - area->left];
      int& lim = limit[static_cast<size_t>(x - cs)];
      // The limit is the row below which a component leaves the area, by default the region's top.
      // Where the region starts above the area's ink and ends inside it, its bottom serves
      // instead: region 10..30 against ink 20..60 gives 30, so a component with top 40 moves and
      // one with top 25 stays.
      lim = nt;
      if (ab < nt) {
        areaAbove = true;
      } else if (nb < at) {
        nodeAbove = true;
      } else if (at >= nt) {
        if (nb >= ab) overlap = true;
        if (at > nt && nb < ab) {
          overlap = true;
          lim = nb;
        }
      } else if (ab < nb) {
        overlap = true;
      }
    }
    // A region lying above the area in all shared columns would, with its top as limit, move each
    // component there; the area's bottom as limit keeps them in place.
    if (!overlap && !areaAbove && nodeAbove) std::fill(limit.begin(), limit.end(), int{area->bottom});
    for (ComponentNode* c = area->firstComponent; c;) {
      ComponentNode* nx = c->next;
      if (!(c->right < cs || c->left > ce)) {
        const int at = std::max<int>(c->left, cs);
        if (c->top > limit[static_cast<size_t>(at - cs)]) {
          MoveComponentBetweenAreas(c, area, moved);
          any = true;
        }
      }
      c = nx;
    }
  }
  if (!any) return;
  // If no component stayed behind there is nothing to split: the list goes back and no second area
  // is linked.
  if (!area->firstComponent) {
    area->firstComponent = moved->firstComponent;
    area->lastComponent = moved->lastComponent;
    area->componentCount = moved->componentCount;
    return;
  }
  UpdateAreaBounds(area);
  RebuildAreaEnvelope(area);
  UpdateAreaBounds(moved);
  RebuildAreaEnvelope(moved);
  area->stepFlags = 0;
  moved->kind = kAreaTextLine;
  moved->direction = area->direction;
  moved->prev = area;
  moved->next = area->next;
  if (area->next) {
    area->next->prev = moved;
  } else {
    block->lastChild = moved;
  }
  area->next = moved;
}

void InitAreaLines(AreaRecord* area, AreaRecord* block) {
  const LayoutParams& pr = Params();
  if (!area->firstComponent) return;
  if (area->firstComponent == area->lastComponent) {
    ComponentNode* c = area->firstComponent;
    LineSegment* s = NewSegmentFromNode(c);
    area->firstComponent = nullptr;
    area->lastComponent = nullptr;
    area->firstSegment = s;
    area->lastSegment = s;
    area->segmentCount = 1;
    s->number = 1;
    area->direction = static_cast<uint8_t>(AspectDirection(area));
    return;
  }
  int16_t tol = 0;
  if (WritingDirectionMode == kWritingHorizontal || WritingDirectionMode == kWritingVertical) {
    int n = 0, small = 0;
    for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
      ++n;
      if (c->height <= pr.L24 && c->width <= pr.L24) ++small;
    }
    area->direction = WritingDirectionMode == kWritingHorizontal ? kDirectionHorizontal : kDirectionVertical;
    AreaSizeTolerance(area, &tol);
    // Of 5 components, 3 small ones are enough (3 > 2). An undetermined area skips
    // SplitAreaBelowRegion and is built horizontally.
    if (small > n / 2) area->direction = kDirectionUndetermined;
  } else {
    if (block->kind == kAreaCell && block->firstComponent) {
      const ComponentNode* b = block->firstComponent;
      if (b->childCount >= 1 && b->childCount <= 50 && b->avgHeight10 != 0 && b->avgWidth10 != 0) {
        const int hi = std::max(b->avgHeight10, b->avgWidth10);
        const int lo = std::min(b->avgHeight10, b->avgWidth10);
        // The averages are in tenths and are rounded: 243 and 218 give (243 + 5) / 10 = 24 when
        // their ratio is below 14, otherwise (218 + 5) / 10 = 22.
        tol = static_cast<int16_t>(SizeRatio(b->avgHeight10, b->avgWidth10) < 14 ? (hi + 5) / 10 : (lo + 5) / 10);
      }
    }
    VoteAreaDirection(area, &tol);
  }
  // Taken before SplitAreaBelowRegion can link a second area behind this one, so the loop covers
  // both and stops at the old neighbour.
  AreaRecord* stop = area->next;
  if (area->direction != kDirectionUndetermined) SplitAreaBelowRegion(block, area);
  for (AreaRecord* a = area; a && a != stop;) {
    // Read first because replacing the area by its groups clears a->next; the new groups are not
    // visited again.
    AreaRecord* following = a->next;
    if (a->firstComponent) {
      if (a->direction == kDirectionVertical) {
        BuildLineSegmentsV(a, tol);
        if (HasOption(kOptExtraTextSteps)) TrimAreaSegments(a, tol);
        MergeAreaSegmentsV(a);
        SplitAreaAtLineBreaksV(a, block);
      } else {
        BuildLineSegmentsH(a, tol);
        if (HasOption(kOptExtraTextSteps)) TrimAreaSegments(a, tol);
        MergeAreaSegmentsH(a);
        SplitAreaAtLineBreaksH(a, block);
      }
    }
    a = following;
  }
}

}  // namespace orientocr::layout
