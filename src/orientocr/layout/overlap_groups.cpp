/*
 * Resolves child areas of a block whose bounding boxes overlap. One path collects connected
 * overlaps into groups and hands each group to a decision function, which may leave it alone, fold
 * it into its first member, turn it into non-text or move members under a region. The other path
 * splits overlapping pairs into line areas and rejoins lines only where the joined box stays off
 * the other area's lines. Both edit the block's linked child list in place.
 */
#include "overlap_groups.h"

#include <algorithm>
#include <vector>

#include "area_direction.h"
#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

struct Box {
  int left, top, right, bottom;
};

// Edges are inclusive: a box ending at 10 meets one starting at 10, but not one starting at 11.
template <class A>
bool Meets(const Box& u, const A* a) {
  return a->left <= u.right && u.left <= a->right && a->top <= u.bottom && u.top <= a->bottom;
}

bool Intersect(const AreaRecord* a, const AreaRecord* b) {
  return a->left <= b->right && b->left <= a->right && a->top <= b->bottom && b->top <= a->bottom;
}

void Widen(Box* u, const AreaRecord* a) {
  u->left = std::min<int>(u->left, a->left);
  u->top = std::min<int>(u->top, a->top);
  u->right = std::max<int>(u->right, a->right);
  u->bottom = std::max<int>(u->bottom, a->bottom);
}

Box UnionOf(AreaRecord** group, int n) {
  Box u{group[0]->left, group[0]->top, group[0]->right, group[0]->bottom};
  for (int i = 1; i < n; ++i) Widen(&u, group[i]);
  return u;
}

// Every component of the members' lines; a component that absorbed others
// during line building counts as its children.
template <class F>
void ForEachLineComponent(AreaRecord** group, int n, F f) {
  for (int i = 0; i < n; ++i) {
    for (const LineSegment* s = group[i]->firstSegment; s; s = s->next) {
      for (const ComponentNode* c = s->first; c; c = c == s->last ? nullptr : c->next) {
        // Parent and children are never both visited; a parent flagged mostly tiny, or without a
        // child list, is counted itself.
        if ((c->flags & kNodeHasSubBlocks) && !(c->flags & kNodeMostlyTiny) && c->childHead) {
          for (const ComponentNode* k = c->childHead; k; k = k->next) f(k);
        } else {
          f(c);
        }
      }
    }
  }
}

struct ComponentStats {
  int64_t n = 0, small = 0, sumH = 0, sumW = 0, sqH = 0, sqW = 0;
};

ComponentStats StatsOf(AreaRecord** group, int n) {
  const int L24 = Params().L24;
  ComponentStats s;
  ForEachLineComponent(group, n, [&](const ComponentNode* c) {
    ++s.n;
    if (c->height < L24 && c->width < L24) ++s.small;
    s.sumH += c->height;
    s.sumW += c->width;
    s.sqH += int64_t{c->height} * c->height;
    s.sqW += int64_t{c->width} * c->width;
  });
  return s;
}

// Folds the group into group[0], which then leaves the child list too and becomes non-text. Lines
// are spliced, not copied, so each member's pointers are cleared after its chain is linked and
// re-owned; otherwise two areas would hold the same lines.
void NonTextConversion(AreaRecord* block, AreaRecord** group, int n, bool rebuildEnvelope) {
  AreaRecord* first = group[0];
  for (int i = 1; i < n; ++i) {
    AreaRecord* m = group[i];
    if (m->firstSegment) {
      if (first->lastSegment) {
        first->lastSegment->next = m->firstSegment;
        m->firstSegment->prev = first->lastSegment;
      } else {
        first->firstSegment = m->firstSegment;
      }
      first->lastSegment = m->lastSegment;
      for (LineSegment* s = m->firstSegment; s; s = s->next) s->area = first;
      first->segmentCount = static_cast<int16_t>(first->segmentCount + m->segmentCount);
      m->firstSegment = m->lastSegment = nullptr;
      m->segmentCount = 0;
    }
    UniteAreaBoxes(m, first);
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, m);
  }
  UnlinkAreaFromList(&block->firstChild, &block->lastChild, first);
  FlattenSegmentsToSubArea(first, block);
  WrapComponentsInNode(first);
  first->kind = kAreaNonText;
  if (rebuildEnvelope) RebuildAreaEnvelope(first);
}

// Narrow runs of covered entries; columns pass over the ten after a run's
// first, rows count from the next one.
int NarrowRuns(const std::vector<int>& h, int skip, int limit) {
  // With skip 10, a covered run of 30 columns gets len 1 + 19 = 20; with skip 0, a run of 30 rows
  // gets 29.
  int runs = 0;
  const int n = static_cast<int>(h.size());
  int x = 0;
  while (x < n) {
    if (h[static_cast<size_t>(x)] == 0) {
      ++x;
      continue;
    }
    int len = skip > 0 ? 1 : 0;
    int y = x + (skip > 0 ? skip + 1 : 1);
    while (y < n && h[static_cast<size_t>(y)] != 0) {
      ++len;
      ++y;
    }
    // Columns passed over still belong to the run.
    int end = x + 1;
    while (end < n && h[static_cast<size_t>(end)] != 0) ++end;
    if (len <= limit) ++runs;
    // y may already lie past the run's end: after a run of 3 columns the scan resumes at least 11
    // past its start, so a run beginning inside that stretch isn't counted separately.
    x = std::max(end, y);
  }
  return runs;
}

// Works on a sorted snapshot of the child list, so decide can unlink areas without upsetting the
// loop. Grouped entries become null, which keeps an area out of a second group and shrinks the set
// until no overlapping pair is left.
template <class Decide>
void GroupAndDecide(AreaRecord* block, Decide decide) {
  const int n = CountAreaList(block->firstChild);
  if (n < 2) return;
  std::vector<AreaRecord*> arr;
  for (AreaRecord* a = block->firstChild; a; a = a->next) arr.push_back(a);
  SortAreasByTop(arr.data(), n);
  for (;;) {
    int pi = -1, pj = -1;
    for (int i = 0; i < n && pi < 0; ++i) {
      if (!arr[static_cast<size_t>(i)]) continue;
      for (int j = i + 1; j < n; ++j) {
        AreaRecord* b = arr[static_cast<size_t>(j)];
        if (!b) continue;
        if (b->top > arr[static_cast<size_t>(i)]->bottom) break;
        if (Intersect(arr[static_cast<size_t>(i)], b)) {
          pi = i;
          pj = j;
          break;
        }
      }
    }
    if (pi < 0) return;
    std::vector<AreaRecord*> group{arr[static_cast<size_t>(pi)], arr[static_cast<size_t>(pj)]};
    Box u{group[0]->left, group[0]->top, group[0]->right, group[0]->bottom};
    Widen(&u, group[1]);
    arr[static_cast<size_t>(pi)] = arr[static_cast<size_t>(pj)] = nullptr;
    // Repeats until a full pass adds nothing, because each added area can widen the box and bring
    // entries passed over earlier into reach. The union box is tested, so a member need not touch
    // another member directly.
    for (bool added = true; added;) {
      added = false;
      for (int k = 0; k < n; ++k) {
        AreaRecord* c = arr[static_cast<size_t>(k)];
        if (!c) continue;
        if (c->top > u.bottom) break;
        if (Meets(u, c)) {
          group.push_back(c);
          Widen(&u, c);
          arr[static_cast<size_t>(k)] = nullptr;
          added = true;
        }
      }
    }
    decide(block, group.data(), static_cast<int>(group.size()));
  }
}

void RebuildLines(AreaRecord* a) {
  int16_t tol = 0;
  VoteAreaDirection(a, &tol);
  if (!a->firstComponent) return;
  if (a->direction == kDirectionHorizontal) {
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
  } else {
    BuildLineSegmentsV(a, tol);
    MergeAreaSegmentsV(a);
  }
}

}  // namespace

// Returns 1 to leave the group alone, 0 to let it become non-text. The first test that hits
// decides: several narrow runs or a large or text-like member keep it; after that, a region whose
// runs hit the union box, or a majority of small components, gives it up.
int KeepOverlapGroup(AreaRecord* block, AreaRecord** group, int n) {
  const LayoutParams& p = Params();
  const Box u = UnionOf(group, n);
  std::vector<int> cols(static_cast<size_t>(u.right - u.left + 1), 0), rows(static_cast<size_t>(u.bottom - u.top + 1), 0);
  ForEachLineComponent(group, n, [&](const ComponentNode* c) {
    // Clamped because a component reaching past the union box would index outside the counters.
    for (int x = std::max<int>(c->left, u.left); x <= std::min<int>(c->right, u.right); ++x)
      ++cols[static_cast<size_t>(x - u.left)];
    for (int y = std::max<int>(c->top, u.top); y <= std::min<int>(c->bottom, u.bottom); ++y)
      ++rows[static_cast<size_t>(y - u.top)];
  });
  const int limit = (p.StdCharSize2 + p.StdCharSize15) / 2;
  if (NarrowRuns(cols, 10, limit) > 1 || NarrowRuns(rows, 0, limit) > 1) return 1;
  for (int i = 0; i < n; ++i) {
    AreaRecord* m = group[i];
    if (m->height > p.L1 && m->width > p.L1) return 1;
    if (m->direction == kDirectionHorizontal && m->width > p.L1 && IsTextLikeArea(m) == 1) return 1;
    if (m->direction == kDirectionVertical && m->height > p.L1 && IsTextLikeArea(m) == 1) return 1;
  }
  for (AreaRecord* s = block->firstSub; s; s = s->next) {
    if (s->kind != kAreaRegion && s->kind != kAreaTextRegion && s->kind != kAreaNonText) continue;
    if (Meets(u, s) && RegionRunsHitBox(u.left, u.right, u.top, u.bottom, s) == 1) return 0;
  }
  const ComponentStats st = StatsOf(group, n);
  if (st.n > 10 && st.small > st.n / 2) return 0;
  return 1;
}

void MakeOverlapGroupNonText(AreaRecord* block, AreaRecord** group, int n) {
  if (KeepOverlapGroup(block, group, n) == 0) NonTextConversion(block, group, n, true);
}

void GroupOverlappingBlocks(AreaRecord* block) { GroupAndDecide(block, MakeOverlapGroupNonText); }

void ResolveOverlappingBlockGroups(AreaRecord* block) { GroupAndDecide(block, ResolveOverlapGroup); }

// Outcomes are tried in order: rebuild one area from all components, move members under an
// enclosing region, merge around an enclosed figure or rule, convert to non-text, merge near a
// small region. If none applies, the group stays as it is.
void ResolveOverlapGroup(AreaRecord* block, AreaRecord** group, int n) {
  const LayoutParams& p = Params();
  const Box u = UnionOf(group, n);
  const int wu = u.right - u.left + 1, hu = u.bottom - u.top + 1;
  AreaRecord* first = group[0];
  ComponentStats st;
  bool haveStats = false;
  if (wu >= 2 * p.L1 && hu >= 2 * p.L1) {
    st = StatsOf(group, n);
    haveStats = true;
    if (st.small < st.n / 2) {
      CollectSegmentComponents(first, first);
      for (int i = 1; i < n; ++i) {
        CollectSegmentComponents(group[i], first);
        UniteAreaBoxes(group[i], first);
        UnlinkAreaFromList(&block->firstChild, &block->lastChild, group[i]);
      }
      // The old line list is dropped once its components are collected, so RebuildLines starts
      // from components alone.
      first->firstSegment = first->lastSegment = nullptr;
      first->segmentCount = 0;
      first->stepFlags = 0;
      RebuildAreaEnvelope(first);
      RebuildLines(first);
      return;
    }
  }
  enum { kNone, kInsideRegion, kSmallRegion, kRuleInside, kFigureInside } kase = kNone;
  AreaRecord* region = nullptr;
  // Inside-region and figure matches end the scan; small-region and rule matches only note the
  // case, so a later sub-area can replace them.
  for (AreaRecord* s = block->firstSub; s; s = s->next) {
    if (s->kind == kAreaRegion || s->kind == kAreaTextRegion || s->kind == kAreaNonText) {
      if (!Meets(u, s)) continue;
      if (s->width > wu && s->height > hu && RegionRunsHitBox(u.left, u.right, u.top, u.bottom, s) == 1) {
        kase = kInsideRegion;
        region = s;
        break;
      }
      if (s->width < 4 * p.StdCharSize && s->height < 4 * p.StdCharSize && s->firstComponent &&
          !s->firstComponent->childHead)
        kase = kSmallRegion;
    } else if (s->kind & (kAreaHorizontalRule | kAreaVerticalRule)) {
      if (s->firstComponent && s->firstComponent->childHead && s->left >= u.left - 2 && s->right <= u.right + 2 &&
          s->top >= u.top - 2 && s->bottom <= u.bottom + 2)
        kase = kRuleInside;
    } else if ((s->kind & 0x4000) && Meets(u, s) && s->width < wu && s->height < hu) {
      kase = kFigureInside;
      break;
    }
  }
  if (kase == kInsideRegion) {
    AreaRecord* g = MakeGroupArea(block, region);
    const int big = std::max(5 * p.StdCharSize15, static_cast<int>(p.L1));
    for (int i = 0; i < n; ++i) {
      AreaRecord* m = group[i];
      // Small means both sides under big, or either side under L2. Other members stay in the child
      // list, unless the block is a cell, where all of them move.
      const bool small = (m->width < big && m->height < big) || m->height < p.L2 || m->width < p.L2;
      if (!(small || block->kind == kAreaCell)) continue;
      UnlinkAreaFromList(&block->firstChild, &block->lastChild, m);
      m->kind = g->kind;
      m->stepFlags = 0;
      AppendAreaToList(&g->firstSub, &g->lastSub, m);
      m->parent = g;
      UniteAreaBoxes(m, g);
    }
    return;
  }
  if (kase == kFigureInside || kase == kRuleInside) {
    for (int i = 1; i < n; ++i) MergeAreasAndRebuild(group[i], first, block);
    return;
  }
  if (!haveStats) st = StatsOf(group, n);
  bool nonText = st.small > 2 && st.small > st.n / 2;
  if (!nonText && st.n > 10) {
    // Variance times 10, to keep a digit in integer arithmetic. Ten heights of 2 and ten of 38
    // give 7240 - 4000 = 3240.
    const int64_t vH = st.sqH * 10 / st.n - st.sumH * st.sumH * 10 / (st.n * st.n);
    const int64_t vW = st.sqW * 10 / st.n - st.sumW * st.sumW * 10 / (st.n * st.n);
    // Half the mean, also times 10. For those heights mH is 100 and the limit 2 * (100 * 100 / 10)
    // is 2000, half the squared mean at the same scale, so 3240 is too uneven.
    const int64_t mH = st.sumH * 10 / (2 * st.n), mW = st.sumW * 10 / (2 * st.n);
    // The dimension with the smaller variance decides, so even heights prevent conversion here
    // however much the widths vary.
    if (vH < vW) nonText = !(vH < 2 * (mH * mH / 10));
    else if (vW < vH) nonText = !(vW < 2 * (mW * mW / 10));
    else {
      const int64_t m = std::min(mH, mW);
      nonText = !(vW < 2 * (m * m / 10));
    }
  }
  if (nonText) {
    NonTextConversion(block, group, n, false);
  } else if (kase == kSmallRegion && n > 1) {
    for (int i = 1; i < n; ++i) MergeAreasAndRebuild(group[i], first, block);
  }
}

// Each area absorbs later ones of its set while the joined box stays clear of the non-empty areas
// in other. Lines at 0-10 and 40-50 stay apart if other has one at 20-30 in the same columns,
// since the joined box 0-50 meets it.
void RegroupLineAreas(AreaRecord** set, int n, AreaRecord** other, int m) {
  auto holds = [](const AreaRecord* a) { return a && a->firstSegment; };
  for (int i = 0; i < n; ++i) {
    AreaRecord* a = set[i];
    if (!holds(a)) continue;
    Box u{a->left, a->top, a->right, a->bottom};
    for (int j = i + 1; j < n; ++j) {
      AreaRecord* b = set[j];
      if (!holds(b)) continue;
      Box grown = u;
      Widen(&grown, b);
      bool collides = false;
      for (int k = 0; k < m && !collides; ++k)
        collides = holds(other[k]) && Meets(grown, other[k]);
      // Stops at the first collision instead of trying later lines, so no line is skipped over to
      // reach a further one.
      if (collides) break;
      u = grown;
      // Draining b leaves it without a first segment, which is how later passes and
      // ReturnLineAreas know to ignore it.
      while (LineSegment* s = b->firstSegment) {
        RemoveSegmentFromArea(s, b);
        s->next = s->prev = nullptr;
        s->area = a;
        if (a->direction == kDirectionVertical) InsertSegmentByRightDesc(a, s);
        else InsertSegmentByTop(a, s);
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (set[i] && set[i]->segmentCount > 1) RefreshLineArea(set[i]);
}

void ReturnLineAreas(AreaRecord* block, int n, AreaRecord** set) {
  for (int i = 0; i < n; ++i)
    if (set[i] && set[i]->firstSegment) AppendAreaToList(&block->firstChild, &block->lastChild, set[i]);
}

// Pairs with at most one line each are passed over, as there is nothing to split. The second set
// is regrouped against the first one's already joined areas, so swapping the two calls can change
// the result.
void SplitInterleavedBlocks(AreaRecord* block) {
  AreaRecord* a = block->firstChild;
  while (a) {
    AreaRecord* b = nullptr;
    for (AreaRecord* c = a->next; c; c = c->next) {
      if (Intersect(a, c) && !(a->segmentCount <= 1 && c->segmentCount <= 1)) {
        b = c;
        break;
      }
    }
    if (!b) {
      a = a->next;
      continue;
    }
    AreaRecord* prev = a->prev;
    int16_t na = 0, nb = 0;
    AreaRecord** la = SplitSegmentsIntoAreas(a, &na);
    AreaRecord** lb = SplitSegmentsIntoAreas(b, &nb);
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, a);
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, b);
    RegroupLineAreas(la, na, lb, nb);
    RegroupLineAreas(lb, nb, la, na);
    ReturnLineAreas(block, na, la);
    ReturnLineAreas(block, nb, lb);
    // a has left the list, so the scan resumes at the predecessor saved before unlinking, or at
    // the head; the new pieces sit at the tail and are compared in turn.
    a = prev ? prev : block->firstChild;
  }
}

}  // namespace orientocr::layout
