/*
 * Builds and maintains the tree of OrderNode boxes that reading order is derived from, with the
 * shared OrderState holding the workspace, the records and the running counters.
 * OpenOrderWorkspace has to succeed first, because the scratch arrays, rule and container arrays
 * and node pool are all carved from its one block. CollectRuleNodes fills the rule boxes,
 * MergeBandedRules joins their pieces, and RuleBetween searches the result. Grouping moves
 * existing nodes under new pool nodes and recomputes their statistics from the lines below. The
 * numbering walks finally write positions back into the layout records.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reading_order.h"

namespace orientocr::layout {

ReadingOrderState OrderState{};

namespace {

// Arithmetic runs in int but nodes store 16 bits. Nothing is clamped here, so a caller with a
// possibly larger value must limit it first, as SetNodeStats does for the line count.
int16_t S16(int v) { return static_cast<int16_t>(v); }

// Edges are inclusive: left 10 and right 19 give a width of 10.
void SetSize(OrderNode* n) {
  n->width = S16(n->right - n->left + 1);
  n->height = S16(n->bottom - n->top + 1);
}

// Only the edges grow; width and height stay stale until SetSize is called.
void Widen(OrderNode* n, const OrderNode* by) {
  n->left = std::min(n->left, by->left);
  n->top = std::min(n->top, by->top);
  n->right = std::max(n->right, by->right);
  n->bottom = std::max(n->bottom, by->bottom);
}

// The old links of n are overwritten, so a node that is still in another list must be unlinked
// before it comes here.
void Append(OrderNode** head, OrderNode** tail, OrderNode* n) {
  n->next = nullptr;
  n->prev = *tail;
  if (*tail) (*tail)->next = n;
  else *head = n;
  *tail = n;
}

bool Holds(OrderNode* head, const OrderNode* n) {
  for (OrderNode* x = head; x; x = x->next)
    if (x == n) return true;
  return false;
}

// n must really be in the list given by head and tail: a null prev or next is taken to mean that n
// is at that end, and the end pointer is rewritten. The parent pointer is left as it was.
void Unlink(OrderNode** head, OrderNode** tail, OrderNode* n) {
  if (n->prev) n->prev->next = n->next;
  else *head = n->next;
  if (n->next) n->next->prev = n->prev;
  else *tail = n->prev;
  n->next = n->prev = nullptr;
}

// Every comparator becomes an ascending integer key, with descending orders negated: bottoms 200
// and 350 give -200 and -350, so 350 sorts first. An unlisted comparator gives equal keys, which
// the stable sort leaves in their present order.
int Key(const OrderNode& n, OrderComparator c) {
  switch (c) {
    case kByTopAsc: return n.top;
    case kByBottomDesc: return -n.bottom;
    case kByLeftAsc: return n.left;
    case kByRightDesc: return -n.right;
    case kByTopBottomAsc: return n.top + n.bottom;
    case kByLeftRightAsc: return n.left + n.right;
    case kByLeftRightDesc: return -(n.left + n.right);
    case kByWidthDesc: return -n.width;
    case kByHeightDesc: return -n.height;
    case kByMarkDesc: return -n.mark;
  }
  return 0;
}

int BandValue(const OrderNode& n, int bandKind) {
  switch (bandKind) {
    case 1: return n.top;
    case 2: return n.bottom;
    case 3: return n.left;
    case 4: return n.right;
    case 5: return n.mark;
    case 6: return n.width;
    case 7: return n.height;
    default: return 0;
  }
}

// How far apart two edges may be and still count as aligned. It grows with resolution: 200 dpi
// gives 24, 300 gives 36, 400 gives 48. Without an image the dpi counts as 0 and the result is 24.
int Tolerance(int exact) {
  if (exact == 1) return 0;
  const int dpi = OrderState.image ? OrderState.image->dpi : 0;
  return dpi < 300 ? 24 : dpi < 400 ? 36 : 48;
}

void SortBy(OrderNode* first, OrderNode* last, OrderComparator c) {
  std::stable_sort(first, last, [c](const OrderNode& a, const OrderNode& b) { return Key(a, c) < Key(b, c); });
}

// Thickness is measured across the reading direction and compared with the pitch. With pitch 20, a
// thickness of 45 gives 225 and passes, while 46 gives 230 and fails. The pitch check also guards
// the division.
bool PassesLineTest(const OrderNode* n) {
  if (n->lineCount > 1) return false;
  if (n->pitch <= 0) return false;
  const int thick = n->direction != 1 ? n->height : n->width;
  return thick * 100 / n->pitch < 230;
}

bool IsLineKind(int kind) {
  switch (kind) {
    case 81: case 215: case 216: case 236: case 245: case 255: case 265: case 295: case 305:
      return true;
    default:
      return false;
  }
}

// Depth-first search of the members below n. The node itself is not tested, and the lines and
// blocks lists are not entered.
bool DeepLine(const OrderNode* n) {
  for (const OrderNode* m = n->membersHead; m; m = m->next) {
    if (m->kind == 216 || m->kind == 217) return true;
    if ((m->kind == 215 || m->kind == kOrderUnset) && IsLineType(m->type) && PassesLineTest(m)) return true;
    if (DeepLine(m)) return true;
  }
  return false;
}

// Rule nodes from a record chain into the rule and container arrays.
void CollectFrom(const LayoutResultRecord* first) {
  ReadingOrderWorkspace& ws = *OrderState.ws;
  for (const LayoutResultRecord* r = first; r; r = r->nextSibling) {
    switch (r->type) {
      case kResultVerticalRule:
      case kResultHorizontalRule: {
        // The rule array has 50 entries more than the other arrays. When it is full the break
        // leaves just the switch, so the walk still reaches later containers.
        if (OrderState.ruleCount >= ws.arraySize + 50) break;
        OrderNode* n = &ws.rules[OrderState.ruleCount++];
        NodeFromRecord(n, const_cast<LayoutResultRecord*>(r));
        n->direction = r->type == kResultVerticalRule ? 1 : 0;
        break;
      }
      case kResultCellGroup: case kResultAlignedRegion: case kResultTable: case kResultFigure:
      case kResultTextRegion: case kResultTextInFigure: case kResultFigureInFigure: {
        // A full container array drops the container's own node, but its children are still
        // visited below, so rules nested inside it are not lost.
        if (OrderState.containerCount < ws.arraySize) {
          OrderNode* n = &ws.containers[OrderState.containerCount++];
          NodeFromRecord(n, const_cast<LayoutResultRecord*>(r));
        }
        CollectFrom(r->firstBlock);
        break;
      }
      default:
        break;
    }
  }
}

// Makes an array walkable as a list in index order. It has to run again after a sort, since
// sorting moves whole nodes together with their old links.
void Chain(OrderNode* arr, int n) {
  for (int i = 0; i < n; ++i) {
    arr[i].prev = i > 0 ? &arr[i - 1] : nullptr;
    arr[i].next = i + 1 < n ? &arr[i + 1] : nullptr;
  }
}

}  // namespace

bool IsLineType(int type) { return IsLineResult(type); }

// The two branches meet without a jump: 29 and 30 records both give 40 and 290. For 100 records
// the sizes are 110 and 850.
void WorkspaceSizes(int n, int* a, int* b) {
  if (n < 30) {
    *a = 40;
    *b = 290;
  } else {
    *a = std::max(n + 10, 40);
    *b = 8 * n + 50;
  }
}

// Sizes come from OrderState.count, so the count must be set beforehand. An earlier workspace is
// freed first, which invalidates every node pointer into it. On failure the result is -1 and
// OrderState.ws stays null.
int OpenOrderWorkspace() {
  CloseOrderWorkspace();
  int a = 0, b = 0;
  WorkspaceSizes(OrderState.count, &a, &b);
  // Five scratch arrays, one container array, the longer rule array and the pool. With a = 110 and
  // b = 850 that is 550 + 110 + 160 + 850 = 1670 nodes. The carving below must follow the same
  // sizes.
  const size_t nodes = 5 * static_cast<size_t>(a) + static_cast<size_t>(a) + static_cast<size_t>(a + 50) +
                       static_cast<size_t>(b);
  const size_t bytes = sizeof(ReadingOrderWorkspace) + nodes * sizeof(OrderNode) + 3 * static_cast<size_t>(a) * 4;
  auto* block = static_cast<uint8_t*>(std::calloc(1, bytes));
  if (!block) return -1;
  auto* ws = reinterpret_cast<ReadingOrderWorkspace*>(block);
  ws->arraySize = a;
  ws->poolSize = b;
  auto* node = reinterpret_cast<OrderNode*>(block + sizeof(ReadingOrderWorkspace));
  for (int i = 0; i < 5; ++i) {
    ws->scratch[i] = node;
    ws->scratchMark[i] = kOrderFree;
    node += a;
  }
  ws->containers = node;
  node += a;
  ws->rules = node;
  node += a + 50;
  ws->pool = node;
  node += b;
  // The three integer arrays take the tail of the block, directly after the last pool node.
  auto* ints = reinterpret_cast<int32_t*>(node);
  for (int i = 0; i < 3; ++i) {
    ws->ints[i] = ints;
    ws->intMark[i] = kOrderFree;
    ints += a;
  }
  ws->poolUsed = 0;
  OrderState.ws = ws;
  return 0;
}

// One free releases all arrays and pool nodes together, since they share the block. Clearing the
// pointer makes a second call do nothing.
void CloseOrderWorkspace() {
  if (OrderState.ws) std::free(OrderState.ws);
  OrderState.ws = nullptr;
}

// Clears the links and parent as well, so a node must not be reset while it is in a list. Fields
// where zero is a real value, such as coordinates and direction, get kOrderUnset instead.
void ResetOrderNode(OrderNode* n) {
  std::memset(n, 0, sizeof(*n));
  n->type = kGroupType;
  n->kind = n->left = n->top = n->right = n->bottom = n->width = n->height = kOrderUnset;
  n->orderMark = n->seq = n->direction = n->lineCount = kOrderUnset;
  n->flags = static_cast<uint16_t>(kOrderUnset);
  n->mark = kOrderUnset;
  n->pitch = 10;
}

// The kind stays kOrderUnset, which makes the line tests fall back on the record type. Keeping the
// record pointer is what later lets the numbering reach the record.
void NodeFromRecord(OrderNode* n, LayoutResultRecord* r) {
  ResetOrderNode(n);
  n->record = r;
  n->source = nullptr;
  n->type = static_cast<int16_t>(r->type);
  n->left = r->left;
  n->top = r->top;
  n->right = r->right;
  n->bottom = r->bottom;
  n->width = r->width;
  n->height = r->height;
  n->pitch = r->pitch;
  n->direction = r->direction;
  n->lineCount = static_cast<int16_t>(r->lineCount);
}

// Links, parent, mark, seq and orderMark are not copied, so d keeps its own place in its list. The
// source pointer leads back to s, so that results found on the copy can be applied to the
// original.
void CopyOrderNode(const OrderNode* s, OrderNode* d) {
  d->record = s->record;
  d->type = s->type;
  d->kind = s->kind;
  d->left = s->left;
  d->top = s->top;
  d->right = s->right;
  d->bottom = s->bottom;
  d->width = s->width;
  d->height = s->height;
  d->pitch = s->pitch;
  d->direction = s->direction;
  d->flags = s->flags;
  d->lineCount = s->lineCount;
  d->source = const_cast<OrderNode*>(s);
}

// Slots are handed out in order by advancing poolUsed. Callers must handle null, which means that
// there is no workspace or that the pool is used up.
OrderNode* TakeOrderNode() {
  ReadingOrderWorkspace* ws = OrderState.ws;
  if (!ws || ws->poolUsed >= ws->poolSize) return nullptr;
  OrderNode* n = &ws->pool[ws->poolUsed++];
  ResetOrderNode(n);
  return n;
}

// Lends the first free of five arrays and returns -1 when all are lent out. Each successful call
// needs a matching ReleaseScratchNodes, or the array stays taken.
int TakeScratchNodes(OrderNode** out) {
  ReadingOrderWorkspace* ws = OrderState.ws;
  if (!ws) return -1;
  for (int i = 0; i < 5; ++i) {
    if (ws->scratchMark[i] != kOrderFree) continue;
    ws->scratchMark[i] = kOrderTaken;
    // Just this many entries are reset and chained; those beyond still hold whatever an earlier
    // borrower left.
    const int n = std::min(OrderState.count, ws->arraySize);
    for (int k = 0; k < n; ++k) ResetOrderNode(&ws->scratch[i][k]);
    Chain(ws->scratch[i], n);
    *out = ws->scratch[i];
    return 0;
  }
  return -1;
}

// The array is recognised by its start address, so pass the pointer exactly as it was lent;
// another pointer releases nothing.
void ReleaseScratchNodes(OrderNode* array) {
  ReadingOrderWorkspace* ws = OrderState.ws;
  if (!ws) return;
  for (int i = 0; i < 5; ++i)
    if (ws->scratch[i] == array) ws->scratchMark[i] = kOrderFree;
}

int TakeScratchInts(int32_t** out) {
  ReadingOrderWorkspace* ws = OrderState.ws;
  if (!ws) return -1;
  for (int i = 0; i < 3; ++i) {
    if (ws->intMark[i] != kOrderFree) continue;
    ws->intMark[i] = kOrderTaken;
    const int n = std::min(OrderState.count, ws->arraySize);
    for (int k = 0; k < n; ++k) ws->ints[i][k] = 0;
    *out = ws->ints[i];
    return 0;
  }
  return -1;
}

void ReleaseScratchInts(int32_t* array) {
  ReadingOrderWorkspace* ws = OrderState.ws;
  if (!ws) return;
  for (int i = 0; i < 3; ++i)
    if (ws->ints[i] == array) ws->intMark[i] = kOrderFree;
}

// When the pool is exhausted, the parent's list and *out are left untouched.
int AppendMemberNode(OrderNode* parent, OrderNode** out) {
  OrderNode* n = TakeOrderNode();
  if (!n) return -1;
  n->parent = parent;
  Append(&parent->membersHead, &parent->membersTail, n);
  *out = n;
  return 0;
}

// A node does not record which of its parent's three lists holds it, so each is searched in turn.
// The parent pointer remains set afterwards.
void UnlinkOrderNode(OrderNode* n) {
  OrderNode* p = n->parent;
  if (!p) return;
  if (Holds(p->membersHead, n)) Unlink(&p->membersHead, &p->membersTail, n);
  else if (Holds(p->linesHead, n)) Unlink(&p->linesHead, &p->linesTail, n);
  else if (Holds(p->blocksHead, n)) Unlink(&p->blocksHead, &p->blocksTail, n);
}

// Unlinking must come before the parent is replaced, because the search goes through the old
// parent. If both parents are the same, the node simply moves to the end.
void MoveToMembers(OrderNode* parent, OrderNode* n) {
  UnlinkOrderNode(n);
  n->parent = parent;
  Append(&parent->membersHead, &parent->membersTail, n);
}

// Appends a new group to parent and moves the sources of the copies into it, in copy order. An
// empty set succeeds without creating a group; -1 means that no pool node was left.
int MakeGroupNode(OrderNode* parent, OrderNode* copies, int n, int kind) {
  if (n <= 0) return 0;
  OrderNode* g = nullptr;
  if (AppendMemberNode(parent, &g) != 0) return -1;
  // The first copy supplies the starting box for the widening below. Record and source are then
  // cleared so that the group is not numbered as if it were that member.
  CopyOrderNode(&copies[0], g);
  g->record = nullptr;
  g->source = nullptr;
  g->type = kGroupType;
  g->kind = static_cast<int16_t>(kind);
  for (int i = 0; i < n; ++i) {
    OrderNode* s = copies[i].source;
    if (!s) continue;
    MoveToMembers(g, s);
    Widen(g, s);
  }
  // The size must wait until all edges are final, and the statistics until all members have moved,
  // since they are gathered from the group's own subtree.
  SetSize(g);
  SetNodeStats(g);
  return 0;
}

// Members A, B, C become A, B, G with C inside G: G is appended after C, then C moves out of the
// list. A local copy is enough because just its source is relinked.
int WrapLastMember(OrderNode* parent, int kind) {
  OrderNode* last = parent->membersTail;
  if (!last) return 0;
  OrderNode copy = *last;
  copy.source = last;
  return MakeGroupNode(parent, &copy, 1, kind);
}

namespace {
// Sums over all lines below node. Members count when their type is a line type and are also
// descended into; entries of the lines list count without a type check; blocks are merely
// descended into.
void GatherStats(const OrderNode* node, int64_t* balance, int64_t* lines, int64_t* area, int64_t* pitched) {
  auto addLine = [&](const OrderNode* l) {
    // Area is kept in hundredths: a 300 by 20 line gives 60. Vertical lines subtract it from the
    // balance, so the sign tells which direction covers more area.
    const int64_t a = int64_t{l->height} * l->width / 100;
    *balance += l->direction == 1 ? -a : a;
    *lines += l->lineCount;
    *area += a;
    *pitched += a * l->pitch;
  };
  for (const OrderNode* m = node->membersHead; m; m = m->next) {
    if (IsLineType(m->type)) addLine(m);
    GatherStats(m, balance, lines, area, pitched);
  }
  for (const OrderNode* l = node->linesHead; l; l = l->next) addLine(l);
  for (const OrderNode* b = node->blocksHead; b; b = b->next) GatherStats(b, balance, lines, area, pitched);
}
}  // namespace

// Direction follows the larger area, with a tie going to 0. Pitch is the area-weighted mean: areas
// 60 and 20 with pitches 20 and 40 give (1200 + 800) / 80 = 25. Without area the pitch is 0, which
// PassesLineTest rejects.
void SetNodeStats(OrderNode* node) {
  int64_t balance = 0, lines = 0, area = 0, pitched = 0;
  GatherStats(node, &balance, &lines, &area, &pitched);
  node->direction = balance < 0 ? 1 : 0;
  node->lineCount = S16(static_cast<int>(std::min<int64_t>(lines, 0x7fff)));
  node->pitch = area == 0 ? int16_t{0} : S16(static_cast<int>(pitched / area));
}

// Copies without a source use up no number, so the sequence has no gaps. The counter belongs to
// the caller and can run on over several calls.
void AssignSequence(OrderNode* copies, int n, int* counter) {
  for (int i = 0; i < n; ++i)
    if (copies[i].source) copies[i].source->seq = S16((*counter)++);
}

// Sorts by cmp, then sorts again inside each run of nodes whose band value is nearly equal. A
// bandKind outside 1 to 7 gives the plain sort.
void SortAndGroupNodes(OrderNode* copies, int n, OrderComparator cmp, int bandKind, int dirFlag, int exact) {
  if (n < 2) return;
  SortBy(copies, copies + n, cmp);
  if (bandKind >= 1 && bandKind <= 7) {
    bool vertical = dirFlag == 1;
    // Any other flag takes the direction from the first sorted node whose direction is not 2; if
    // there is none, horizontal order applies.
    if (dirFlag != 0 && dirFlag != 1) {
      for (int i = 0; i < n; ++i)
        if (copies[i].direction != 2) {
          vertical = copies[i].direction == 1;
          break;
        }
    }
    const int t = Tolerance(exact);
    int start = 0;
    while (start < n) {
      int end = start + 1;
      // Distance is measured from the first node of the band, not from the neighbour, so bands
      // cannot creep. With tolerance 24, tops 100, 120 and 130 split into {100, 120} and {130}.
      const int v0 = BandValue(copies[start], bandKind);
      while (end < n && std::abs(BandValue(copies[end], bandKind) - v0) <= t) ++end;
      if (end - start >= 2) {
        OrderComparator inner;
        if (bandKind <= 2) inner = vertical ? kByLeftRightDesc : kByLeftRightAsc;
        else if (bandKind <= 6) inner = kByTopBottomAsc;
        else inner = vertical ? kByLeftRightDesc : kByTopBottomAsc;
        SortBy(copies + start, copies + end, inner);
      }
      start = end;
    }
  }
  Chain(copies, n);
}

// Returns 1 or 0, not the percentage. Axis 1 compares x ranges, any other value y ranges, and base
// picks the length to divide by. For x ranges 0..99 and 60..99 the overlap is 39: 97 percent of
// the smaller width, but 39 percent of the first.
int OverlapPercent(const OrderNode* a, const OrderNode* b, int axis, int percent, int base) {
  const int as = axis == 1 ? a->left : a->top, ae = axis == 1 ? a->right : a->bottom;
  const int bs = axis == 1 ? b->left : b->top, be = axis == 1 ? b->right : b->bottom;
  if (!(bs < ae && as < be)) return 0;
  const int c = std::min(ae, be) - std::max(as, bs);
  const int la = axis == 1 ? a->width : a->height, lb = axis == 1 ? b->width : b->height;
  int len = 0;
  switch (base) {
    case 1: len = la; break;
    case 2: len = lb; break;
    case 3: len = std::min(la, lb); break;
    default: len = std::max(la, lb); break;
  }
  return len > 0 && c * 100 / len >= percent ? 1 : 0;
}

// Axis 1 measures along y here, the opposite of OverlapPercent. The value is absolute: a gap of 30
// and an overlap of 30 both give 30. A missing node gives 1000, so that it counts as far away.
int Separation(const OrderNode* a, const OrderNode* b, int axis) {
  if (!a || !b) return 1000;
  if (axis == 1) return std::abs(std::max(a->top, b->top) - std::min(a->bottom, b->bottom));
  return std::abs(std::max(a->left, b->left) - std::min(a->right, b->right));
}

// Compares larger to smaller, so argument order does not matter: 20 and 30 pass at 150, 20 and 31
// give 155 and fail. A smaller value of zero or less fails before the division.
int RatioWithin(int x, int y, int percent) {
  const int lo = std::min(x, y), hi = std::max(x, y);
  return lo > 0 && hi * 100 / lo <= percent ? 1 : 0;
}

// Kinds 216 and 217 are accepted without measuring; other line kinds must pass the thickness test.
// With deep set, one matching descendant is enough.
int IsSingleLine(const OrderNode* node, int deep) {
  if (node->kind == 216 || node->kind == 217) return 1;
  if (IsLineKind(node->kind) || (node->kind == kOrderUnset && IsLineType(node->type))) {
    if (PassesLineTest(node)) return 1;
  }
  return deep && DeepLine(node) ? 1 : 0;
}

// Returns 2 when even the longer side is under two pitches, too short to tell: 30 by 20 with pitch
// 16 gives 2, since 30 < 32. A long enough square counts as vertical.
int ShapeDirection(const OrderNode* n) {
  if (n->height < n->width) return n->width < 2 * n->pitch ? 2 : 0;
  return n->height < 2 * n->pitch ? 2 : 1;
}

int GapRect(const OrderNode* a, const OrderNode* b, int axis, int across, int along, OrderNode* out) {
  // Along: y for axis 1 (stacked), x for axis 0 (side by side).
  const bool alongY = axis == 1;
  const int as = alongY ? a->top : a->left, ae = alongY ? a->bottom : a->right;
  const int bs = alongY ? b->top : b->left, be = alongY ? b->bottom : b->right;
  const int cs = alongY ? a->left : a->top, ce = alongY ? a->right : a->bottom;
  const int ds = alongY ? b->left : b->top, de = alongY ? b->right : b->bottom;
  int lo, hi, lo2, hi2;
  // Along 0 spans both boxes from end to end; otherwise just the space between them is taken.
  // Stacked boxes at y 0..100 and 140..200 give 0..200 or 100..140. Boxes that overlap lengthwise
  // leave no space, and out stays unchanged.
  if (along == 0) {
    lo = std::min(as, bs);
    hi = std::max(ae, be);
  } else {
    lo = std::min(ae, be);
    hi = std::max(as, bs);
  }
  if (across == 1) {
    lo2 = std::min(cs, ds);
    hi2 = std::max(ce, de);
  } else {
    lo2 = std::max(cs, ds);
    hi2 = std::min(ce, de);
  }
  if (hi < lo || hi2 < lo2) return 0;
  if (alongY) {
    out->top = S16(lo);
    out->bottom = S16(hi);
    out->left = S16(lo2);
    out->right = S16(hi2);
  } else {
    out->left = S16(lo);
    out->right = S16(hi);
    out->top = S16(lo2);
    out->bottom = S16(hi2);
  }
  SetSize(out);
  return 1;
}

// Finds the first rule that crosses the gap rectangle and is at least percent of the longer box
// side. The optional index refers to the workspace's rule array.
int RuleBetween(const OrderNode* a, const OrderNode* b, int axis, int* index, int percent, int across, int along) {
  OrderNode gap{};
  if (!GapRect(a, b, axis, across, along, &gap)) return 0;
  const int longer = axis == 1 ? std::max(a->width, b->width) : std::max(a->height, b->height);
  if (!OrderState.ws || longer <= 0) return 0;
  for (int i = 0; i < OrderState.ruleCount; ++i) {
    const OrderNode& r = OrderState.ws->rules[i];
    // A separator runs across the line joining the boxes: stacked boxes (axis 1) need a horizontal
    // rule, whose direction is 0.
    if (r.direction == axis) continue;
    const int len = axis == 1 ? r.width : r.height;
    if (len * 100 / longer < percent) continue;
    if (r.left < gap.right && gap.left < r.right && r.top < gap.bottom && gap.top < r.bottom) {
      if (index) *index = i;
      return 1;
    }
  }
  return 0;
}

// Members are searched before the node itself, so the deepest match on the first matching branch
// wins. *kind is written just on success.
int FindType81Kind(const OrderNode* node, int16_t* kind) {
  for (const OrderNode* m = node->membersHead; m; m = m->next)
    if (FindType81Kind(m, kind)) return 1;
  if (node->type == kResultGroupLine) {
    *kind = node->kind;
    return 1;
  }
  return 0;
}

// Needs an open workspace and at least one record. The counts are zeroed first because CollectFrom
// appends at them; chaining comes last because filling a node clears its links.
void CollectRuleNodes() {
  ReadingOrderWorkspace& ws = *OrderState.ws;
  OrderState.ruleCount = 0;
  OrderState.containerCount = 0;
  if (OrderState.count > 0) {
    const int n = std::min(OrderState.count, ws.arraySize);
    for (int i = 0; i < n; ++i) {
      ResetOrderNode(&ws.rules[i]);
      ResetOrderNode(&ws.containers[i]);
    }
  }
  CollectFrom(OrderState.records[0].firstBlock);
  Chain(ws.rules, OrderState.ruleCount);
  Chain(ws.containers, OrderState.containerCount);
}

// Joins rule pieces that continue one another. Sorting and scanning use scratch copies, while
// marks and final boxes go to the original rules. An absorbed piece keeps its own entry and box.
int MergeBandedRules() {
  ReadingOrderWorkspace& ws = *OrderState.ws;
  OrderNode *vert = nullptr, *horz = nullptr;
  if (TakeScratchNodes(&vert) != 0) return -1;
  if (TakeScratchNodes(&horz) != 0) {
    ReleaseScratchNodes(vert);
    return -1;
  }
  int nv = 0, nh = 0;
  // More rules can be collected than a scratch array holds, so copying stops once either array is
  // full.
  for (int i = 0; i < OrderState.ruleCount && nv < ws.arraySize && nh < ws.arraySize; ++i) {
    OrderNode* r = &ws.rules[i];
    r->mark = kOrderFree;
    OrderNode* dst = r->type == kResultVerticalRule ? &vert[nv++] : &horz[nh++];
    *dst = *r;
    dst->source = r;
  }
  auto merge = [](OrderNode* copies, int n, int axisSep) {
    const bool vertical = axisSep == 1;
    for (int i = 0; i < n; ++i) {
      OrderNode* src = copies[i].source;
      if (src->mark != kOrderFree) continue;
      OrderNode tmp = copies[i];
      src->mark = kOrderTaken;
      // The second pass lets a box that grew in the first one absorb pieces that were skipped
      // while it was smaller.
      for (int pass = 0; pass < 2; ++pass) {
        for (int j = i + 1; j < n; ++j) {
          const OrderNode& c = copies[j];
          // Copies are sorted by this edge, so once one starts beyond the box, no later one can
          // reach it.
          if (vertical ? c.left >= tmp.right : c.top >= tmp.bottom) break;
          if (c.source->mark != kOrderFree) continue;
          // Vertical pieces at y 100..400 and 450..700 are 50 apart, under 80, and merge into
          // 100..700.
          if ((vertical ? c.left >= tmp.left : c.top >= tmp.top) && Separation(&tmp, &c, axisSep) < 80) {
            Widen(&tmp, &c);
            SetSize(&tmp);
            c.source->mark = kOrderTaken;
          }
        }
      }
      Widen(src, &tmp);
      SetSize(src);
    }
  };
  SortAndGroupNodes(vert, nv, kByLeftAsc, 3, 1, 1);
  merge(vert, nv, 1);
  SortAndGroupNodes(horz, nh, kByTopAsc, 1, 0, 1);
  merge(horz, nh, 0);
  ReleaseScratchNodes(horz);
  ReleaseScratchNodes(vert);
  return 0;
}

// Numbers a node before its descendants, and members before blocks. Nodes without a record take no
// number but are still descended into, so groups stay invisible in the count.
void NumberOrderTree(OrderNode* node) {
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    if (m->record) {
      m->record->order = S16(OrderState.orderCounter);
      m->orderMark = S16(OrderState.orderCounter);
      ++OrderState.orderCounter;
    }
    NumberOrderTree(m);
  }
  for (OrderNode* b = node->blocksHead; b; b = b->next) {
    if (b->record) {
      b->record->order = S16(OrderState.orderCounter);
      b->orderMark = S16(OrderState.orderCounter);
      ++OrderState.orderCounter;
    }
    NumberOrderTree(b);
  }
}

namespace {
// After the first match in a list, later siblings are checked but no longer descended into.
void CollectType82(OrderNode* node, std::vector<OrderNode*>* out) {
  bool found = false;
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    if (m->type == kResultRuledLine) {
      out->push_back(m);
      found = true;
    } else if (!found) {
      CollectType82(m, out);
    }
  }
}
}  // namespace

// Must follow NumberOrderTree, since it exchanges numbers already given, on node and record alike.
void SwapType82Numbers(OrderNode* node) {
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    if (!m->record) {
      SwapType82Numbers(m);
      continue;
    }
    if (m->kind == 242 || m->kind == 262 || m->kind == 272 || m->kind == 282) {
      std::vector<OrderNode*> lines;
      CollectType82(m, &lines);
      const bool vertical = m->parent && m->parent->direction == 1;
      for (OrderNode* l : lines) {
        if (!l->record) continue;
        if ((vertical && l->right >= m->record->right) || (!vertical && l->top <= m->record->top)) {
          std::swap(l->orderMark, m->orderMark);
          std::swap(l->record->order, m->record->order);
        }
      }
      continue;
    }
    SwapType82Numbers(m);
  }
}

// The first type continues the tree's counter, so it follows everything numbered before this call.
// The second counts separately from 20000, apart from the main sequence.
void NumberSpecialRecords() {
  for (int i = 0; i < OrderState.count; ++i) {
    LayoutResultRecord& r = OrderState.records[i];
    if (r.type == kResultNonText) r.order = S16(OrderState.orderCounter++);
    else if (r.type == kResultSmallLine) r.order = S16(20000 + OrderState.type24Counter++);
  }
}

}  // namespace orientocr::layout
