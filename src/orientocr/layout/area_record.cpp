/*
 * Edits areas in place: it links and unlinks areas, components and segments, and grows or
 * recomputes the box and the ink envelope, which holds a column range per row and a row range per
 * column. The envelope arrays are indexed from the box's top and left, so growth past an edge
 * copies them into larger arrays before the box changes. Plain list operations leave box and
 * envelope alone, while some variants update them too. A full recomputation runs UpdateAreaBounds
 * first and RebuildAreaEnvelope second, both over the component list. Where segments hold the
 * components, ChainSegments first links their chains into that list.
 */
#include "area_record.h"

#include <algorithm>
#include <cstring>

namespace orientocr::layout {

namespace {

// Edges are inclusive, so left 10 and right 14 give width 5. Width and height always follow from
// the edges here, which the envelope code relies on for array sizes.
void SetBox(AreaRecord* area, int left, int right, int top, int bottom) {
  area->left = static_cast<int16_t>(left);
  area->right = static_cast<int16_t>(right);
  area->top = static_cast<int16_t>(top);
  area->bottom = static_cast<int16_t>(bottom);
  area->width = static_cast<int16_t>(right - left + 1);
  area->height = static_cast<int16_t>(bottom - top + 1);
}

// Widens the area's box and envelope by the nodes from `first` on (only the
// first one when `single`).
void MergeEnvelopesImpl(const ComponentNode* first, AreaRecord* area, bool single) {
  if (!first) return;
  // In single mode the successor is the stop mark, so a node still linked in a chain can be merged
  // without its siblings.
  const ComponentNode* stop = single ? first->next : nullptr;
  const bool hadArrays = area->rowLeft != nullptr;
  // An area without arrays starts over from the first node: its earlier box is replaced, not
  // united. That node is then skipped, and in single mode nothing is left for the loops below.
  if (!hadArrays) {
    SetAreaBoxFromNode(first, area);
    first = first->next;
    if (single) first = stop = nullptr;
  }
  // The final box is found before anything is allocated, so the arrays grow at most once however
  // many nodes follow.
  int top = area->top, bottom = area->bottom, left = area->left, right = area->right;
  for (const ComponentNode* n = first; n != stop; n = n->next) {
    top = std::min<int>(top, n->top);
    bottom = std::max<int>(bottom, n->bottom);
    left = std::min<int>(left, n->left);
    right = std::max<int>(right, n->right);
  }
  const int h = bottom - top + 1;
  const int w = right - left + 1;
  if (hadArrays) {
    if (top < area->top || bottom > area->bottom) {
      auto* rl = LayoutAllocTopArray<int16_t>(static_cast<size_t>(h), false);
      auto* rr = LayoutAllocTopArray<int16_t>(static_cast<size_t>(h), false);
      // Old entries move up by the rows added on top: if top goes from 10 to 7, row 10 lands at
      // index 3. The copy length is the old height, so the area's box must still be the old one
      // here.
      const int off = area->top - top;
      std::memcpy(rl + off, area->rowLeft, sizeof(int16_t) * static_cast<size_t>(area->height));
      std::memcpy(rr + off, area->rowRight, sizeof(int16_t) * static_cast<size_t>(area->height));
      area->rowLeft = rl;
      area->rowRight = rr;
    }
    // Rows and columns grow independently; a node that only adds rows leaves the column arrays in
    // place.
    if (left < area->left || right > area->right) {
      auto* ct = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
      auto* cb = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
      const int off = area->left - left;
      std::memcpy(ct + off, area->colTop, sizeof(int16_t) * static_cast<size_t>(area->width));
      std::memcpy(cb + off, area->colBottom, sizeof(int16_t) * static_cast<size_t>(area->width));
      area->colTop = ct;
      area->colBottom = cb;
    }
  } else {
    int16_t* block = LayoutAllocTopArray<int16_t>(static_cast<size_t>(2 * h + 2 * w), false);
    area->rowLeft = block;
    area->rowRight = block + h;
    area->colTop = block + 2 * h;
    area->colBottom = block + 2 * h + w;
    // Only the first node's rows and columns are filled here, which makes them the covered range
    // that the loop below starts from.
    for (int r = area->top; r <= area->bottom; ++r) {
      area->rowLeft[r - top] = area->left;
      area->rowRight[r - top] = area->right;
    }
    for (int c = area->left; c <= area->right; ++c) {
      area->colTop[c - left] = area->top;
      area->colBottom[c - left] = area->bottom;
    }
  }
  // These track which entries hold real values. The new arrays may be longer than that, and
  // WidenEnvelopeArrays must not read an entry outside the covered range; it fills gaps itself, so
  // the range stays unbroken after each node.
  int c0 = area->top, c1 = area->bottom, k0 = area->left, k1 = area->right;
  for (const ComponentNode* n = first; n != stop; n = n->next) {
    WidenEnvelopeArrays(top, area->rowLeft, area->rowRight, c0, c1, n->top, n->bottom, n->left, n->right);
    WidenEnvelopeArrays(left, area->colTop, area->colBottom, k0, k1, n->left, n->right, n->top, n->bottom);
    c0 = std::min<int>(c0, n->top);
    c1 = std::max<int>(c1, n->bottom);
    k0 = std::min<int>(k0, n->left);
    k1 = std::max<int>(k1, n->right);
  }
  // Set last, since the copies above still need the old edges and sizes.
  SetBox(area, left, right, top, bottom);
}

// Fills the runs of empty entries (lo > hi) between covered ones; leading
// and trailing runs take the nearest covered entry.
void BridgeEmpty(int16_t* lo, int16_t* hi, int n, int boxLo, int boxHi) {
  // The first covered entry is needed as an anchor: the main loop reads the entry before each gap,
  // and starting after the anchor guarantees there is one.
  int firstCovered = -1;
  for (int i = 0; i < n; ++i) {
    if (lo[i] <= hi[i]) {
      firstCovered = i;
      break;
    }
  }
  // With nothing covered there is no neighbour to copy, so every entry takes the full range of the
  // box.
  if (firstCovered < 0) {
    for (int i = 0; i < n; ++i) {
      lo[i] = static_cast<int16_t>(boxLo);
      hi[i] = static_cast<int16_t>(boxHi);
    }
    return;
  }
  for (int i = 0; i < firstCovered; ++i) {
    lo[i] = lo[firstCovered];
    hi[i] = hi[firstCovered];
  }
  int i = firstCovered + 1;
  while (i < n) {
    if (lo[i] <= hi[i]) {
      ++i;
      continue;
    }
    const int j = i;
    while (i < n && lo[i] > hi[i]) ++i;
    const int16_t L1 = lo[j - 1], R1 = hi[j - 1];
    int16_t a, b;
    // The gap runs to the end and has a covered neighbour on one side only, so it repeats that
    // one.
    if (i == n) {
      a = L1;
      b = R1;
    } else {
      const int16_t L2 = lo[i], R2 = hi[i];
      // Neighbours that do not overlap are joined by the space between them: 10..20 and 30..40
      // give 20..30. Overlapping ones give their common part: 10..20 and 15..30 give 15..20.
      if (R1 < L2 || R2 < L1) {
        a = std::min(R1, R2);
        b = std::max(L1, L2);
      } else {
        a = std::max(L1, L2);
        b = std::min(R1, R2);
      }
    }
    for (int t = j; t < i; ++t) {
      lo[t] = a;
      hi[t] = b;
    }
  }
}

}  // namespace

AreaRecord* AppendSubArea(AreaRecord* area) {
  AreaRecord* sub = AllocAreas(1);
  // Numbering goes on from the last sub-area and starts at 1 in an empty list. It must be read
  // before the append, which makes the new area the last one.
  sub->sequence = static_cast<int16_t>(area->lastSub ? area->lastSub->sequence + 1 : 1);
  AppendAreaToList(&area->firstSub, &area->lastSub, sub);
  return sub;
}

AreaRecord* AppendChildArea(AreaRecord* area) {
  AreaRecord* child = AllocAreas(1);
  AppendAreaToList(&area->firstChild, &area->lastChild, child);
  return child;
}

// Overwrites both links of the area, so it must be unlinked from any former list first.
void AppendAreaToList(AreaRecord** head, AreaRecord** tail, AreaRecord* area) {
  area->next = nullptr;
  if (*tail) {
    (*tail)->next = area;
    area->prev = *tail;
  } else {
    area->prev = nullptr;
    *head = area;
  }
  *tail = area;
}

// Head and tail must be those of the list that holds the area, because they move only when they
// point at it. The links are cleared at the end so that the area can be appended elsewhere.
void UnlinkAreaFromList(AreaRecord** head, AreaRecord** tail, AreaRecord* area) {
  if (area->prev) {
    area->prev->next = area->next;
  } else if (*head == area) {
    *head = area->next;
  }
  if (area->next) {
    area->next->prev = area->prev;
  } else if (*tail == area) {
    *tail = area->prev;
  }
  area->prev = nullptr;
  area->next = nullptr;
}

void UniteSegmentBoxes(const LineSegment* src, LineSegment* dst) { UniteBoxes(src, dst); }
void UniteAreaBoxes(const AreaRecord* src, AreaRecord* dst) { UniteBoxes(src, dst); }

void SetAreaBoxFromNode(const ComponentNode* node, AreaRecord* area) {
  SetBox(area, node->left, node->right, node->top, node->bottom);
}

void ExtendAreaBoxByNode(const ComponentNode* node, AreaRecord* area) { UniteBoxes(node, area); }

// Takes the node out of the list and the count only; box and envelope keep the room it took. The
// count stops at zero.
void RemoveComponentFromArea(ComponentNode* node, AreaRecord* area) {
  UnlinkNode(&area->firstComponent, &area->lastComponent, node);
  if (area->componentCount > 0) --area->componentCount;
}

// The segment keeps its own component chain, and the area's box does not shrink.
void RemoveSegmentFromArea(LineSegment* segment, AreaRecord* area) {
  if (segment->prev) {
    segment->prev->next = segment->next;
  } else if (area->firstSegment == segment) {
    area->firstSegment = segment->next;
  }
  if (segment->next) {
    segment->next->prev = segment->prev;
  } else if (area->lastSegment == segment) {
    area->lastSegment = segment->prev;
  }
  segment->prev = nullptr;
  segment->next = nullptr;
  if (area->segmentCount > 0) --area->segmentCount;
}

int CountAreaList(const AreaRecord* first) {
  int n = 0;
  for (; first; first = first->next) ++n;
  return n;
}

void SortAreasByTop(AreaRecord** areas, int n) { BubbleSortByKey(areas, n, &AreaRecord::top); }

void SortAreaListByTop(AreaRecord** head, AreaRecord** tail) {
  const int n = CountAreaList(*head);
  // The head and tail writes below need at least one entry, so an empty list leaves early.
  if (n == 0) return;
  AreaRecord** arr = LayoutAllocTopArray<AreaRecord*>(static_cast<size_t>(n), false);
  int i = 0;
  for (AreaRecord* a = *head; a; a = a->next) arr[i++] = a;
  SortAreasByTop(arr, n);
  // Both links are rebuilt from the sorted array, so the old order leaves no trace at the ends.
  for (i = 0; i < n; ++i) {
    arr[i]->prev = i > 0 ? arr[i - 1] : nullptr;
    arr[i]->next = i + 1 < n ? arr[i + 1] : nullptr;
  }
  *head = arr[0];
  *tail = arr[n - 1];
  LayoutFreeTopArray(arr, static_cast<size_t>(n));
}

void InitAreaEnvelope(const ComponentNode* node, AreaRecord* area) {
  const int h = node->height, w = node->width;
  // One block carries all four arrays: with h 3 and w 5 it has 16 entries, and the arrays start at
  // 0, 3, 6 and 11. The node's height and width must agree with its edges, since the box is
  // computed from the edges.
  int16_t* block = LayoutAllocTopArray<int16_t>(static_cast<size_t>(2 * h + 2 * w), false);
  area->rowLeft = block;
  area->rowRight = block + h;
  area->colTop = block + 2 * h;
  area->colBottom = block + 2 * h + w;
  for (int r = 0; r < h; ++r) {
    area->rowLeft[r] = node->left;
    area->rowRight[r] = node->right;
  }
  for (int c = 0; c < w; ++c) {
    area->colTop[c] = node->top;
    area->colBottom[c] = node->bottom;
  }
  SetAreaBoxFromNode(node, area);
}

void InitAreaEnvelopeFromNode(const ComponentNode* node, AreaRecord* area) {
  if (!(node->flags & kNodeHasSubBlocks)) {
    InitAreaEnvelope(node, area);
    return;
  }
  // Dropping the old arrays makes the merge start from the first child's box instead of widening
  // the former one. If the child list is empty, the area is left without an envelope and its box
  // is unchanged.
  DropAreaEnvelope(area);
  MergeEnvelopes(node->childHead, area);
}

void MergeEnvelopes(const ComponentNode* first, AreaRecord* area) { MergeEnvelopesImpl(first, area, false); }

// Adds the range lo..hi for positions s..e to arrays whose entry 0 stands for position base.
// Entries c0..c1 must already be valid, and the arrays must have room for s..e and for any gap
// between the two spans.
void WidenEnvelopeArrays(int base, int16_t* minArr, int16_t* maxArr, int c0, int c1, int s, int e, int lo,
                         int hi) {
  auto set = [&](int i, int a, int b) {
    minArr[i - base] = static_cast<int16_t>(a);
    maxArr[i - base] = static_cast<int16_t>(b);
  };
  // When the spans meet, entries inside the covered range are widened and those beyond either end
  // are new, so they are written without reading the old value.
  if (s <= c1 && e >= c0) {
    for (int i = s; i < c0; ++i) set(i, lo, hi);
    for (int i = std::max(s, c0); i <= std::min(e, c1); ++i) {
      set(i, std::min<int>(minArr[i - base], lo), std::max<int>(maxArr[i - base], hi));
    }
    for (int i = c1 + 1; i <= e; ++i) set(i, lo, hi);
    return;
  }
  for (int i = s; i <= e; ++i) set(i, lo, hi);
  // The spans are apart, and the covered entry nearest the new span decides how the gap is filled.
  // An entry 10..20 and a new range 15..30 fill it with 15..20; with 30..40, l is 30 and r is 20,
  // and swapping them gives 20..30. Directly adjacent spans leave no gap to fill.
  const int nearest = s > c1 ? c1 : c0;
  const int l = std::max<int>(lo, minArr[nearest - base]);
  const int r = std::min<int>(hi, maxArr[nearest - base]);
  const int gapFrom = s > c1 ? c1 + 1 : e + 1;
  const int gapTo = s > c1 ? s - 1 : c0 - 1;
  for (int i = gapFrom; i <= gapTo; ++i) set(i, std::min(l, r), std::max(l, r));
}

// A node with sub-blocks contributes its children's boxes, which follow the ink more closely than
// its own box would.
void ExtendAreaEnvelopeByNode(const ComponentNode* node, AreaRecord* area) {
  if (node->flags & kNodeHasSubBlocks) {
    MergeEnvelopes(node->childHead, area);
  } else {
    WidenEnvelopeByNode(node, area);
  }
}

void WidenEnvelopeByNode(const ComponentNode* node, AreaRecord* area) { MergeEnvelopesImpl(node, area, true); }

// Clears the pointers only and keeps the box. A null rowLeft is how the merging code recognises an
// area without an envelope.
void DropAreaEnvelope(AreaRecord* area) {
  area->rowLeft = nullptr;
  area->rowRight = nullptr;
  area->colTop = nullptr;
  area->colBottom = nullptr;
}

// Needs correct edges beforehand, since it derives the sizes from them and does not extend the
// box. Each component counts with its own box, even if it has sub-blocks.
void RebuildAreaEnvelope(AreaRecord* area) {
  DropAreaEnvelope(area);
  area->width = static_cast<int16_t>(area->right - area->left + 1);
  area->height = static_cast<int16_t>(area->bottom - area->top + 1);
  const int h = std::max<int>(area->height, 0), w = std::max<int>(area->width, 0);
  area->rowRight = LayoutAllocTopArray<int16_t>(static_cast<size_t>(h), false);
  area->rowLeft = LayoutAllocTopArray<int16_t>(static_cast<size_t>(h), false);
  area->colTop = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
  area->colBottom = LayoutAllocTopArray<int16_t>(static_cast<size_t>(w), false);
  for (int r = 0; r < h; ++r) {
    // Entries start out reversed to mark them empty: for a box 10..50 a row begins as 51..9, and a
    // component 20..30 turns it into 20..30. Rows still reversed after the loop are the gaps
    // BridgeEmpty looks for.
    area->rowLeft[r] = static_cast<int16_t>(area->right + 1);
    area->rowRight[r] = static_cast<int16_t>(area->left - 1);
  }
  for (int c = 0; c < w; ++c) {
    area->colTop[c] = static_cast<int16_t>(area->bottom + 1);
    area->colBottom[c] = static_cast<int16_t>(area->top - 1);
  }
  for (const ComponentNode* n = area->firstComponent; n; n = n->next) {
    // Clamping keeps the index inside the arrays when a component reaches beyond the box.
    const int r0 = std::max<int>(n->top, area->top), r1 = std::min<int>(n->bottom, area->bottom);
    for (int r = r0; r <= r1; ++r) {
      int16_t& L = area->rowLeft[r - area->top];
      int16_t& R = area->rowRight[r - area->top];
      L = std::min(L, n->left);
      R = std::max(R, n->right);
    }
    const int k0 = std::max<int>(n->left, area->left), k1 = std::min<int>(n->right, area->right);
    for (int c = k0; c <= k1; ++c) {
      int16_t& T = area->colTop[c - area->left];
      int16_t& B = area->colBottom[c - area->left];
      T = std::min(T, n->top);
      B = std::max(B, n->bottom);
    }
    if (n == area->lastComponent) break;
  }
  BridgeEmpty(area->rowLeft, area->rowRight, h, area->left, area->right);
  BridgeEmpty(area->colTop, area->colBottom, w, area->top, area->bottom);
}

// Recomputes the edges only; width and height stay as they were until RebuildAreaEnvelope derives
// them. An empty list keeps the old edges.
void UpdateAreaBounds(AreaRecord* area) {
  const ComponentNode* n = area->firstComponent;
  if (!n) return;
  int16_t l = n->left, r = n->right, t = n->top, b = n->bottom;
  for (; n; n = n->next) {
    l = std::min(l, n->left);
    r = std::max(r, n->right);
    t = std::min(t, n->top);
    b = std::max(b, n->bottom);
    if (n == area->lastComponent) break;
  }
  area->left = l;
  area->right = r;
  area->top = t;
  area->bottom = b;
}

void AppendComponentToArea(ComponentNode* node, AreaRecord* area) {
  // The node's old successor is lost here, so a caller walking a chain must save it first, as
  // AbsorbAreaIntoArea does.
  node->next = nullptr;
  node->prev = area->lastComponent;
  if (area->lastComponent) {
    area->lastComponent->next = node;
  } else {
    area->firstComponent = node;
  }
  area->lastComponent = node;
  ++area->componentCount;
}

void AppendComponentToAreaWithBox(ComponentNode* node, AreaRecord* area) {
  // Read before the append, which would make the list non-empty. The first component replaces the
  // box, so edges left from earlier use do not count.
  const bool firstOne = area->firstComponent == nullptr;
  AppendComponentToArea(node, area);
  if (firstOne) {
    SetAreaBoxFromNode(node, area);
  } else {
    area->left = std::min(area->left, node->left);
    area->right = std::max(area->right, node->right);
    area->top = std::min(area->top, node->top);
    area->bottom = std::max(area->bottom, node->bottom);
    area->width = static_cast<int16_t>(area->right - area->left + 1);
    area->height = static_cast<int16_t>(area->bottom - area->top + 1);
  }
}

// An empty vector leaves an empty list. Components that were in the old list but are not in the
// vector keep their own links.
void SetComponentChain(AreaRecord* area, const std::vector<ComponentNode*>& nodes) {
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  ComponentNode* prev = nullptr;
  for (ComponentNode* n : nodes) {
    n->prev = prev;
    n->next = nullptr;
    if (prev) {
      prev->next = n;
    } else {
      area->firstComponent = n;
    }
    prev = n;
  }
  area->lastComponent = prev;
  area->componentCount = static_cast<int16_t>(nodes.size());
}

// Keeps the list in ascending order of bottom, provided it already is. The search runs from the
// tail and stops at an equal bottom, so inserting 20 into 10, 20, 30 puts it after the existing
// 20.
void InsertComponentSorted(ComponentNode* node, AreaRecord* area) {
  ComponentNode* after = area->lastComponent;
  while (after && after->bottom > node->bottom) after = after->prev;
  if (!after) {
    node->prev = nullptr;
    node->next = area->firstComponent;
    if (area->firstComponent) area->firstComponent->prev = node;
    area->firstComponent = node;
    if (!area->lastComponent) area->lastComponent = node;
  } else {
    node->prev = after;
    node->next = after->next;
    if (after->next) after->next->prev = node;
    after->next = node;
    if (area->lastComponent == after) area->lastComponent = node;
  }
  ++area->componentCount;
}

void MoveChildNode(ComponentNode* node, ComponentNode* oldParent, ComponentNode* newParent) {
  UnlinkChildNode(node, oldParent);
  // Tested after the unlink and before the append, so an empty parent takes over the child's box
  // and others have theirs widened.
  const bool wasEmpty = newParent->childHead == nullptr;
  node->prev = newParent->childTail;
  node->next = nullptr;
  if (newParent->childTail) {
    newParent->childTail->next = node;
  } else {
    newParent->childHead = node;
  }
  newParent->childTail = node;
  if (wasEmpty) {
    CopyNodeBox(node, newParent);
  } else {
    UniteNodeBoxes(node, newParent);
  }
  // The count stops at INT16_MAX instead of wrapping to a negative value; the list itself still
  // grows.
  if (newParent->childCount < INT16_MAX) ++newParent->childCount;
  // Comes last, so that the rebuild sees the new child and the updated box.
  if (newParent->buckets && newParent->buckets->childBuckets) RebuildNodeBuckets(newParent);
}

void MoveChildToArea(ComponentNode* node, ComponentNode* parent, AreaRecord* area) {
  UnlinkChildNode(node, parent);
  AppendComponentToAreaWithBox(node, area);
}

// Neither area's box or envelope changes; the caller has to refresh them if they matter.
void MoveComponentBetweenAreas(ComponentNode* node, AreaRecord* from, AreaRecord* to) {
  RemoveComponentFromArea(node, from);
  AppendComponentToArea(node, to);
}

void MoveChildToAreaWithEnvelope(ComponentNode* node, ComponentNode* parent, AreaRecord* area) {
  // Widening the envelope also updates the box, so the plain append is enough afterwards.
  ExtendAreaEnvelopeByNode(node, area);
  UnlinkChildNode(node, parent);
  AppendComponentToArea(node, area);
}

namespace {
// Links the segments' chains end to end; answers the count of components.
int ChainSegments(AreaRecord* area) {
  ComponentNode* head = nullptr;
  ComponentNode* tail = nullptr;
  int count = 0;
  for (LineSegment* s = area->firstSegment; s; s = s->next) {
    // Segments without components are passed over, so the chains on both sides of one are joined
    // directly.
    if (!s->first) continue;
    if (tail) {
      tail->next = s->first;
      s->first->prev = tail;
    } else {
      head = s->first;
      head->prev = nullptr;
    }
    for (ComponentNode* n = s->first; n; n = n->next) {
      ++count;
      // The count ends at the segment's own last node, even if its next pointer still leads on.
      if (n == s->last) break;
    }
    tail = s->last;
  }
  if (tail) tail->next = nullptr;
  area->firstComponent = head;
  area->lastComponent = tail;
  return count;
}
}  // namespace

void FlattenSegmentsToSubArea(AreaRecord* area, AreaRecord* target) {
  // The area must not be in another list, as the append overwrites its links. Its sequence number
  // is left as it is, unlike in AppendSubArea.
  area->stepFlags = 0;
  FlattenSegments(area);
  AppendAreaToList(&target->firstSub, &target->lastSub, area);
  UniteAreaBoxes(area, target);
}

void FlattenSegments(AreaRecord* area) {
  // The segments must be chained before their list is dropped, because they are the way to the
  // components.
  area->componentCount = static_cast<int16_t>(ChainSegments(area));
  area->firstSegment = nullptr;
  area->lastSegment = nullptr;
  area->segmentCount = 0;
}

void RefreshLineArea(AreaRecord* area) {
  DropAreaEnvelope(area);
  // The joined list is temporary: the bounds and the envelope are computed by walking it, in that
  // order.
  ChainSegments(area);
  UpdateAreaBounds(area);
  RebuildAreaEnvelope(area);
  // Cuts the joints again, so each segment's chain ends at its own first and last node, and then
  // empties the area's list. The components then belong to the segments alone.
  for (LineSegment* s = area->firstSegment; s; s = s->next) {
    if (!s->first) continue;
    s->first->prev = nullptr;
    s->last->next = nullptr;
  }
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  area->componentCount = 0;
  area->kind = kAreaTextLine;
}

}  // namespace orientocr::layout
