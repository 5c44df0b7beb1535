// Area restructuring: component lists moved between areas, group areas,
// lines made from areas, areas made from lines.
#include "area_restructure.h"

#include <utility>

#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// Appends a chain (linked through next) to the area's component list.
void AppendChain(AreaRecord* area, ComponentNode* head, ComponentNode* tail) {
  // An empty chain leaves the area as it is. For any other, tail must be the last node reached
  // from head, because it becomes the new end of the list.
  if (!head) return;
  head->prev = area->lastComponent;
  if (area->lastComponent) {
    area->lastComponent->next = head;
  } else {
    area->firstComponent = head;
  }
  area->lastComponent = tail;
  // The tail may come from the middle of a longer list, as with the last component of a line.
  // Cutting it here keeps the following nodes out of this area.
  tail->next = nullptr;
}

// Joins the components of all lines into one list, in line order. Nodes are relinked and not
// copied, and the lines keep their first and last pointers.
void AppendSegmentChains(AreaRecord* dst, const AreaRecord* src) {
  for (LineSegment* s = src->firstSegment; s; s = s->next) {
    if (s->first) AppendChain(dst, s->first, s->last);
  }
}

int16_t CountComponents(const AreaRecord* a) {
  int n = 0;
  for (const ComponentNode* c = a->firstComponent; c; c = c->next) ++n;
  return static_cast<int16_t>(n);
}

// The kind tells which list holds the area, so it must not be changed between linking and this
// call.
void UnlinkFromParent(AreaRecord* area, AreaRecord* parent) {
  if (area->kind == kAreaTextLine) {
    UnlinkAreaFromList(&parent->firstChild, &parent->lastChild, area);
  } else {
    UnlinkAreaFromList(&parent->firstSub, &parent->lastSub, area);
  }
}

}  // namespace

void MoveAreaComponents(AreaRecord* from, AreaRecord* to, AreaRecord* parent) {
  // An area without an envelope only grows its box: starting an envelope
  // from the moved nodes alone would not describe the area.
  for (ComponentNode* c = from->firstComponent; c; c = c->next) {
    if (to->rowLeft) {
      ExtendAreaEnvelopeByNode(c, to);
    } else {
      ExtendAreaBoxByNode(c, to);
    }
  }
  AppendChain(to, from->firstComponent, from->lastComponent);
  // Edges are inclusive, so 10..19 is a width of 10.
  to->width = static_cast<int16_t>(to->right - to->left + 1);
  to->height = static_cast<int16_t>(to->bottom - to->top + 1);
  // The nodes now belong to the other list; clearing both ends keeps them from being reached
  // through two areas.
  from->firstComponent = nullptr;
  from->lastComponent = nullptr;
  if (parent) UnlinkFromParent(from, parent);
}

// Puts a new group in the area's place among its siblings and makes the area its only member. An
// area that is already a group is returned unchanged, so repeated calls do not nest.
AreaRecord* MakeGroupArea(AreaRecord* parent, AreaRecord* area) {
  if (area->flags & kAreaGroup) return area;
  AreaRecord* g = AllocAreas(1);
  g->prev = area->prev;
  g->next = area->next;
  if (area->prev) {
    area->prev->next = g;
  } else if (parent->firstSub == area) {
    parent->firstSub = g;
  }
  if (area->next) {
    area->next->prev = g;
  } else if (parent->lastSub == area) {
    parent->lastSub = g;
  }
  // Cleared only after the group has taken over both links, since the area now starts a list of
  // its own.
  area->prev = nullptr;
  area->next = nullptr;
  g->firstSub = area;
  g->lastSub = area;
  UniteAreaBoxes(area, g);
  g->kind = area->kind;
  g->flags = static_cast<uint8_t>(kAreaGroup | (area->flags & kAreaAlignedText));
  return g;
}

// Rebuilds the group's list from nothing, members first and then the lines of its children. An
// area that is not a group is returned untouched.
AreaRecord* CollectGroupComponents(AreaRecord* area) {
  if (!(area->flags & kAreaGroup)) return area;
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  for (AreaRecord* m = area->firstSub; m; m = m->next) {
    if (m->firstComponent) {
      ComponentNode* head = m->firstComponent;
      ComponentNode* tail = m->lastComponent;
      AppendChain(area, head, tail);
    } else {
      AppendSegmentChains(area, m);
    }
  }
  for (AreaRecord* c = area->firstChild; c; c = c->next) AppendSegmentChains(area, c);
  area->componentCount = CountComponents(area);
  return area;
}

// Replaces the component list by the first component's children followed by its sub-nodes. Without
// either, the area stays as it is.
void TakeNodeListsAsComponents(AreaRecord* area) {
  ComponentNode* n = area->firstComponent;
  if (!n || (!n->childHead && !n->subHead)) return;
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  ComponentNode* childHead = n->childHead;
  ComponentNode* childTail = n->childTail;
  ComponentNode* subHead = n->subHead;
  ComponentNode* subTail = n->subTail;
  if (childHead) {
    AppendChain(area, childHead, childTail ? childTail : childHead);
  }
  if (subHead) AppendChain(area, subHead, subTail ? subTail : subHead);
  area->componentCount = CountComponents(area);
}

// Turns the area's whole component list into a single line with the same box. The area must be in
// the parent's sub list and ends up among the target's children.
void MakeLineFromArea(AreaRecord* area, AreaRecord* parent, AreaRecord* target) {
  auto* s = static_cast<LineSegment*>(LayoutAllocTopZeroed(sizeof(LineSegment)));
  s->first = area->firstComponent;
  s->last = area->lastComponent;
  s->top = area->top;
  s->bottom = area->bottom;
  s->left = area->left;
  s->right = area->right;
  s->width = area->width;
  s->height = area->height;
  s->number = 1;
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  area->firstSegment = s;
  area->lastSegment = s;
  area->segmentCount = 1;
  // Unlinking has to come first, as both lists use the area's own links.
  UnlinkAreaFromList(&parent->firstSub, &parent->lastSub, area);
  AppendAreaToList(&target->firstChild, &target->lastChild, area);
}

// Gives each line an area of its own and leaves the source without lines. For an area without
// lines, count is set to 0 and null is returned.
AreaRecord** SplitSegmentsIntoAreas(AreaRecord* area, int16_t* count) {
  int n = 0;
  for (LineSegment* s = area->firstSegment; s; s = s->next) ++n;
  *count = static_cast<int16_t>(n);
  if (n == 0) return nullptr;
  auto** out = LayoutAllocTopArray<AreaRecord*>(static_cast<size_t>(n), false);
  AreaRecord* areas = AllocAreas(static_cast<size_t>(n));
  int i = 0;
  for (LineSegment* s = area->firstSegment; s;) {
    // Saved because the line's links are cut below to make it a list of one.
    LineSegment* nx = s->next;
    AreaRecord* a = &areas[i];
    s->prev = nullptr;
    s->next = nullptr;
    a->firstSegment = s;
    a->lastSegment = s;
    a->segmentCount = 1;
    RefreshLineArea(a);
    a->direction = area->direction;
    out[i++] = a;
    s = nx;
  }
  // Reading order: top to bottom for horizontal lines, right to left for any other direction.
  if (area->direction == kDirectionHorizontal) {
    SortAreasByTop(out, n);
  } else {
    SortAreasByRightDesc(out, n);
  }
  area->firstSegment = nullptr;
  area->lastSegment = nullptr;
  area->segmentCount = 0;
  return out;
}

// Bubble sort with a strict comparison, so areas with equal right edges keep their order. Right
// edges 50, 90, 70 become 90, 70, 50.
void SortAreasByRightDesc(AreaRecord** areas, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = 0; j + 1 < n - i; ++j) {
      if (areas[j]->right < areas[j + 1]->right) std::swap(areas[j], areas[j + 1]);
    }
  }
}

// Closes the gaps in place and keeps the order: {A, null, B} becomes {A, B} with count 2. k never
// passes i, so no entry is overwritten before it is read. Slots past the new count keep their old
// pointers.
void CompactNodeArray(ComponentNode** nodes, int16_t* count) {
  int k = 0;
  for (int i = 0; i < *count; ++i) {
    if (nodes[i]) nodes[k++] = nodes[i];
  }
  *count = static_cast<int16_t>(k);
}

}  // namespace orientocr::layout
