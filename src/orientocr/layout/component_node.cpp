/*
 * Keeps component nodes in doubly linked child and sub lists and gives a parent a row bucket
 * index, so that a sorted insertion can start its search near the right place. Insertion widens
 * the parent's box first, then fits the buckets to that box, then links the node; removal repairs
 * the bucket first and unlinks afterwards. When a box is united or copied here, the run tables are
 * laid over the new box, so table row r stays box row r. The run functions sort and merge the
 * starts and ends of a row, and a flag keeps that from being repeated.
 */
#include "component_node.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry.h"

namespace orientocr::layout {

namespace {

// The extra slot takes the partial bucket at the bottom: height 120 gives 120 / 50 + 1 = 3 slots.
// A zero or negative height still gives one, so the clamp in BucketOf has a valid range.
int BucketSlots(int height) { return std::max(height, 0) / kBucketRows + 1; }

int BucketOf(int top, int parentTop, int slots) {
  // Rows outside the parent's span fall into the first or last slot. With parent top 100 and 3
  // slots, top 170 gives slot 1 and top 400 gives 6, clamped to 2.
  const int k = (top - parentTop) / kBucketRows;
  return std::clamp(k, 0, slots - 1);
}

// Child lists sort by (top, left); sub lists by top alone.
bool ChildAfter(const ComponentNode* a, const ComponentNode* b) {
  return a->top > b->top || (a->top == b->top && a->left > b->left);
}
bool SubAfter(const ComponentNode* a, const ComponentNode* b) { return a->top > b->top; }

// Each slot gets the first node in list order that falls into it, or null. That is the topmost
// node of the bucket only while the list is sorted by top.
void FillBuckets(ComponentNode** slots, int count, int parentTop, ComponentNode* first) {
  std::fill(slots, slots + count, nullptr);
  for (ComponentNode* n = first; n; n = n->next) {
    const int k = BucketOf(n->top, parentTop, count);
    if (!slots[k]) slots[k] = n;
  }
}

// Makes sure the slot array of one list exists and matches the parent's
// current box; a box that grew or moved refills it from the list.
ComponentNode** EnsureBuckets(ComponentNode* parent, bool child) {
  if (!parent->buckets) parent->buckets = AllocRowBucketIndex();
  RowBucketIndex* b = parent->buckets;
  ComponentNode**& slots = child ? b->childBuckets : b->subBuckets;
  int16_t& count = child ? b->childSlots : b->subSlots;
  int16_t& top = child ? b->childTop : b->subTop;
  const int need = BucketSlots(parent->height);
  // Arrays grow but do not shrink, so count may exceed what the present height needs. The refill
  // happens before the caller links its new node, which therefore has to enter its slot
  // separately.
  if (!slots || need > count) {
    slots = LayoutAllocTopArray<ComponentNode*>(static_cast<size_t>(need));
    count = static_cast<int16_t>(need);
    top = parent->top;
    FillBuckets(slots, count, top, child ? parent->childHead : parent->subHead);
  } else if (top != parent->top) {
    // Slot numbers are relative to the parent's top, so a moved top makes the old assignment wrong
    // even when the array is long enough.
    top = parent->top;
    FillBuckets(slots, count, top, child ? parent->childHead : parent->subHead);
  }
  (child ? b->childBucketCount : b->subBucketCount) = static_cast<uint8_t>(std::min<int>(count, 255));
  return slots;
}

// Must run while the node is still linked, because its successor inherits the slot. If the
// successor lies in a different bucket, the node was the last of its own and the slot becomes
// empty.
void RepairBucketOnRemoval(ComponentNode* node, ComponentNode* parent, bool child) {
  RowBucketIndex* b = parent->buckets;
  if (!b) return;
  ComponentNode** slots = child ? b->childBuckets : b->subBuckets;
  if (!slots) return;
  const int count = child ? b->childSlots : b->subSlots;
  const int top = child ? b->childTop : b->subTop;
  const int k = BucketOf(node->top, top, count);
  if (slots[k] != node) return;
  ComponentNode* nx = node->next;
  slots[k] = (nx && BucketOf(nx->top, top, count) == k) ? nx : nullptr;
}

// A null `after` means the node goes to the front; in an empty list it becomes the tail as well.
void InsertAfter(ComponentNode** head, ComponentNode** tail, ComponentNode* after, ComponentNode* node) {
  if (!after) {
    node->prev = nullptr;
    node->next = *head;
    if (*head) (*head)->prev = node;
    *head = node;
    if (!*tail) *tail = node;
    return;
  }
  node->prev = after;
  node->next = after->next;
  if (after->next) after->next->prev = node;
  after->next = node;
  if (*tail == after) *tail = node;
}

// The order is worked out on a temporary pointer array and written back into prev and next, so
// nodes stay at their addresses. Row buckets are not touched: slots filled before the sort still
// name the nodes they named then, until RebuildNodeBuckets refills them.
template <class Sort>
void RelinkSorted(ComponentNode** head, ComponentNode** tail, Sort sort) {
  int n = 0;
  for (ComponentNode* p = *head; p; p = p->next) ++n;
  if (n == 0) return;
  ComponentNode** arr = LayoutAllocTopArray<ComponentNode*>(static_cast<size_t>(n), false);
  int i = 0;
  for (ComponentNode* p = *head; p; p = p->next) arr[i++] = p;
  sort(arr, n);
  for (i = 0; i < n; ++i) {
    arr[i]->prev = i > 0 ? arr[i - 1] : nullptr;
    arr[i]->next = i + 1 < n ? arr[i + 1] : nullptr;
  }
  *head = arr[0];
  *tail = arr[n - 1];
  LayoutFreeTopArray(arr, static_cast<size_t>(n));
}

}  // namespace

// Links at the tail without sorting, widening the parent's box or entering a bucket. The child
// count stops at INT16_MAX instead of wrapping, so on longer lists it is a lower bound.
ComponentNode* AppendChildNode(ComponentNode* parent) {
  ComponentNode* node = AllocComponentNodes(1);
  node->prev = parent->childTail;
  if (parent->childTail) {
    parent->childTail->next = node;
  } else {
    parent->childHead = node;
  }
  parent->childTail = node;
  if (parent->childCount < INT16_MAX) ++parent->childCount;
  return node;
}

// Head and tail move only if they really name this node. The node's own links are cleared, so a
// loop over the list must fetch next before calling this.
ComponentNode* UnlinkNode(ComponentNode** head, ComponentNode** tail, ComponentNode* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else if (*head == node) {
    *head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else if (*tail == node) {
    *tail = node->prev;
  }
  node->next = nullptr;
  node->prev = nullptr;
  return node;
}

// The parent's box keeps its size, even if this child was the one that reached its edge.
void UnlinkChildNode(ComponentNode* node, ComponentNode* parent) {
  RepairBucketOnRemoval(node, parent, true);
  UnlinkNode(&parent->childHead, &parent->childTail, node);
  if (parent->childCount > 0) --parent->childCount;
}

void UnlinkSubNode(ComponentNode* node, ComponentNode* parent) {
  RepairBucketOnRemoval(node, parent, false);
  UnlinkNode(&parent->subHead, &parent->subTail, node);
}

// Mode 1 means the child list, any other value the sub list. The list must already be in the
// matching order, since the search stops at the first node that does not sort after the new one.
void InsertNodeSorted(int mode, ComponentNode* node, ComponentNode* parent) {
  // Has to come before the buckets are used: the parent's top and height decide the number of
  // slots and which slot the node belongs to.
  UniteNodeBoxes(node, parent);
  const bool child = mode == 1;
  auto after = child ? ChildAfter : SubAfter;
  ComponentNode** head = child ? &parent->childHead : &parent->subHead;
  ComponentNode** tail = child ? &parent->childTail : &parent->subTail;
  if (child && parent->childCount < INT16_MAX) ++parent->childCount;

  ComponentNode** slots = EnsureBuckets(parent, child);
  const RowBucketIndex* b = parent->buckets;
  const int count = child ? b->childSlots : b->subSlots;
  const int ptop = child ? b->childTop : b->subTop;
  const int k = BucketOf(node->top, ptop, count);

  ComponentNode* start = nullptr;
  // Looks for a node known to sort after the new one, then walks back from it. With parent top 0
  // and nodes at 10, 60 and 130, inserting top 70 starts at slot 1; its node 60 is not after 70,
  // slot 2 offers 130, and one step back ends at 60.
  for (int s = k; s < count && !start; ++s) {
    if (slots[s] && after(slots[s], node)) start = slots[s];
  }
  // If no slot offers a later node, the walk starts at the tail. It stops at equal keys, so a node
  // goes behind those that compare equal to it.
  ComponentNode* cur = start ? start : *tail;
  while (cur && after(cur, node)) cur = cur->prev;
  InsertAfter(head, tail, cur, node);

  ComponentNode*& slot = slots[k];
  // The slot must go on naming the first node of its bucket, so the new node takes it only if it
  // is empty or its present node sorts later.
  if (!slot || after(slot, node)) slot = node;
}

// A node has a single pair of links for both kinds of list, so it must leave the old list before
// it enters the new one.
void MoveNodeBetweenLists(int fromMode, int toMode, ComponentNode* node, ComponentNode* fromParent,
                          ComponentNode* toParent) {
  if (fromMode == 1) {
    UnlinkChildNode(node, fromParent);
  } else {
    UnlinkSubNode(node, fromParent);
  }
  InsertNodeSorted(toMode, node, toParent);
}

// Unlike UnlinkNode, this leaves the region's own prev and next as they were; they still point
// into the list it has left.
void UnlinkRegion(ComponentNode* node, InnerRegion* region) {
  if (region->prev) {
    region->prev->next = region->next;
  } else if (node->memberHead == region) {
    node->memberHead = region->next;
  }
  if (region->next) {
    region->next->prev = region->prev;
  } else if (node->memberTail == region) {
    node->memberTail = region->prev;
  }
}

// Turns the node into a group whose single child carries its former content. Run tables and member
// regions are handed over, not shared: the node's pointers to them are cleared. A node that is
// already a group is left alone and gives null.
ComponentNode* PushNodeIntoChild(ComponentNode* node) {
  if (node->flags & kNodeGroup) return nullptr;
  ComponentNode* copy = AllocComponentNodes(1);
  // The box is copied before the run tables are handed over, because CopyNodeBox lays any tables
  // already present over the new box.
  CopyNodeBox(node, copy);
  copy->startX = node->startX;
  copy->startY = node->startY;
  copy->inkCount = node->inkCount;
  copy->type = node->type;
  copy->inkPercent = node->inkPercent;
  copy->fillPercent = node->fillPercent;
  copy->flags = static_cast<uint16_t>(node->flags | kNodeOwnCopy);
  copy->runStarts = node->runStarts;
  copy->runEnds = node->runEnds;
  copy->runRows = node->runRows;
  copy->cellCount = node->cellCount;
  copy->cellNo = node->cellNo;
  copy->memberHead = node->memberHead;
  copy->memberTail = node->memberTail;
  copy->seqNo = 1;

  node->runStarts = nullptr;
  node->runEnds = nullptr;
  node->runRows = 0;
  node->memberHead = nullptr;
  node->memberTail = nullptr;
  node->subHead = nullptr;
  node->subTail = nullptr;
  // Only bits 3 to 7 survive on the group, among them the normalised-runs bit; the copy has
  // already received the full set.
  node->flags = static_cast<uint16_t>((node->flags & 0x00F8) | kNodeGroup);
  node->childHead = copy;
  node->childTail = copy;
  node->childCount = 1;
  // Old slots would still name nodes of the replaced lists.
  if (node->buckets) RebuildNodeBuckets(node);
  return copy;
}

// Undoes PushNodeIntoChild once the copy has come to head the group's sub list and no children are
// left. The copy then replaces the group in the parent's sub list; in any other case the node
// comes back unchanged. Callers must go on with the returned pointer, since the group is no longer
// linked.
ComponentNode* CollapseGroupNode(ComponentNode* node, ComponentNode* parent) {
  if (!(node->flags & kNodeGroup) || node->childHead || !node->subHead ||
      !(node->subHead->flags & kNodeOwnCopy)) {
    return node;
  }
  ComponentNode* copy = node->subHead;
  UnlinkNode(&node->subHead, &node->subTail, copy);
  // The copy takes the node's place in the parent's sub list.
  RepairBucketOnRemoval(node, parent, false);
  // The copy is spliced in at the group's position rather than inserted by its top, so a walk over
  // the parent's list keeps its order.
  copy->prev = node->prev;
  copy->next = node->next;
  if (node->prev) {
    node->prev->next = copy;
  } else if (parent->subHead == node) {
    parent->subHead = copy;
  }
  if (node->next) {
    node->next->prev = copy;
  } else if (parent->subTail == node) {
    parent->subTail = copy;
  }
  node->prev = nullptr;
  node->next = nullptr;
  if (parent->buckets && parent->buckets->subBuckets) {
    // The copy keeps the node's position; refill so every slot names its first node.
    RowBucketIndex* b = parent->buckets;
    FillBuckets(b->subBuckets, b->subSlots, b->subTop, parent->subHead);
  }
  // As a plain member again, the copy drops the marks of its time inside the group and takes over
  // the group's sequence number.
  copy->flags = static_cast<uint16_t>(copy->flags & ~(kNodeGroup | kNodeContained | kNodeOwnCopy));
  copy->seqNo = node->seqNo;
  return copy;
}

// Edges are inclusive, so two equal boxes lie inside each other and a node lies inside itself.
int NodeInsideNode(const ComponentNode* a, const ComponentNode* b) {
  return (a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom) ? 1 : 0;
}

void UniteNodeBoxes(const ComponentNode* src, ComponentNode* dst) {
  // The tables still begin at the old top, which must be saved before the box changes. With an old
  // height of 0 that top has no meaning, so the tables are left as they are.
  const int oldTop = dst->top, oldHeight = dst->height;
  UniteBoxes(src, dst);
  if (dst->runStarts && oldHeight > 0) CoverBoxWithRuns(dst, oldTop);
}

void CoverBoxWithRuns(ComponentNode* node, int tablesTop) {
  // Tables from row 100 with 20 rows, under a box now at 90 with height 30, give shift 10: box
  // rows 0 to 9 hold nothing, and rows 10 to 29 take table rows 0 to 19. If the top moved down,
  // shift is negative and the leading table rows drop out.
  const int shift = tablesTop - node->top;  // table row of box row r is r - shift
  if (!node->runStarts || (shift == 0 && node->height <= node->runRows)) return;
  const size_t rows = static_cast<size_t>(std::max<int>(node->height, 0));
  if (rows == 0) {
    node->runStarts = node->runEnds = nullptr;
    node->runRows = 0;
    return;
  }
  int16_t** starts = LayoutAllocTopArray<int16_t*>(rows, false);
  int16_t** ends = LayoutAllocTopArray<int16_t*>(rows, false);
  // The rows the node's own ink does not reach hold no run; starts and ends
  // keep separate blocks, as every table does.
  int16_t* noStarts = LayoutAllocTopArray<int16_t>(1);
  int16_t* noEnds = LayoutAllocTopArray<int16_t>(1);
  for (size_t r = 0; r < rows; ++r) {
    const int old = static_cast<int>(r) - shift;
    const bool held = old >= 0 && old < node->runRows;
    // Only row pointers are carried over, so the run data itself stays shared with the previous
    // tables.
    starts[r] = held ? node->runStarts[old] : noStarts;
    ends[r] = held ? node->runEnds[old] : noEnds;
  }
  node->runStarts = starts;
  node->runEnds = ends;
  node->runRows = static_cast<int16_t>(rows);
}

// Replaces the box where UniteNodeBoxes widens it, so the tables may also lose rows here.
void CopyNodeBox(const ComponentNode* src, ComponentNode* dst) {
  const int oldTop = dst->top, oldHeight = dst->height;
  dst->left = src->left;
  dst->right = src->right;
  dst->top = src->top;
  dst->bottom = src->bottom;
  dst->width = static_cast<int16_t>(dst->right - dst->left + 1);
  dst->height = static_cast<int16_t>(dst->bottom - dst->top + 1);
  if (dst->runStarts && oldHeight > 0) CoverBoxWithRuns(dst, oldTop);
}

int CountNodeList(const ComponentNode* first) {
  int n = 0;
  for (; first; first = first->next) ++n;
  return n;
}

int CountRegionList(const InnerRegion* first) {
  int n = 0;
  for (; first; first = first->next) ++n;
  return n;
}

// Gives a starting point for a walk along next. It begins one bucket early to catch children that
// start somewhat above the node: with childTop 0, node top 130 lies in slot 2 and the search
// starts at slot 1, row 50. Children of earlier slots are passed over, however far down they
// reach. Null means that no slot from there on is filled; without buckets the whole list is
// offered.
ComponentNode* FirstChildNearRow(const ComponentNode* parent, const ComponentNode* node) {
  const RowBucketIndex* b = parent->buckets;
  if (!b || !b->childBuckets) return parent->childHead;
  const int count = b->childSlots;
  int k = (node->top - b->childTop) / kBucketRows;
  if (k > 0) --k;
  k = std::clamp(k, 0, count - 1);
  for (int s = k; s < count; ++s) {
    if (b->childBuckets[s]) return b->childBuckets[s];
  }
  return nullptr;
}

// Mind the argument order: both x values come first, then both y values, whereas BorderPiece
// stores them as points.
BorderPiece* AppendBorderPiece(int x1, int x2, int y1, int y2, int kind, ComponentNode* node) {
  auto* piece = LayoutAllocTopArray<BorderPiece>(1);
  piece->kind = static_cast<uint8_t>(kind);
  piece->x1 = static_cast<int16_t>(x1);
  piece->x2 = static_cast<int16_t>(x2);
  piece->y1 = static_cast<int16_t>(y1);
  piece->y2 = static_cast<int16_t>(y2);
  if (node->borderTail) {
    node->borderTail->next = piece;
  } else {
    node->borderHead = piece;
  }
  node->borderTail = piece;
  return piece;
}

// Needed after a list was changed without the sorted insert and unlink functions. Both lists are
// refilled even if only one changed, and both must be in order by top for the slots to name the
// topmost nodes.
void RebuildNodeBuckets(ComponentNode* node) {
  if (!node->buckets) node->buckets = AllocRowBucketIndex();
  RowBucketIndex* b = node->buckets;
  const int need = BucketSlots(node->height);
  if (!b->childBuckets || need > b->childSlots) {
    b->childBuckets = LayoutAllocTopArray<ComponentNode*>(static_cast<size_t>(need));
    b->childSlots = static_cast<int16_t>(need);
  }
  if (!b->subBuckets || need > b->subSlots) {
    b->subBuckets = LayoutAllocTopArray<ComponentNode*>(static_cast<size_t>(need));
    b->subSlots = static_cast<int16_t>(need);
  }
  b->childTop = node->top;
  b->subTop = node->top;
  // The 8-bit counts saturate at 255; the slot loops here use the 16-bit counts.
  b->childBucketCount = static_cast<uint8_t>(std::min<int>(b->childSlots, 255));
  b->subBucketCount = static_cast<uint8_t>(std::min<int>(b->subSlots, 255));
  FillBuckets(b->childBuckets, b->childSlots, b->childTop, node->childHead);
  FillBuckets(b->subBuckets, b->subSlots, b->subTop, node->subHead);
}

// Sorts from element 0, so a run row must be passed without its leading count. Each pass settles
// the largest remaining value at the end, and a pass without a swap ends the work.
void BubbleSortShorts(int16_t* values, int n) {
  for (int pass = n - 1; pass > 0; --pass) {
    bool swapped = false;
    for (int i = 0; i < pass; ++i) {
      if (values[i + 1] < values[i]) {
        std::swap(values[i], values[i + 1]);
        swapped = true;
      }
    }
    if (!swapped) return;
  }
}

namespace {
// An empty list gives null and a count of 0. Otherwise the array lies on the top stack and is left
// to the caller to free.
ComponentNode** NodeArray(ComponentNode* first, int* n) {
  const int count = CountNodeList(first);
  *n = count;
  if (count == 0) return nullptr;
  ComponentNode** arr = LayoutAllocTopArray<ComponentNode*>(static_cast<size_t>(count), false);
  int i = 0;
  for (ComponentNode* p = first; p; p = p->next) arr[i++] = p;
  return arr;
}
}  // namespace

// Only the array is sorted; the links of the list keep their order.
ComponentNode** SortedNodesByLeft(ComponentNode* first, int* n) {
  ComponentNode** arr = NodeArray(first, n);
  if (arr) HeapSortByKey(arr, *n, &ComponentNode::left);
  return arr;
}

ComponentNode** SortedNodesByTop(ComponentNode* first, int* n) {
  ComponentNode** arr = NodeArray(first, n);
  if (arr) HeapSortByKeyTieRight(arr, *n, &ComponentNode::top);
  return arr;
}

void SortNodeListByKeyBubble(ComponentNode** head, ComponentNode** tail, int16_t ComponentNode::*key) {
  RelinkSorted(head, tail, [key](ComponentNode** a, int n) { BubbleSortByKey(a, n, key); });
}

void SortNodeListByKey(ComponentNode** head, ComponentNode** tail, int16_t ComponentNode::*key) {
  RelinkSorted(head, tail, [key](ComponentNode** a, int n) { HeapSortByKey(a, n, key); });
}

// Serves nodes and inner regions alike, as both use bit 0x08 for this state. The bit is set even
// if there are no tables, so whoever installs unmerged tables later must clear it, or their rows
// stay unmerged.
uint16_t NormalizeNodeRuns(int16_t** runStarts, int16_t** runEnds, int rows, uint16_t flags) {
  if (flags & kNodeRunsNormalised) return flags;
  if (runStarts && runEnds) {
    for (int r = 0; r < rows; ++r) MergeRowRuns(runStarts[r], runEnds[r]);
  }
  return static_cast<uint16_t>(flags | kNodeRunsNormalised);
}

// Rewrites one row in place as sorted, separate runs with equal counts in both arrays. Starts 10,
// 13, 30 and ends 12, 20, 35 become 10-20 and 30-35: column 13 directly follows 12, so the first
// two join.
void MergeRowRuns(int16_t* starts, int16_t* ends) {
  const int ns = std::max<int>(starts[0], 0);
  const int ne = std::max<int>(ends[0], 0);
  if (ns == 0 || ne == 0) {
    // A row without starts or without ends holds no complete run.
    starts[0] = 0;
    ends[0] = 0;
    return;
  }
  HeapSortShorts(starts, ns);
  HeapSortShorts(ends, ne);
  int i = 2, j = 1, m = 0;
  int16_t curS = starts[1];
  int16_t curE = curS;
  bool haveEnd = false;
  while (i <= ns || j <= ne) {
    // On a tie the start goes first, so a one-pixel run opens before its end is read, and a start
    // on the column where a run ends joins that run.
    const bool takeStart = i <= ns && (j > ne || starts[i] <= ends[j]);
    if (takeStart) {
      const int16_t x = starts[i++];
      // A new run needs at least one blank column: after end 12, start 13 continues the run and
      // start 14 opens another.
      if (haveEnd && x >= curE + 2) {
        if (j <= ne) {
          // Writing into the arrays being read works because closing a run takes a further start
          // and at least one end, so m stays behind both read positions.
          ++m;
          starts[m] = curS;
          ends[m] = curE;
          curS = x;
          curE = x;
          haveEnd = false;
        } else {
          // No end left for a new run: the stray start stays inside this one.
          curE = x;
        }
      } else if (haveEnd) {
        // The run goes on: its start pixel is ink, so the run reaches it at least.
        curE = std::max(curE, x);
      }
    } else {
      const int16_t x = ends[j++];
      // An end left of the current start is raised to it, so a run is at least one pixel wide.
      curE = std::max(x, curS);
      haveEnd = true;
    }
  }
  ++m;
  starts[m] = curS;
  ends[m] = curE;
  starts[0] = static_cast<int16_t>(m);
  ends[0] = static_cast<int16_t>(m);
}

// The row must hold at least one value, since element 1 is read before the count matters. The same
// goes for MaxOfRow.
int16_t MinOfRow(const int16_t* values) {
  const int n = values[0];
  int16_t v = values[1];
  for (int i = 2; i <= n; ++i) v = std::min(v, values[i]);
  return v;
}

int16_t MaxOfRow(const int16_t* values) {
  const int n = values[0];
  int16_t v = values[1];
  for (int i = 2; i <= n; ++i) v = std::max(v, values[i]);
  return v;
}

void ReportRunRowsPast(const ComponentNode* node, int rows, const std::source_location& where) {
  std::fprintf(stderr,
               "%s:%u (%s): reads %d rows of node type 0x%x flags 0x%x box %d,%d-%d,%d (%d rows) whose run tables "
               "hold %d\n",
               where.file_name(), static_cast<unsigned>(where.line()), where.function_name(), rows, node->type,
               node->flags, node->left, node->top, node->right, node->bottom, node->height, node->runRows);
  std::abort();
}

// Passing `where` on makes a failed check name the caller of this function. The check comes first
// because the merge goes through height rows of the tables.
void NormalizeRuns(ComponentNode* node, std::source_location where) {
  CheckRunRows(node, node->height, where);
  node->flags = NormalizeNodeRuns(node->runStarts, node->runEnds, node->height, node->flags);
}

// Region flags have 8 bits, so the 16-bit result is cut back; the normalised bit lies in the low
// byte and is kept.
void NormalizeRuns(InnerRegion* region) {
  region->flags = static_cast<uint8_t>(
      NormalizeNodeRuns(region->runStarts, region->runEnds, region->height, region->flags) & 0xFF);
}

}  // namespace orientocr::layout
