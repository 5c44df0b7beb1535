/*
 * Duplicates an area tree node by node into the result heap, going down from an area to its first
 * component, its lines and its sub-areas. Each record is first copied whole and then has its links
 * cleared and rebuilt, so a pointer that is not reset still leads to the source. Boxes are read as
 * image coordinates while run tables have one row per working row, so the tree must be mapped
 * first and the row maps of CurrentRun must still be there. The source is not left untouched: its
 * runs are normalized on the way.
 */
#include "area_tree_copy.h"

#include <algorithm>
#include <cstring>

#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// No constructor runs; the callers fill the whole record by assignment straight away. Only the
// root of the tree passes 1 for first.
template <class T>
T* NewResult(int first = 0) {
  return static_cast<T*>(AllocResult(sizeof(T), first));
}

// Working rows of an image-row span, through the inverse of the row maps:
// the first working row whose image rows hold `top` to the one holding
// `bottom`.
int WorkingRowCount(int top, int bottom) {
  // With rowFirst 0, 2, 4, 6 and rowLast 1, 3, 5, 7, the span 2 to 5 begins in working row 1 and
  // ends in row 2, giving 2 rows. The loops stop at H - 2 because they read entry i + 1. Missing
  // maps or a height below 2 give 0, so no run rows are copied.
  const int H = CurrentRun.image.height;
  const int16_t* first = CurrentRun.maps.rowFirst;
  const int16_t* last = CurrentRun.maps.rowLast;
  if (!first || !last || H < 2) return 0;
  int r0 = H - 2;
  for (int i = 0; i <= H - 2; ++i) {
    if (first[i] <= top && top < first[i + 1]) {
      r0 = i;
      break;
    }
  }
  int r1 = 1;
  for (int i = 0; i <= H - 2; ++i) {
    if (last[i] < bottom && bottom <= last[i + 1]) {
      r1 = i + 1;
      break;
    }
  }
  return std::max(r1 - r0 + 1, 0);
}

// The source must not be null; callers with an optional array test it first.
int16_t* CopyShorts(const int16_t* src, int n) {
  auto* dst = static_cast<int16_t*>(AllocResult(sizeof(int16_t) * static_cast<size_t>(n), 0));
  std::memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(n));
  return dst;
}

// Copies `rows` rows of a run table (count-first rows).
void CopyRunTable(int16_t** starts, int16_t** ends, int rows, int16_t*** outStarts, int16_t*** outEnds) {
  // At least one slot is requested, so a table without rows does not ask for zero bytes.
  auto** s = static_cast<int16_t**>(AllocResult(sizeof(int16_t*) * static_cast<size_t>(std::max(rows, 1)), 0));
  auto** e = static_cast<int16_t**>(AllocResult(sizeof(int16_t*) * static_cast<size_t>(std::max(rows, 1)), 0));
  for (int r = 0; r < rows; ++r) {
    // Slot 0 is the count, so a row of 3 runs takes 4 values from each table. The count of the
    // starts row serves both, which holds only after normalizing. A negative count still copies
    // slot 0.
    const int n = std::max<int>(starts[r][0], 0);
    s[r] = CopyShorts(starts[r], n + 1);
    e[r] = CopyShorts(ends[r], n + 1);
  }
  *outStarts = s;
  *outEnds = e;
}

// Copies the plain values and cuts the links to neighbours, lists, runs and profiles. Without
// this, the copy would lead back into the source lists. Callers attach again what they need.
ComponentNode* CopyNodeBare(const ComponentNode* src) {
  ComponentNode* n = NewResult<ComponentNode>();
  *n = *src;
  n->next = n->prev = nullptr;
  n->childHead = n->childTail = nullptr;
  n->subHead = n->subTail = nullptr;
  n->memberHead = n->memberTail = nullptr;
  n->borderHead = n->borderTail = nullptr;
  n->runStarts = n->runEnds = nullptr;
  n->topProfile = n->bottomProfile = nullptr;
  n->buckets = nullptr;
  return n;
}

// Normalizing changes the source tables in place, so it must come before the copy, and the new
// flags go to both nodes. If either table is missing, the copy stays without runs.
void CopyNodeRuns(ComponentNode* src, ComponentNode* dst) {
  if (!src->runStarts || !src->runEnds) return;
  const int rows = WorkingRowCount(src->top, src->bottom);
  CheckRunRows(src, rows);
  src->flags = NormalizeNodeRuns(src->runStarts, src->runEnds, rows, src->flags);
  dst->flags = src->flags;
  CopyRunTable(src->runStarts, src->runEnds, rows, &dst->runStarts, &dst->runEnds);
  SetRunRows(dst, rows);
}

ComponentNode* CopyNodeWithRuns(ComponentNode* src) {
  ComponentNode* n = CopyNodeBare(src);
  CopyNodeRuns(src, n);
  return n;
}

// Relies on n->next being null, as CopyNodeBare leaves it; the list would otherwise run on past
// its tail.
void AppendCopy(ComponentNode** head, ComponentNode** tail, ComponentNode* n) {
  n->prev = *tail;
  if (*tail) (*tail)->next = n;
  else *head = n;
  *tail = n;
}

// Sub-regions are cleared here and filled in by CopyFirstComponent for the top region, so the copy
// goes one level deep.
InnerRegion* CopyRegion(InnerRegion* src) {
  InnerRegion* r = NewResult<InnerRegion>();
  *r = *src;
  r->prev = r->next = nullptr;
  r->subRegions = nullptr;
  r->runStarts = r->runEnds = nullptr;
  if (src->runStarts && src->runEnds) {
    // Traced tables may still hold unpaired starts and ends: a copy of those
    // would carry a count word that lies for one of the two arrays.
    const int rows = WorkingRowCount(src->top, src->bottom);
    src->flags = static_cast<uint8_t>(NormalizeNodeRuns(src->runStarts, src->runEnds, rows, src->flags) & 0xFF);
    r->flags = src->flags;
    CopyRunTable(src->runStarts, src->runEnds, rows, &r->runStarts, &r->runEnds);
  }
  return r;
}

void CopyFirstComponent(const AreaRecord* src, AreaRecord* dst) {
  ComponentNode* node = src->firstComponent;
  ComponentNode* n = CopyNodeWithRuns(node);
  // Just the first component is taken over, and it becomes the last one too, whatever followed it
  // in the source.
  dst->firstComponent = dst->lastComponent = n;
  if (src->kind == kAreaHorizontalRule) {
    // The profiles' width is kept in startX by the mapping to the page.
    if (node->topProfile) n->topProfile = CopyShorts(node->topProfile, std::max<int>(node->startX, 0));
    if (node->bottomProfile) n->bottomProfile = CopyShorts(node->bottomProfile, std::max<int>(node->startX, 0));
  }
  // Children and sub-nodes are copied with their runs but without lists of their own.
  for (ComponentNode* c = node->childHead; c; c = c->next) AppendCopy(&n->childHead, &n->childTail, CopyNodeWithRuns(c));
  for (ComponentNode* c = node->subHead; c; c = c->next) AppendCopy(&n->subHead, &n->subTail, CopyNodeWithRuns(c));
  // Of the member list only the head is copied. Empty slots among its sub-regions stay null, so
  // indexes keep their meaning.
  if (InnerRegion* region = node->memberHead) {
    InnerRegion* r = CopyRegion(region);
    if (region->subRegions && region->subCount > 0) {
      r->subRegions = static_cast<InnerRegion**>(
          AllocResult(sizeof(InnerRegion*) * static_cast<size_t>(region->subCount), 0));
      for (int i = 0; i < region->subCount; ++i)
        r->subRegions[i] = region->subRegions[i] ? CopyRegion(region->subRegions[i]) : nullptr;
    }
    n->memberHead = n->memberTail = r;
  }
}

AreaRecord* CopyLine(const AreaRecord* src, AreaRecord* parent) {
  AreaRecord* line = NewResult<AreaRecord>();
  *line = *src;
  line->parent = parent;
  line->prev = line->next = nullptr;
  line->firstSegment = line->lastSegment = nullptr;
  for (const LineSegment* s = src->firstSegment; s; s = s->next) {
    LineSegment* seg = NewResult<LineSegment>();
    *seg = *s;
    seg->area = line;
    // The segment gets its own component list, since the copied pointers still name the source
    // nodes.
    seg->first = seg->last = nullptr;
    seg->next = nullptr;
    seg->prev = line->lastSegment;
    if (line->lastSegment) line->lastSegment->next = seg;
    else line->firstSegment = seg;
    line->lastSegment = seg;
    for (const ComponentNode* c = s->first; c; c = c->next) {
      // Components of a line and their children are copied without run tables or profiles.
      ComponentNode* n = CopyNodeBare(c);
      for (const ComponentNode* k = c->childHead; k; k = k->next) AppendCopy(&n->childHead, &n->childTail, CopyNodeBare(k));
      AppendCopy(&seg->first, &seg->last, n);
      // The source chain may go on beyond the segment. With A, B, C linked and B as last, the copy
      // holds A and B.
      if (c == s->last) break;
    }
  }
  return line;
}

// Lines go through CopyLine, while sub-areas come back here, so they may nest to any depth. The
// parent is the copied one, except at the root.
AreaRecord* CopyArea(const AreaRecord* src, AreaRecord* parent, int first) {
  AreaRecord* a = NewResult<AreaRecord>(first);
  *a = *src;
  a->parent = parent;
  a->prev = a->next = nullptr;
  a->firstComponent = a->lastComponent = nullptr;
  a->firstChild = a->lastChild = nullptr;
  a->firstSub = a->lastSub = nullptr;
  if (src->firstComponent) CopyFirstComponent(src, a);
  for (const AreaRecord* c = src->firstChild; c; c = c->next) {
    AreaRecord* line = CopyLine(c, a);
    line->prev = a->lastChild;
    if (a->lastChild) a->lastChild->next = line;
    else a->firstChild = line;
    a->lastChild = line;
  }
  for (const AreaRecord* s = src->firstSub; s; s = s->next) {
    AreaRecord* sub = CopyArea(s, a, 0);
    // In a table these two arrays are sized by meanSize and segmentCount, one value more than
    // each: meanSize 3 gives 4 values. For other sub-areas the four envelope pointers are dropped,
    // and their copies have only the box.
    if (s->kind & kAreaTable) {
      sub->rowLeft = s->rowLeft ? CopyShorts(s->rowLeft, std::max<int>(s->meanSize, 0) + 1) : nullptr;
      sub->colTop = s->colTop ? CopyShorts(s->colTop, std::max<int>(s->segmentCount, 0) + 1) : nullptr;
    } else {
      sub->rowLeft = sub->rowRight = sub->colTop = sub->colBottom = nullptr;
    }
    sub->prev = a->lastSub;
    if (a->lastSub) a->lastSub->next = sub;
    else a->firstSub = sub;
    a->lastSub = sub;
  }
  return a;
}

}  // namespace

AreaRecord* CopyAreaTree(const AreaRecord* root) {
  if (!root) return nullptr;
  // The root keeps its original parent but loses its neighbours, so siblings of the root are not
  // copied.
  return CopyArea(root, root->parent, 1);
}

}  // namespace orientocr::layout
