/*
 * Resolves text blocks whose boxes meet, by merging them or by breaking them into one-line areas,
 * and reads a lone vertical line again as horizontal text when its components sit beside
 * horizontal neighbours. Areas, segments and the region's child list are edited in place; only the
 * border piece test leaves them alone. The vertical line pass sorts the child list by top first,
 * because its neighbour search stops early on that order.
 */
#include "overlap_resolution.h"

#include <algorithm>
#include <vector>

#include "area_merging.h"
#include "area_relations.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

// Edges are inclusive: right 10 meets left 10, but not left 11.
bool Intersect(const AreaRecord* a, const AreaRecord* b) {
  return a->left <= b->right && b->left <= a->right && a->top <= b->bottom && b->top <= a->bottom;
}

// Every segment after the first goes alone into a new area appended to the
// region's child list.
void SplitIntoLines(AreaRecord* x, AreaRecord* region) {
  if (x->segmentCount <= 1 || !x->firstSegment) return;
  const bool vertical = x->direction == kDirectionVertical;
  // The first segment stays in x. The loop relies on RemoveSegmentFromArea unlinking s to bring up
  // the next one.
  while (x->firstSegment->next) {
    LineSegment* s = x->firstSegment->next;
    RemoveSegmentFromArea(s, x);
    s->next = s->prev = nullptr;
    AreaRecord* n = AllocAreas(1);
    n->kind = x->kind;
    n->direction = x->direction;
    if (vertical) InsertSegmentByRightDesc(n, s);
    else InsertSegmentByTop(n, s);
    RefreshLineArea(n);
    n->parent = region;
    AppendAreaToList(&region->firstChild, &region->lastChild, n);
  }
  x->stepFlags = 0;
  RefreshLineArea(x);
}

}  // namespace

// Each merge clears one slot, so there are at most n - 1 merges and the caller must expect null
// entries. Passes repeat until one changes nothing, since a merged area can meet blocks it missed
// before.
void MergeIntersectingBlocks(AreaRecord** areas, int n, AreaRecord* region) {
  for (bool merged = true; merged;) {
    merged = false;
    for (int i = 0; i < n; ++i) {
      AreaRecord* a = areas[i];
      if (!a) continue;
      for (int j = 0; j < n; ++j) {
        AreaRecord* b = areas[j];
        if (j == i || !b || !Intersect(a, b)) continue;
        int16_t hard = 0;
        AreaRecord* q = FindOverlappingRegion(a, b, region, &hard);
        // A meeting pair stays apart only if a region q was found, both directions are known, and
        // q is neither figure text nor of a kind with a 0x300 bit.
        if (!q || a->direction == kDirectionUndetermined || b->direction == kDirectionUndetermined ||
            q->kind == kAreaTextInFigure || (q->kind & 0x300)) {
          MergeAreas(a, b, region);
          areas[j] = nullptr;
          merged = true;
        }
      }
    }
  }
}

// Lines split off are appended to the list being walked, so both loops reach them too. One-line
// areas that still meet stay as they are.
void SplitIntersectingBlocks(AreaRecord* region) {
  for (AreaRecord* x = region->firstChild; x; x = x->next) {
    for (AreaRecord* y = region->firstChild; y; y = y->next) {
      if (y == x || !Intersect(x, y)) continue;
      SplitIntoLines(x, region);
      SplitIntoLines(y, region);
    }
  }
}

// The piece must reach the gap between the facing edges and span both boxes crosswise. For boxes
// at x 10..40 and 60..90 with y 5..50 and 8..55, a vertical piece at x 48..50 has to cover y
// 5..55. If the boxes overlap, gs exceeds ge and the piece must cover the overlap.
int16_t BorderPieceSeparates(int orientation, const AreaRecord* a, const AreaRecord* b, const AreaRecord* region) {
  const ComponentNode* node = region->firstComponent;
  if (!node) return 0;
  if (orientation == 1) {
    const AreaRecord* first = a->left < b->left ? a : b;
    const AreaRecord* second = first == a ? b : a;
    const int gs = first->right, ge = second->left;
    const int top = std::min(a->top, b->top), bottom = std::max(a->bottom, b->bottom);
    for (const BorderPiece* p = node->borderHead; p; p = p->next)
      if (p->kind == kPieceVertical && p->x2 >= gs && p->x1 <= ge && p->y1 <= top && p->y2 >= bottom) return 1;
  } else {
    const AreaRecord* first = a->top < b->top ? a : b;
    const AreaRecord* second = first == a ? b : a;
    const int gs = first->bottom, ge = second->top;
    const int left = std::min(a->left, b->left), right = std::max(a->right, b->right);
    for (const BorderPiece* p = node->borderHead; p; p = p->next)
      if (p->kind == kPieceHorizontal && p->y2 >= gs && p->y1 <= ge && p->x1 <= left && p->x2 >= right) return 1;
  }
  return 0;
}

namespace {

// Whether the components of A's only line each sit beside a line of a
// horizontal neighbour.
bool LinesUp(AreaRecord* a, AreaRecord* region) {
  const LayoutParams& p = Params();
  const ComponentNode* c = a->firstSegment->first;
  const ComponentNode* lastOfLine = a->firstSegment->last;
  auto nextComponent = [&](const ComponentNode* cur, const LineSegment* s) -> const ComponentNode* {
    const ComponentNode* before = cur;
    for (const ComponentNode* k = cur == lastOfLine ? nullptr : cur->next; k; k = k == lastOfLine ? nullptr : k->next) {
      if (k->top >= s->bottom && k->top >= before->bottom) return k;
      before = k;
    }
    return nullptr;
  };
  for (AreaRecord* b = region->firstChild; b;) {
    if (b == a) {
      b = b->next;
      continue;
    }
    // With the list in top order, no later neighbour can reach c either.
    if (b->top > c->bottom) return false;
    if (b->bottom < c->top || b->direction == kDirectionVertical ||
        (b->direction == kDirectionUndetermined && b->height >= p.StdCharSize2)) {
      b = b->next;
      continue;
    }
    // L - Rt is the sideways gap: A at 10..30 and B at 80..200 give 50. A third area touching that
    // gap within the shared rows hides B.
    const int L = std::max(a->left, b->left), Rt = std::min(a->right, b->right);
    const int T = std::max(a->top, b->top), D = std::min(a->bottom, b->bottom);
    bool passOver = L - Rt >= p.L1;
    for (AreaRecord* t = region->firstChild; t && !passOver && t->top <= D; t = t->next) {
      if (t == a || t == b) continue;
      if (t->bottom >= T && t->left <= L && t->right >= Rt) passOver = true;
    }
    // A neighbour without lines cannot line anything up: pass it over.
    if (passOver || !b->firstSegment) {
      b = b->next;
      continue;
    }
    bool advanced = false;
    for (const LineSegment* s = b->firstSegment; s; s = s->next) {
      if (s->bottom < c->top) continue;
      if (s->top > c->bottom) return false;
      int16_t other = 0;
      const int m = OverlapRatioMax(c->top, c->bottom, s->top, s->bottom, &other);
      const int span = std::max(c->bottom, s->bottom) - std::min(c->top, s->top) + 1;
      // Either a small component overlaps strongly, or both fit within StdCharSize2 rows: c at
      // 100..119 and s at 105..124 span 25.
      if (!((c->height < p.StdCharSize2 && m >= 7000) || (span <= p.StdCharSize2 && m > 0))) return false;
      const ComponentNode* n = nextComponent(c, s);
      if (!n) return true;
      c = n;
      advanced = true;
    }
    if (!advanced) b = b->next;
  }
  return false;
}

}  // namespace

void ReviseLoneVerticalLines(AreaRecord* region) {
  const LayoutParams& p = Params();
  SortAreaListByTop(&region->firstChild, &region->lastChild);
  for (AreaRecord* a = region->firstChild; a; a = a->next) {
    if (a->direction != kDirectionVertical || a->sequence == 0 || a->segmentCount != 1 || !a->firstSegment) continue;
    // A line under eight times its width needs two wide gaps as well: at width 20, height 120 is
    // tested for them, height 160 is not.
    if (a->height < 8 * a->width) {
      int gaps = 0;
      const LineSegment* s = a->firstSegment;
      for (const ComponentNode* c = s->first; c && c != s->last; c = c->next)
        if (c->next && AxisGap(c->top, c->bottom, c->next->top, c->next->bottom) >= p.StdCharSize15) ++gaps;
      if (gaps < 2) continue;
    }
    if (!LinesUp(a, region)) continue;
    // With the area's own list cleared, the segment is what still leads to the components, so they
    // are collected before it is dropped.
    a->componentCount = 0;
    a->firstComponent = a->lastComponent = nullptr;
    CollectSegmentComponents(a, a);
    a->firstSegment = a->lastSegment = nullptr;
    a->segmentCount = 0;
    a->direction = kDirectionHorizontal;
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
  }
}

}  // namespace orientocr::layout
