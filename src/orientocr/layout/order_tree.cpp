// Building the order tree from the flattened records: regions cut at long
// separators, records attached to the regions holding their centres,
// containers cut or kept whole, lines grouped, containers lifted and fitted,
// and the footer lines chained.
#include <algorithm>
#include <vector>

#include "reading_order.h"

namespace orientocr::layout {

namespace {

using Nodes = std::vector<OrderNode*>;

int16_t S16(int v) { return static_cast<int16_t>(v); }

// Edges are inclusive, hence the + 1: left 10 and right 19 give a width of 10. Code that moves an
// edge has to call this again, since later tests read width and height directly.
void SetSize(OrderNode* n) {
  n->width = S16(n->right - n->left + 1);
  n->height = S16(n->bottom - n->top + 1);
}

void WidenBy(OrderNode* n, const OrderNode* b) {
  n->left = std::min(n->left, b->left);
  n->top = std::min(n->top, b->top);
  n->right = std::max(n->right, b->right);
  n->bottom = std::max(n->bottom, b->bottom);
  SetSize(n);
}

// Overwrites n's parent and both sibling links, so a node that still sits in another list must be
// unlinked first; otherwise its old neighbours would go on pointing at it.
void AppendTo(OrderNode** head, OrderNode** tail, OrderNode* n, OrderNode* parent) {
  n->parent = parent;
  n->next = nullptr;
  n->prev = *tail;
  if (*tail) (*tail)->next = n;
  else *head = n;
  *tail = n;
}

bool IsContainerType(int t) {
  return t == kResultCellGroup || t == kResultAlignedRegion || t == kResultTable || t == kResultFigure ||
         t == kResultTextRegion || t == kResultTextInFigure || t == kResultFigureInFigure;
}

// The borders count as inside. With neighbouring regions ending at 99 and starting at 100, a
// record spanning 90 to 109 has its centre at 199 / 2 = 99 and belongs to the first one.
bool ContainsCentre(const OrderNode* r, const LayoutResultRecord* rec) {
  const unsigned cx = (static_cast<unsigned>(static_cast<uint16_t>(rec->left)) + static_cast<uint16_t>(rec->right)) / 2;
  const unsigned cy = (static_cast<unsigned>(static_cast<uint16_t>(rec->top)) + static_cast<uint16_t>(rec->bottom)) / 2;
  return static_cast<int>(cx) >= r->left && static_cast<int>(cx) <= r->right && static_cast<int>(cy) >= r->top &&
         static_cast<int>(cy) <= r->bottom;
}

// Separators ---------------------------------------------------------------

int NeighbourLineLength(const OrderNode* n) {
  // Looks for the closest line record wholly before and wholly after the rule, measured across it,
  // and gives the longer of the two. With no line on either side the result is 10000, so a rule
  // that depends on this comparison must be at least 11000 long to pass.
  const bool vertical = n->direction == 1;
  const LayoutResultRecord *before = nullptr, *after = nullptr;
  for (int i = 2; i < OrderState.count; ++i) {
    const LayoutResultRecord& r = OrderState.records[i];
    if (!IsLineResult(r.type)) continue;
    if (vertical) {
      if (r.left > n->right && (!after || r.left < after->left)) after = &r;
      if (r.right < n->left && (!before || r.right > before->right)) before = &r;
    } else {
      if (r.top > n->bottom && (!after || r.top < after->top)) after = &r;
      if (r.bottom < n->top && (!before || r.bottom > before->bottom)) before = &r;
    }
  }
  auto size = [&](const LayoutResultRecord* r) { return vertical ? r->height : r->width; };
  if (before && after) return std::max(size(before), size(after));
  if (before) return size(before);
  if (after) return size(after);
  return 10000;
}

// Judges a rule by its share of the page rectangle's side. On a side of 1000, a length of 900
// passes at once and 590 fails; 700 passes beside a line of 600, as it must reach 660, but fails
// beside one of 650, where the bar is 715. The percentage stays in mark, which CollectSeparators
// sorts by.
int IsLongRule(OrderNode* n, int direction) {
  int len, side;
  if (direction == 1) {
    len = n->height;
    side = OrderState.rect.height;
  } else if (direction == 0) {
    len = n->width;
    side = OrderState.rect.width;
  } else {
    return 0;
  }
  if (side <= 0) return 0;
  const int p = len * 100 / side;
  n->mark = S16(p);
  if (p >= 90) return 1;
  if (p < 60) return 0;
  const int saved = n->direction;
  // NeighbourLineLength reads the node's own direction, and IsLongContainer calls here before its
  // copy has been given one, so the asked direction is put in for the call and the old one
  // restored afterwards.
  n->direction = S16(direction);
  const int neighbour = NeighbourLineLength(n);
  n->direction = S16(saved);
  return len >= neighbour * 11 / 10 ? 1 : 0;
}

int IsLongContainer(OrderNode* n, int* direction) {
  *direction = n->width < n->height ? 1 : 0;
  const int L = std::max(n->width, n->height), s = std::min(n->width, n->height);
  if (s <= 0) return 0;
  // Integer division sets the border: 150 by 10 gives 15 and is judged like a rule, while 149 by
  // 10 gives 14 and must cover 90 percent of the page side by itself, without the comparison to
  // neighbouring lines.
  if (L / s > 14) return IsLongRule(n, *direction);
  const int side = *direction == 1 ? OrderState.rect.height : OrderState.rect.width;
  if (side <= 0) return 0;
  const int p = L * 100 / side;
  n->mark = S16(p);
  return p >= 90 ? 1 : 0;
}

// Gathers the rules and containers long enough to part the page into s. The tests write mark and
// direction, so they run on copies and the workspace entries stay as they were; source leads back
// to the entry. More separators than arraySize is an error, not a silent cut. The sort by mark
// matters because SplitBySeparators applies the cuts in array order.
int CollectSeparators(OrderNode* s, int* count) {
  ReadingOrderWorkspace& ws = *OrderState.ws;
  int n = 0;
  for (int i = 0; i < OrderState.ruleCount; ++i) {
    OrderNode copy = ws.rules[i];
    const int dir = copy.type == kResultVerticalRule ? 1 : 0;
    copy.direction = S16(dir);
    if (!IsLongRule(&copy, dir)) continue;
    if (n >= ws.arraySize) return -1;
    s[n] = copy;
    s[n].source = &ws.rules[i];
    ++n;
  }
  for (int i = 0; i < OrderState.containerCount; ++i) {
    OrderNode copy = ws.containers[i];
    int dir = 0;
    if (!IsLongContainer(&copy, &dir)) continue;
    if (n >= ws.arraySize) return -1;
    copy.direction = S16(dir);
    s[n] = copy;
    s[n].source = &ws.containers[i];
    ++n;
  }
  SortAndGroupNodes(s, n, kByMarkDesc, 5, 0, 1);
  *count = n;
  return 0;
}

// Appends an empty region to node's members. Kind 211 is the one OrderGroupRecursive puts through
// the full line grouping; callers that want the lines kept as a plain chain overwrite it with 241
// or 251. Direction and pitch come from the node, as no lines are attached yet.
int MakeRegion(OrderNode* node, int l, int t, int r, int b, OrderNode** out) {
  OrderNode* m = nullptr;
  if (AppendMemberNode(node, &m) != 0) return -1;
  m->type = kGroupType;
  m->kind = 211;
  m->left = S16(l);
  m->top = S16(t);
  m->right = S16(r);
  m->bottom = S16(b);
  SetSize(m);
  m->direction = node->direction;
  m->pitch = node->pitch;
  if (out) *out = m;
  return 0;
}

// Cuts r in two at the separator. r keeps what lies before it and the new part begins on the
// separator itself: a region from 0 to 999 with a vertical separator at 500 to 503 becomes 0 to
// 499 and 500 to 999. A separator within 5 of either edge makes no cut and returns 0, which is no
// error.
int SplitRegion(OrderNode* r, const OrderNode* s) {
  const bool vertical = s->direction == 1;
  if (vertical ? (r->left + 5 >= s->left || s->right >= r->right - 5)
               : (r->top + 5 >= s->top || s->bottom >= r->bottom - 5))
    return 0;
  OrderNode* part = TakeOrderNode();
  if (!part) return -1;
  if (vertical) {
    *part = *r;
    part->left = s->left;
    r->right = S16(s->left - 1);
  } else {
    *part = *r;
    part->top = s->top;
    r->bottom = S16(s->top - 1);
  }
  SetSize(r);
  SetSize(part);
  // The struct copy also took r's list heads. They are cleared so that the two regions don't both
  // claim the same children.
  part->membersHead = part->membersTail = nullptr;
  part->linesHead = part->linesTail = nullptr;
  part->blocksHead = part->blocksTail = nullptr;
  OrderNode* parent = r->parent;
  part->parent = parent;
  part->prev = r;
  part->next = r->next;
  if (r->next) r->next->prev = part;
  else parent->membersTail = part;
  r->next = part;
  return 0;
}

// The separator has to meet the region on both axes, so one that lies beside the region or merely
// grazes it cuts nothing.
bool Crosses(const OrderNode* s, const OrderNode* r) {
  if (s->direction == 1)
    return OverlapPercent(r, s, 0, 50, 1) && OverlapPercent(r, s, 1, 50, 2);
  return OverlapPercent(r, s, 1, 50, 1) && OverlapPercent(r, s, 0, 50, 2);
}

// Gives node one region for its whole box and then cuts that region at the separators. The root
// uses the page rectangle instead of its own box. A node other than the root that has neither
// lines nor blocks gets no region at all, so callers can't count on membersHead being set.
int SplitBySeparators(OrderNode* node, OrderNode* S, int nS, int orderOption) {
  if (node != OrderState.root && !node->linesHead && !node->blocksHead) return 0;
  OrderNode* region = nullptr;
  const bool root = node == OrderState.root;
  const int l = root ? OrderState.rect.x : node->left, t = root ? OrderState.rect.y : node->top;
  const int r = root ? OrderState.rect.x + OrderState.rect.width - 1 : node->right;
  const int b = root ? OrderState.rect.y + OrderState.rect.height - 1 : node->bottom;
  if (MakeRegion(node, l, t, r, b, &region) != 0) return -1;
  if (orderOption == 1) {
    // Kind 251 leads to FormTableChain, which keeps the lines in list order, so with this option
    // no separator is applied.
    region->kind = 251;
    return 0;
  }
  for (int i = 0; i < nS; ++i) {
    const OrderNode* s = &S[i];
    // A separator cuts just the node its record is a direct child of. A long rule inside a figure
    // therefore parts that figure and leaves the page's regions whole.
    if (!s->record || s->record->parent != node->record) continue;
    // SplitRegion links the new part right after m, so this walk reaches it as well. That part
    // starts on the separator, fails the distance test there and isn't cut a second time by it.
    for (OrderNode* m = node->membersHead; m; m = m->next)
      if (Crosses(s, m) && SplitRegion(m, s) != 0) return -1;
  }
  return 0;
}

// Attachment -----------------------------------------------------------------

void LineShapeFlags(OrderNode* n) {
  // Sets 0x01 when the first segment starts well behind the second and 0x02 when the last one ends
  // well short of the one before it; ParagraphContinues reads both. With a first segment 20 high
  // at left 120 and the second at left 100, the indent is 100 percent of the height and passes 65.
  // A last segment of height 20 must stop at least 40 short. Blocks with fewer than two segments
  // get no flags.
  n->flags = 0;
  const AreaRecord* a = n->record ? n->record->area : nullptr;
  if (!a || !a->firstSegment || !a->firstSegment->next) return;
  const LineSegment* F = a->firstSegment;
  const LineSegment* F2 = F->next;
  const LineSegment* L = a->lastSegment;
  const LineSegment* L2 = L->prev;
  if (n->direction == 0) {
    const int R = F2->left > F->left ? n->left : F2->left;
    if (F->height > 16 && (F->left - R) * 100 / F->height >= 65) n->flags |= 0x01;
    const int Rr = L2->right < L->right ? n->right : L2->right;
    if (L->height > 16 && (Rr - L->right) * 100 / L->height >= 200) n->flags |= 0x02;
  } else if (n->direction == 1) {
    const int R = F2->top > F->top ? n->top : F2->top;
    if (F->width > 16 && (F->top - R) * 100 / F->width >= 65) n->flags |= 0x01;
    const int Rr = L2->bottom < L->bottom ? n->bottom : L2->bottom;
    if (L->width > 16 && (Rr - L->bottom) * 100 / L->width >= 200) n->flags |= 0x02;
  }
}

OrderNode* AttachNode(LayoutResultRecord* rec, OrderNode* node, bool lines) {
  OrderNode* n = TakeOrderNode();
  if (!n) return nullptr;
  NodeFromRecord(n, rec);
  // Many later limits are multiples of the pitch, and some code divides by it, so an unset pitch
  // is replaced before the node is used.
  if (n->pitch <= 0) n->pitch = 10;
  if (lines) {
    AppendTo(&node->linesHead, &node->linesTail, n, node);
    // The direction is settled before LineShapeFlags runs, because that function picks the segment
    // edges it compares by the node's direction.
    if (node->type == kResultTable) n->direction = 0;
    LineShapeFlags(n);
  } else {
    AppendTo(&node->blocksHead, &node->blocksTail, n, node);
  }
  return n;
}

// AttachChildren and AttachRecords don't descend into a skipped block, so everything below it
// stays out of the tree too.
bool SkipBlock(const LayoutResultRecord* r) {
  return r->type == kResultRoot || r->type == kResultSmallLine || r->type == kResultMergedLine ||
         (r->type == kResultNonText && r->lineCount == 0);
}

// Copies the record tree below rec into nodes, depth first. No position is tested here: the
// children hang directly on the container until ProcessContainers moves them into its regions.
int AttachChildren(LayoutResultRecord* rec, OrderNode* node) {
  for (LayoutResultRecord* l = rec->firstLine; l; l = l->nextSibling)
    if (l->type != kResultSmallLine && !AttachNode(l, node, true)) return -1;
  for (LayoutResultRecord* b = rec->firstBlock; b; b = b->nextSibling) {
    if (SkipBlock(b)) continue;
    OrderNode* n = AttachNode(b, node, false);
    if (!n || AttachChildren(b, n) != 0) return -1;
  }
  return 0;
}

// Places the top-level records in the root's regions by their centres. Those regions share no
// pixel, since SplitRegion ends one just before the next begins, so a record lands in one region
// at most. A record centred outside all of them gets no node, and neither do its children.
int AttachRecords() {
  OrderNode* root = OrderState.root;
  LayoutResultRecord& top = OrderState.records[0];
  for (LayoutResultRecord* l = top.firstLine; l; l = l->nextSibling) {
    if (l->type == kResultSmallLine) continue;
    for (OrderNode* r = root->membersHead; r; r = r->next)
      if (ContainsCentre(r, l) && !AttachNode(l, r, true)) return -1;
  }
  for (LayoutResultRecord* b = top.firstBlock; b; b = b->nextSibling) {
    if (SkipBlock(b)) continue;
    for (OrderNode* r = root->membersHead; r; r = r->next) {
      if (!ContainsCentre(r, b)) continue;
      OrderNode* n = AttachNode(b, r, false);
      if (!n || AttachChildren(b, n) != 0) return -1;
    }
  }
  return 0;
}

// Tells whether a container should be kept whole instead of being cut into columns. Line area is
// compared with the container's area less its blocks: in a 1000 by 500 container without blocks,
// five lines of 500 by 40 cover 20 percent, which is under both limits. Single lines making up 80
// percent of the lines also suffice, however dense they are.
bool IsSparseContainer(const OrderNode* c) {
  if (!c->linesHead) return false;
  int64_t A = 0;
  int s1 = 0, s2 = 0;
  for (const OrderNode* l = c->linesHead; l; l = l->next) {
    A += int64_t{l->height} * l->width / 10;
    ++s1;
    if (IsSingleLine(l, 0)) ++s2;
  }
  // Areas are held as tenths in 64 bits. Blocks can take up more than the container's own area,
  // and the C > 0 test below then leaves the decision to the share of single lines.
  int64_t C = int64_t{c->width} * c->height / 10;
  for (const OrderNode* b = c->blocksHead; b; b = b->next) C -= int64_t{b->height} * b->width / 10;
  const int limit = c->type == kResultCellGroup ? 40 : 25;
  return (C > 0 && A * 100 / C <= limit) || (s2 * 100 / s1 >= 80);
}

// Moves the container's lines and blocks into its regions. The first region holding a node's
// centre gets it; if none does, the one with the smallest Separation is used, so nothing is left
// behind as long as a region exists.
void DistributeToRegions(OrderNode* c) {
  auto distribute = [c](bool lines) {
    OrderNode* n = lines ? c->linesHead : c->blocksHead;
    while (n) {
      // The successor is read before the move, because AppendTo clears n->next.
      OrderNode* next = n->next;
      const int cx = (n->left + n->right) / 2, cy = (n->top + n->bottom) / 2;
      OrderNode* target = nullptr;
      for (OrderNode* r = c->membersHead; r && !target; r = r->next)
        if (cx >= r->left && cx <= r->right && cy >= r->top && cy <= r->bottom) target = r;
      if (!target) {
        int best = 0x7fffffff;
        for (OrderNode* r = c->membersHead; r; r = r->next) {
          const int s = Separation(n, r, 1);
          if (s < best) {
            best = s;
            target = r;
          }
        }
      }
      if (target) {
        UnlinkOrderNode(n);
        if (lines) AppendTo(&target->linesHead, &target->linesTail, n, target);
        else AppendTo(&target->blocksHead, &target->blocksTail, n, target);
      }
      n = next;
    }
  };
  distribute(true);
  distribute(false);
}

// Gives each filled container below node its own regions, either one region for everything or
// regions cut at separators. Both ways empty the container's own lists, so the recursion finds
// nested containers through its member regions. Empty containers are skipped and keep their kind,
// which LiftContainers fills in later.
int ProcessContainers(OrderNode* node, OrderNode* S, int nS, int orderOption) {
  for (OrderNode* r = node->membersHead; r; r = r->next) {
    for (OrderNode* c = r->blocksHead; c; c = c->next) {
      if (!c->linesHead && !c->blocksHead) continue;
      if (orderOption == 1 || c->type == kResultTable || IsSparseContainer(c)) {
        OrderNode* region = nullptr;
        if (MakeRegion(c, c->left, c->top, c->right, c->bottom, &region) != 0) return -1;
        const bool table = c->type == kResultTable;
        region->kind = S16(table ? 241 : 251);
        // Each round unlinks the head, which brings up the next line and ends the loop. Appending
        // in that order keeps the lines in the order of the records, and FormTableChain relies on
        // it for the reading order.
        while (OrderNode* l = c->linesHead) {
          UnlinkOrderNode(l);
          l->kind = S16(table ? 245 : 255);
          AppendTo(&region->linesHead, &region->linesTail, l, region);
        }
        while (OrderNode* b = c->blocksHead) {
          UnlinkOrderNode(b);
          AppendTo(&region->blocksHead, &region->blocksTail, b, region);
        }
        c->kind = S16(table ? 242 : 252);
      } else {
        if (SplitBySeparators(c, S, nS, orderOption) != 0) return -1;
        DistributeToRegions(c);
      }
      if (ProcessContainers(c, S, nS, orderOption) != 0) return -1;
    }
  }
  return 0;
}

// Runs after ProcessContainers, so that the lines already hang in their final regions when the
// figures are taken. IsLineLikeContainer reads direction and lineCount afterwards.
void SetAllStats(OrderNode* node) {
  SetNodeStats(node);
  for (OrderNode* r = node->membersHead; r; r = r->next) {
    SetNodeStats(r);
    for (OrderNode* c = r->blocksHead; c; c = c->next)
      if (IsContainerType(c->type)) SetAllStats(c);
  }
}

// Counts through the regions and their nested blocks, not through c's own line list, so it gives 0
// for a container ProcessContainers has not yet filled.
int CountRegionLines(const OrderNode* c) {
  int n = 0;
  for (const OrderNode* r = c->membersHead; r; r = r->next) {
    for (const OrderNode* l = r->linesHead; l; l = l->next) ++n;
    for (const OrderNode* b = r->blocksHead; b; b = b->next) n += CountRegionLines(b);
  }
  return n;
}

// Decides whether a cell group can be read as one line of the region around it. The directions
// must agree. After that any one reason is enough: at most five lines, a single line below it
// while the region is at least as long, or a close neighbour line that is no shorter than the
// group.
bool IsLineLikeContainer(const OrderNode* r, const OrderNode* c) {
  if (c->direction != r->direction) return false;
  if (c->lineCount <= 5) return true;
  const bool vertical = c->direction == 1;
  const int rLen = vertical ? r->height : r->width, cLen = vertical ? c->height : c->width;
  if (rLen >= cLen && CountRegionLines(c) == 1) return true;
  for (const OrderNode* l = r->linesHead; l; l = l->next) {
    if (l->pitch <= 0) continue;
    const int lLen = vertical ? l->height : l->width;
    if (lLen < cLen) continue;
    if (!OverlapPercent(l, c, vertical ? 0 : 1, 80, 2)) continue;
    // Integer division again: with a pitch of 10, a distance of 49 gives 4 and counts as close, 50
    // gives 5 and doesn't.
    if (Separation(l, c, vertical ? 0 : 1) / l->pitch < 5) return true;
  }
  return false;
}


// Grouping of a region's lines ---------------------------------------------

bool IsLineNode(const OrderNode* n) { return IsLineType(n->type); }

// These kinds are what FormColumns accepts. ClusterLines gives 215 and 216, ClassifyType81Lines
// 81, 295 and 305, and DemoteThinContainers 265. A new kind for lines has to be added here, or its
// nodes would be left out of the columns.
bool IsLineKindValue(int k) {
  switch (k) {
    case 81: case 215: case 216: case 236: case 245: case 255: case 265: case 295: case 305:
      return true;
    default:
      return false;
  }
}

// When the recorded directions differ, the shapes decide. A shape value of 2 yields to the other
// node's 0 or 1; two different definite shapes, or 2 on both sides, give -1, and LinkedPieces then
// refuses the pair.
int CommonDirection(const OrderNode* a, const OrderNode* b) {
  if (a->direction == b->direction) return a->direction;
  const int sa = ShapeDirection(a), sb = ShapeDirection(b);
  if (sa == sb && sa != 2) return sa;
  if (sa == 2 && sb != 2) return sb;
  if (sb == 2 && sa != 2) return sa;
  return -1;
}

// Tests whether two single lines are pieces of one longer line: similar pitch, same row or column,
// and no rule between them. The distance limit uses a's pitch alone, so the result can change with
// the argument order; a pitch of 20 allows a distance of 100.
bool LinkedPieces(const OrderNode* a, const OrderNode* b) {
  if (!IsSingleLine(a, 0) || !IsSingleLine(b, 0)) return false;
  if (!RatioWithin(a->pitch, b->pitch, 200)) return false;
  const int d = CommonDirection(a, b);
  if (d != 0 && d != 1) return false;
  // The two helpers number their axes in opposite ways: Separation takes 0 for x and 1 for y,
  // OverlapPercent 0 for y and 1 for x. The same 0 therefore means the distance along a row here
  // and the shared height in the next test.
  if (Separation(a, b, d == 0 ? 0 : 1) > 5 * a->pitch) return false;
  if (!OverlapPercent(a, b, d == 0 ? 0 : 1, 50, 3)) return false;
  // A rule of the other direction: vertical rules part horizontal pieces.
  return !RuleBetween(a, b, d == 0 ? 0 : 1, nullptr, 1, 1, 0);
}

// Empties the region's line list into its members, joining linked pieces on the way. A piece needs
// a link to just one line already in T, so a row can grow step by step. Each round moves at least
// the first line out, which ends the outer loop. A piece that links only to one found later in the
// sweep is not tried again and starts its own round.
int ClusterLines(OrderNode* r) {
  while (OrderNode* first = r->linesHead) {
    Nodes T{first};
    for (OrderNode* n = first->next; n; n = n->next) {
      // The break after push_back is required: growing T may move its storage, and the loop's
      // iterator would then point into freed memory.
      for (OrderNode* t : T)
        if (LinkedPieces(t, n)) {
          T.push_back(n);
          break;
        }
    }
    if (T.size() == 1) {
      MoveToMembers(r, first);
      if (IsLineNode(first)) first->kind = 215;
      continue;
    }
    OrderNode* g = nullptr;
    if (AppendMemberNode(r, &g) != 0) return -1;
    g->type = kGroupType;
    g->kind = 216;
    g->left = T[0]->left;
    g->top = T[0]->top;
    g->right = T[0]->right;
    g->bottom = T[0]->bottom;
    SetSize(g);
    for (OrderNode* t : T) {
      MoveToMembers(g, t);
      t->kind = 217;
      WidenBy(g, t);
    }
    SetNodeStats(g);
    // Set after SetNodeStats, so that the joined pieces count as one line in later tests.
    g->lineCount = 1;
  }
  return 0;
}

// Adds a rule two pixels thick just below both lines, or just left of them in vertical text:
// bottoms of 210 and 214 give a rule at 215 to 216. It goes into the region's blocks and also into
// the workspace rules, because RuleBetween is what later steps ask. Having no room at the image
// edge returns 0, and the rule is simply left out.
int AddSeparatorNode(OrderNode* r, const OrderNode* P, const OrderNode* Q, bool vertical) {
  OrderNode* n = TakeOrderNode();
  if (!n) return -1;
  if (!vertical) {
    const int b = std::max(P->bottom, Q->bottom);
    if (b + 2 >= OrderState.image->height) return 0;
    n->type = kResultHorizontalRule;
    n->direction = 0;
    n->left = std::min(P->left, Q->left);
    n->right = std::max(P->right, Q->right);
    n->top = S16(b + 1);
    n->bottom = S16(b + 2);
  } else {
    const int a = std::min(P->left, Q->left);
    if (a <= 2) return 0;
    n->type = kResultVerticalRule;
    n->direction = 1;
    n->left = S16(a - 2);
    n->right = S16(a - 1);
    n->top = std::min(P->top, Q->top);
    n->bottom = std::max(P->bottom, Q->bottom);
  }
  // Kind 435 tells these rules from those found on the page; ClassifyType81Lines and NoObstacle
  // let them pass.
  n->kind = 435;
  SetSize(n);
  AppendTo(&r->blocksHead, &r->blocksTail, n, r);
  ReadingOrderWorkspace& ws = *OrderState.ws;
  // The rule array has to offer 50 entries more than arraySize for this check to hold. Running out
  // is reported as a failure and stops the tree build.
  if (OrderState.ruleCount >= ws.arraySize + 50) return -1;
  ws.rules[OrderState.ruleCount] = *n;
  // The copy carries the sibling links of the region's block list. They are dropped and replaced
  // by links within the rule array.
  ws.rules[OrderState.ruleCount].next = ws.rules[OrderState.ruleCount].prev = nullptr;
  if (OrderState.ruleCount > 0) {
    ws.rules[OrderState.ruleCount - 1].next = &ws.rules[OrderState.ruleCount];
    ws.rules[OrderState.ruleCount].prev = &ws.rules[OrderState.ruleCount - 1];
  }
  ++OrderState.ruleCount;
  return 0;
}

// Finds pairs of lines that sit next to each other on one row with nothing close beneath them, and
// puts a rule under each pair. The later column search then stops there. In vertical text the same
// holds for lines one above the other and the column to their left.
int AddSeparatorNodes(OrderNode* r) {
  const bool vertical = r->direction == 1;
  Nodes m;
  for (OrderNode* x = r->membersHead; x; x = x->next) m.push_back(x);
  std::vector<OrderNode> copies;
  for (OrderNode* x : m) {
    copies.push_back(*x);
    copies.back().source = x;
  }
  if (vertical) SortAndGroupNodes(copies.data(), static_cast<int>(copies.size()), kByRightDesc, 4, 1, 1);
  else SortAndGroupNodes(copies.data(), static_cast<int>(copies.size()), kByTopAsc, 1, 0, 1);
  for (size_t i = 0; i < copies.size(); ++i) {
    const OrderNode* P = copies[i].source;
    for (size_t j = i + 1; j < copies.size(); ++j) {
      const OrderNode* Q = copies[j].source;
      const int lo = std::min(P->pitch, Q->pitch), hi = std::max(P->pitch, Q->pitch);
      // The smaller pitch must be at least 70 percent of the larger: 14 against 20 passes, 13
      // against 20 gives 65 and is skipped. A pair without a positive pitch is skipped too, which
      // also avoids dividing by zero.
      if (hi <= 0 || lo * 100 / hi <= 69) continue;
      if (vertical ? std::abs(P->left - Q->left) > lo * 3 / 2 : std::abs(P->bottom - Q->bottom) > lo * 3 / 2) continue;
      // The gap along the row, from the later start to the earlier end. P at 100 to 300 and Q at
      // 320 to 500 give 20, and with a pitch of 20 the limit is 40. For overlapping lines the
      // absolute value is the size of the overlap, held to the same limit.
      const int along = vertical ? std::abs(std::max(P->top, Q->top) - std::min(P->bottom, Q->bottom))
                                 : std::abs(std::max(P->left, Q->left) - std::min(P->right, Q->right));
      if (along > 2 * lo) continue;
      if (RuleBetween(P, Q, vertical ? 1 : 0, nullptr, 120, 1, 0)) continue;
      bool below = false;
      // The array is sorted from top to bottom, or right to left for vertical text, so what
      // follows the pair needs to be looked for only after Q. One line within two pitches that
      // shares half its extent with either of them cancels the rule.
      for (size_t k = j + 1; k < copies.size() && !below; ++k) {
        const OrderNode* x = copies[k].source;
        const bool near = vertical ? (Q->left - x->right >= 0 && Q->left - x->right <= 2 * lo)
                                   : (x->top >= Q->bottom && x->top - Q->bottom <= 2 * lo);
        const int axis = vertical ? 0 : 1;
        below = near && (OverlapPercent(x, P, axis, 50, 3) || OverlapPercent(x, Q, axis, 50, 3));
      }
      if (below) continue;
      if (AddSeparatorNode(r, P, Q, vertical) != 0) return -1;
    }
  }
  return 0;
}

// Gives each kResultGroupLine member kind 295, 305 or 81, depending on its closest neighbours that
// are not of that type. R, L, B and A are those to the right, to the left, below and above.
// ExtendColumn acts on the result: 81 ends a column, 305 is passed over, 295 may join.
int ClassifyType81Lines(OrderNode* r) {
  for (OrderNode* n = r->membersHead; n; n = n->next) {
    if (n->type != kResultGroupLine) continue;
    const bool vertical = n->direction == 1;
    const OrderNode *R = nullptr, *L = nullptr, *B = nullptr, *A = nullptr;
    for (const OrderNode* m = r->membersHead; m; m = m->next) {
      if (m == n || m->type == kResultGroupLine) continue;
      const bool single = IsSingleLine(m, 0) != 0;
      const bool sideOk = OverlapPercent(n, m, 0, 1, 3) && (!vertical || !single);
      const bool stackOk = OverlapPercent(n, m, 1, 1, 3) && (vertical || !single);
      if (sideOk) {
        if (m->left > n->right && (!R || m->left < R->left)) R = m;
        if (m->right < n->left && (!L || m->right > L->right)) L = m;
      }
      if (stackOk) {
        if (m->top > n->bottom && (!B || m->top < B->top)) B = m;
        if (m->bottom < n->top && (!A || m->bottom > A->bottom)) A = m;
      }
    }
    const OrderNode* p1 = vertical ? R : B;
    const OrderNode* p2 = vertical ? L : A;
    const int run = vertical ? 0 : 1;
    // Kind 295 needs a neighbour before or after the line in column order. Each one present must
    // pass the 90 percent overlap, and at least one must run in the line's own direction.
    bool k295 = p1 || p2;
    bool sameDir = false;
    for (const OrderNode* x : {p1, p2}) {
      if (!x) continue;
      if (!OverlapPercent(n, x, run, 90, 1)) k295 = false;
      if (x->direction == n->direction) sameDir = true;
    }
    if (k295 && sameDir) {
      n->kind = 295;
      continue;
    }
    bool k305 = false;
    // Kind 305 needs neighbours on all four sides, and no page rule may come before the next one:
    // to the right for a vertical line, above for a horizontal one. With no such rule at all the
    // condition is met.
    if (R && L && B && A) {
      ReadingOrderWorkspace& ws = *OrderState.ws;
      const OrderNode* first = nullptr;
      if (vertical) {
        // This sorts the workspace rules in place so that the first match is the closest one. An
        // index into ws.rules taken before this point no longer names the same rule.
        SortAndGroupNodes(ws.rules, OrderState.ruleCount, kByLeftAsc, 3, 1, 1);
        for (int i = 0; i < OrderState.ruleCount && !first; ++i)
          if (ws.rules[i].direction != 0 && ws.rules[i].kind != 435 && ws.rules[i].left > n->right) first = &ws.rules[i];
        k305 = !first || first->left > R->left;
      } else {
        SortAndGroupNodes(ws.rules, OrderState.ruleCount, kByBottomDesc, 2, 0, 1);
        for (int i = 0; i < OrderState.ruleCount && !first; ++i)
          if (ws.rules[i].direction != 1 && ws.rules[i].kind != 435 && ws.rules[i].bottom < n->top) first = &ws.rules[i];
        k305 = !first || first->bottom < A->bottom;
      }
    }
    n->kind = static_cast<int16_t>(k305 ? 305 : 81);
  }
  return 0;
}

// If a's last segment ends short, b counts as a continuation only when its own first segment is
// indented. Without that flag on a, every b continues it.
bool ParagraphContinues(const OrderNode* a, const OrderNode* b) {
  if (a->flags & 0x02) return (b->flags & 0x01) != 0;
  return true;
}

// Looks for a container lying wholly in the gap between a and b and overlapping both of them
// across it. It must have at least percent of the longer one's length: at 130, lines of 300 and
// 400 call for a container of 520. If a and b overlap along the axis there is no gap, and the
// answer is false.
bool ContainerBetween(const OrderNode* a, const OrderNode* b, int axis, int percent) {
  if (axis == 0 ? (a->top <= b->bottom && b->top <= a->bottom) : (a->left <= b->right && b->left <= a->right))
    return false;
  ReadingOrderWorkspace& ws = *OrderState.ws;
  const int longer = axis == 0 ? std::max(a->width, b->width) : std::max(a->height, b->height);
  for (int i = OrderState.containerCount - 1; i >= 0; --i) {
    const OrderNode& c = ws.containers[i];
    const int len = axis == 0 ? c.width : c.height;
    if (longer <= 0 || len * 100 / longer < percent) continue;
    bool between;
    if (axis == 0) between = c.top >= std::min(a->bottom, b->bottom) && c.bottom <= std::max(a->top, b->top);
    else between = c.left >= std::min(a->right, b->right) && c.right <= std::max(a->left, b->left);
    if (!between) continue;
    const int across = axis == 0 ? 1 : 0;
    if (OverlapPercent(&c, a, across, 1, 3) && OverlapPercent(&c, b, across, 1, 3)) return true;
  }
  return false;
}

// Distance from one line to the next in column order: in y for horizontal text, in x for vertical.
// A bottom of 120 and a top of 135 give 15; overlapping boxes give 0.
int GapAlong(const OrderNode* a, const OrderNode* b, bool vertical) {
  return vertical ? std::max({0, b->left - a->right, a->left - b->right})
                  : std::max({0, b->top - a->bottom, a->top - b->bottom});
}

// A line beside X[d] on its row decides whether X[d] may join the column:
// 0 no conflict, 1 the column ends, 2 X[d] is passed over.
int RowConflict(const OrderNode* T, Nodes& X, int d, int last, int step, bool vertical) {
  const OrderNode* xl = X[static_cast<size_t>(last)];
  OrderNode* x = X[static_cast<size_t>(d)];
  // The test applies only if the last accepted line is at least as long as it is thick and X[d]
  // runs in the column's direction. Otherwise the row is not examined and X[d] isn't held back.
  if (vertical ? xl->height < xl->width : xl->width < xl->height) return 0;
  if (x->direction != (vertical ? 1 : 0)) return 0;
  const int along = vertical ? 1 : 0, across = vertical ? 0 : 1;  // OverlapPercent axes
  // True if n would follow directly on the column: closer than the smaller of the two pitches and
  // of similar pitch.
  auto C = [&](const OrderNode* n) {
    return GapAlong(T, n, vertical) < std::min(T->pitch, n->pitch) && RatioWithin(T->pitch, n->pitch, 200);
  };
  for (int j = d + step; j >= 0 && j < static_cast<int>(X.size()); j += step) {
    OrderNode* m = X[static_cast<size_t>(j)];
    if (m->direction != x->direction || !OverlapPercent(x, m, along, 50, 3)) continue;
    const bool sx = IsSingleLine(x, 0) != 0, sm = IsSingleLine(m, 0) != 0;
    bool counts;
    // A single line next to a multi-line node competes only if it overlaps the column, differs
    // clearly in pitch and isn't placed ahead of the other. Two single lines on a row don't
    // compete, while two multi-line nodes do as soon as the neighbour overlaps the column by half.
    if (sx != sm) {
      const OrderNode* sNode = sx ? x : m;
      const OrderNode* o = sx ? m : x;
      const bool placed = vertical ? (sNode->top >= o->top || (o->left + o->right) / 2 >= (sNode->left + sNode->right) / 2)
                                   : !(sNode->left < o->left && (sNode->top + sNode->bottom) / 2 < (o->top + o->bottom) / 2);
      counts = OverlapPercent(T, m, across, 50, 3) && !RatioWithin(sNode->pitch, o->pitch, 120) && placed;
    } else if (sx) {
      counts = false;
    } else {
      counts = OverlapPercent(T, m, across, 50, 3) != 0;
    }
    if (!counts) continue;
    const bool cx = C(x), cm = C(m);
    // If both fit, the column can't tell which one continues it and ends. If only X[d] fits, its
    // neighbour is excluded for the rest of this scan and the search along the row goes on. If
    // only the neighbour fits, X[d] is passed over; if neither does, the column ends.
    if (cx && cm) return 1;
    if (cx) {
      m->seq = kOrderExcluded;
      continue;
    }
    return cm ? 2 : 1;
  }
  return 0;
}

// A wide kind-81 line of X lying in the gap between the column and X[d].
bool WideType81InGap(const OrderNode* T, const OrderNode* x, const Nodes& X, bool vertical) {
  OrderNode gap{};
  if (!GapRect(T, x, vertical ? 0 : 1, 1, 1, &gap)) return false;
  const int wider = vertical ? std::max(T->height, x->height) : std::max(T->width, x->width);
  for (const OrderNode* g : X) {
    int16_t k = 0;
    if (g == x || g->kind != 81 || !FindType81Kind(g, &k) || k != 81) continue;
    if ((vertical ? g->height : g->width) * 100 < 150 * wider) continue;
    if (g->left <= gap.right && gap.left <= g->right && g->top <= gap.bottom && gap.top <= g->bottom) return true;
  }
  return false;
}

// One column grown from a line of X in one direction.
void ExtendColumn(OrderNode* T, Nodes& X, Nodes* O, int start, int step, bool vertical) {
  // T is a working copy of the seed whose box and pitch follow the growing column; the real nodes
  // are marked as taken and collected in O. X must be in column order, because step walks through
  // it by index and last names the position most recently accepted.
  const int across = vertical ? 0 : 1;  // OverlapPercent axis along the column's lines
  // Exclusions set by RowConflict hold for one scan only, so those ahead of the start are cleared.
  // Taken marks live in mark and survive.
  for (int d = start + step; d >= 0 && d < static_cast<int>(X.size()); d += step) X[static_cast<size_t>(d)]->seq = kOrderFree;
  int last = start;
  for (int d = start + step; d >= 0 && d < static_cast<int>(X.size()); d += step) {
    OrderNode* x = X[static_cast<size_t>(d)];
    if (x->mark == kOrderTaken || x->seq == kOrderExcluded) continue;
    // Single lines are often short or set to one side, so half an overlap is enough for them; a
    // block of several lines has to match the column by 90.
    const int need = IsSingleLine(x, 0) ? 50 : 90;
    if (OverlapPercent(T, x, across, need, 3)) {
      const int conflict = RowConflict(T, X, d, last, step, vertical);
      if (conflict == 1) return;
      if (conflict == 2) continue;
      int16_t k81 = 0;
      const bool has81 = FindType81Kind(x, &k81) != 0;
      OrderNode* xl = X[static_cast<size_t>(last)];
      if (has81) {
        if (k81 == 305) continue;
        if (k81 == 81) return;
      } else {
        // Going backwards, a column doesn't grow past a line of kind 81, so such a line can only
        // be the first of its column.
        if (xl->kind == 81 && step < 0) return;
        int16_t kl = 0;
        const bool l81 = FindType81Kind(xl, &kl) != 0;
        // The pitch comparison is left out when the last line holds a type-81 line of a kind other
        // than 305, since the text after it may well differ in size.
        if (!l81 || kl == 305) {
          if (!RatioWithin(T->pitch, x->pitch, 200)) return;
        }
        // After a line of kind 305 the next one must be at least three times as long as thick and
        // overlap the column by 80, otherwise the column ends with the 305 line.
        if (l81 && kl == 305) {
          const bool longShape = vertical ? x->height >= 3 * x->width : x->width >= 3 * x->height;
          if (!longShape || !OverlapPercent(T, x, across, 80, 3)) return;
        }
      }
      if (WideType81InGap(T, x, X, vertical) || RuleBetween(T, x, vertical ? 0 : 1, nullptr, 120, 1, 0)) return;
      if (ContainerBetween(xl, x, vertical ? 1 : 0, 130) && !ParagraphContinues(xl, x)) return;
      // A running mean in which recent lines weigh most: 20 followed by 30 gives 25, and a further
      // 35 gives 30. The accepted size can thus drift slowly down a column.
      T->pitch = S16((T->pitch + x->pitch) / 2);
      WidenBy(T, x);
      x->mark = kOrderTaken;
      O->push_back(x);
      last = d;
    } else if (OverlapPercent(T, x, across, 20, 3)) {
      // A line that overlaps by at least 20 but too little to join blocks the way, and the column
      // ends. With less overlap it belongs elsewhere on the page, and the scan goes on behind it.
      return;
    }
  }
}

// Builds the kind-214 columns of one direction. X holds the lines in column order and Y the same
// lines with the longest first; seeds come from Y, so that wide lines set the column's extent
// before short ones do. From each seed the column grows backwards, then forwards. Every line ends
// up in exactly one column, if need be alone.
int FormColumnsOf(OrderNode* r, Nodes set, bool vertical) {
  if (set.empty()) return 0;
  Nodes X = set, Y = set;
  auto sortPtrs = [](Nodes* v, OrderComparator cmp, int band, int dir) {
    // SortAndGroupNodes reorders an array of node structs. The tree's nodes must stay where they
    // are, so copies are sorted and source gives back the pointers in the new order.
    std::vector<OrderNode> tmp;
    for (OrderNode* p : *v) {
      tmp.push_back(*p);
      tmp.back().source = p;
    }
    SortAndGroupNodes(tmp.data(), static_cast<int>(tmp.size()), cmp, band, dir, 1);
    for (size_t i = 0; i < tmp.size(); ++i) (*v)[i] = tmp[i].source;
  };
  if (vertical) {
    sortPtrs(&X, kByRightDesc, 4, 1);
    sortPtrs(&Y, kByHeightDesc, 7, 1);
  } else {
    sortPtrs(&X, kByTopAsc, 1, 0);
    sortPtrs(&Y, kByWidthDesc, 6, 0);
  }
  for (OrderNode* n : set) n->mark = kOrderFree;
  for (OrderNode* y : Y) {
    if (y->mark != kOrderFree) continue;
    OrderNode T = *y;
    Nodes O{y};
    y->mark = kOrderTaken;
    const int at = static_cast<int>(std::find(X.begin(), X.end(), y) - X.begin());
    ExtendColumn(&T, X, &O, at, -1, vertical);
    ExtendColumn(&T, X, &O, at, 1, vertical);
    std::vector<OrderNode> copies;
    for (OrderNode* o : O) {
      copies.push_back(*o);
      copies.back().source = o;
    }
    if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), 214) != 0) return -1;
  }
  return 0;
}

int FormColumns(OrderNode* r) {
  Nodes H, V;
  for (OrderNode* m = r->membersHead; m; m = m->next) {
    if (!IsLineKindValue(m->kind)) continue;
    // Nodes of direction 2 go with the horizontal lines unless the region itself is vertical. Both
    // sets are complete before the first column is made, because MakeGroupNode changes the member
    // list being walked here.
    if (m->direction == 0 || (m->direction == 2 && r->direction != 1)) H.push_back(m);
    else V.push_back(m);
  }
  if (FormColumnsOf(r, H, false) != 0) return -1;
  return FormColumnsOf(r, V, true);
}

// Next node of the sorted set that follows k in its column.
OrderNode* FollowerOf(const Nodes& v, size_t at, bool vertical) {
  // Depends on v being sorted in column order: the first later node lying wholly past k and
  // overlapping it by 90 is then its follower, and the search stops there.
  const OrderNode* k = v[at];
  for (size_t j = at + 1; j < v.size(); ++j) {
    const OrderNode* f = v[j];
    if (vertical ? (f->right < k->left && OverlapPercent(k, f, 0, 90, 3))
                 : (f->top > k->bottom && OverlapPercent(k, f, 1, 90, 3)))
      return v[j];
  }
  return nullptr;
}

void SortNodes(Nodes* v, OrderComparator cmp, int band, int dir, int exact) {
  std::vector<OrderNode> tmp;
  for (OrderNode* p : *v) {
    tmp.push_back(*p);
    tmp.back().source = p;
  }
  SortAndGroupNodes(tmp.data(), static_cast<int>(tmp.size()), cmp, band, dir, exact);
  for (size_t i = 0; i < tmp.size(); ++i) (*v)[i] = tmp[i].source;
}

// Groups columns that stand next to each other into kind 213. A column joins only if it suits
// every member already in the group, so a chain of small offsets can't bring unlike columns
// together. The group is then put in reading order and trimmed, and whatever was trimmed off is
// grouped again.
int FormParagraphGroupsOf(OrderNode* r, Nodes set, int d) {
  if (set.empty()) return 0;
  const bool vertical = d == 1;
  if (vertical) SortNodes(&set, kByRightDesc, 4, 1, 1);
  else SortNodes(&set, kByTopAsc, 1, 0, 1);
  for (OrderNode* n : set) n->mark = kOrderFree;
  const int axis = vertical ? 1 : 0;  // overlap axis: x for d = 1, y for d = 0
  for (size_t i = 0; i < set.size(); ++i) {
    OrderNode* p = set[i];
    if (p->mark != kOrderFree) continue;
    Nodes B{p};
    p->mark = kOrderTaken;
    for (size_t j = i + 1; j < set.size(); ++j) {
      OrderNode* q = set[j];
      if (q->mark != kOrderFree) continue;
      bool all = true;
      for (OrderNode* k : B) {
        const int lk = vertical ? k->height : k->width, lq = vertical ? q->height : q->width;
        bool ok = RatioWithin(lk, lq, 200) != 0;
        if (ok) {
          const bool ov50 = OverlapPercent(k, q, axis, 50, 3), ov30 = OverlapPercent(k, q, axis, 30, 3);
          const bool ov10 = OverlapPercent(k, q, axis, 10, 3);
          bool join = ov50 || (RatioWithin(k->pitch, q->pitch, 150) && ov30);
          // An overlap of just 10 needs further support from the node after k: either a rule parts
          // k from that follower, or q reaches far enough to overlap the follower as well. Without
          // a follower the pair is refused.
          if (!join && ov10) {
            const size_t at = static_cast<size_t>(std::find(set.begin(), set.end(), k) - set.begin());
            if (OrderNode* f = FollowerOf(set, at, vertical))
              join = RuleBetween(k, f, d, nullptr, 200, 1, 0) || OverlapPercent(q, f, vertical ? 0 : 1, 1, 3);
          }
          ok = join;
        }
        if (!ok) {
          all = false;
          break;
        }
      }
      if (all) {
        B.push_back(q);
        q->mark = kOrderTaken;
      }
    }
    // PruneGroup.
    if (vertical) SortNodes(&B, kByTopAsc, 1, 1, 0);
    else SortNodes(&B, kByLeftAsc, 3, 0, 0);
    // A first node that holds a type-81 line is kept alone. So is one whose pitch is at least
    // twice the mean of the others: 40 before columns of 18 and 22 gives 200 and stands by itself.
    int16_t k81 = 0;
    bool keepFirst = FindType81Kind(B[0], &k81) != 0;
    if (!keepFirst && B.size() >= 2) {
      int sum = 0;
      for (size_t k = 1; k < B.size(); ++k) sum += B[k]->pitch;
      const int mean = sum / static_cast<int>(B.size() - 1);
      keepFirst = mean > 0 && B[0]->pitch * 100 / mean >= 200;
    }
    Nodes kept;
    if (keepFirst) {
      kept.push_back(B[0]);
    } else {
      std::vector<bool> marked(B.size(), false);
      // Marks the nodes that have another one closer than ten of the larger pitch. Unmarked nodes
      // are too remote and drop out of the group below, except for the first.
      for (size_t a = 0; a < B.size(); ++a)
        for (size_t b = a + 1; b < B.size(); ++b)
          if (Separation(B[a], B[b], vertical ? 1 : 0) < 10 * std::max(B[a]->pitch, B[b]->pitch))
            marked[a] = marked[b] = true;
      const OrderNode* prevMarked = nullptr;
      bool cut = false;
      for (size_t a = 0; a < B.size(); ++a) {
        if (!marked[a]) continue;
        if (prevMarked && !cut) {
          int idx = 0;
          if (RuleBetween(prevMarked, B[a], d, &idx, 50, 1, 0)) {
            const OrderNode& rule = OrderState.ws->rules[idx];
            const int rl = vertical ? rule.width : rule.height;
            const int longer = vertical ? std::max(prevMarked->width, B[a]->width)
                                        : std::max(prevMarked->height, B[a]->height);
            // For both directions rl is the rule's length, and a rule more than twice as long as
            // the larger neighbour's side cuts the group. Between columns 100 high it takes more
            // than 200. All nodes after the cut are released.
            if (rl * 100 > 200 * longer) cut = true;
          }
        }
        if (cut) continue;
        kept.push_back(B[a]);
        prevMarked = B[a];
      }
      // The first node stays whatever the trimming decided. This keeps the group from being empty
      // and also makes the repeated scan end, since each group takes at least one node for good.
      if (kept.empty() || kept[0] != B[0]) kept.insert(kept.begin(), B[0]);
    }
    // Released nodes become free again. When there are any, the loop starts over from index 0,
    // because a released node may stand before the current position.
    for (OrderNode* n : B)
      if (std::find(kept.begin(), kept.end(), n) == kept.end()) n->mark = kOrderFree;
    std::vector<OrderNode> copies;
    for (OrderNode* n : kept) {
      copies.push_back(*n);
      copies.back().source = n;
    }
    if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), 213) != 0) return -1;
    // A released first member starts a new group from the same place.
    if (kept.size() < B.size()) i = static_cast<size_t>(-1);
  }
  return 0;
}

int FormParagraphGroups(OrderNode* r) {
  Nodes H, V;
  for (OrderNode* m = r->membersHead; m; m = m->next) {
    if (m->kind != 214) continue;
    (m->direction == 1 ? V : H).push_back(m);
  }
  if (FormParagraphGroupsOf(r, V, 1) != 0) return -1;
  return FormParagraphGroupsOf(r, H, 0);
}

// Headings ------------------------------------------------------------------

bool Holds81(const OrderNode* n, int16_t* kind = nullptr) {
  // kind may be left null when only the yes or no matters. If nothing is found, it receives what
  // FindType81Kind left in k, which starts as 0.
  int16_t k = 0;
  const int found = FindType81Kind(n, &k);
  if (kind) *kind = k;
  return found != 0;
}

std::vector<OrderNode> CopiesOf(const Nodes& v) {
  std::vector<OrderNode> copies;
  for (OrderNode* n : v) {
    copies.push_back(*n);
    copies.back().source = n;
  }
  return copies;
}

// Kind-214 members as bodies are read: down the columns of a vertical region,
// left to right otherwise.
void SortBodies(const OrderNode* r, Nodes* v) {
  if (r->direction == 1) SortNodes(v, kByTopAsc, 1, 1, 0);
  else SortNodes(v, kByLeftAsc, 3, 0, 0);
}

// Tries to add q to the heading group through k, both having the same direction. Either q is
// stacked on k, within three pitches and with no other column in between, or both hold type-81
// lines and continue each other on one row. q->seq records the way in, 81 or 424, and
// PruneHeadingGroup later examines only the 424 ones.
bool JoinAlong(const OrderNode* k, OrderNode* q, const Nodes& B) {
  const bool vertical = k->direction == 1;
  const int a = vertical ? 0 : 1, s = vertical ? 1 : 0;  // OverlapPercent axes
  const int sepA = vertical ? 1 : 0, sepS = vertical ? 0 : 1;  // Separation axes
  const int pitch = std::max(k->pitch, q->pitch);
  if (OverlapPercent(q, k, a, 75, 3)) {
    if (k->seq == 414 || Separation(k, q, sepS) > 3 * pitch || !OverlapPercent(q, k, a, 30, 4)) return false;
    // The gap is checked for any other column that meets it along the lines, lies within it across
    // them, and is at least a tenth as long as the longer partner. If GapRect finds no gap there
    // is nothing to check.
    OrderNode gap{};
    if (GapRect(k, q, vertical ? 0 : 1, 0, 1, &gap)) {
      const int longer = vertical ? std::max(k->height, q->height) : std::max(k->width, q->width);
      for (const OrderNode* b : B) {
        if (b == k || b == q) continue;
        const int len = vertical ? b->height : b->width;
        if (len * 100 < 10 * longer) continue;
        const bool meets = vertical ? (b->top <= gap.bottom && gap.top <= b->bottom)
                                    : (b->left <= gap.right && gap.left <= b->right);
        const bool within = vertical ? (b->left >= gap.left && b->right <= gap.right)
                                     : (b->top >= gap.top && b->bottom <= gap.bottom);
        if (meets && within) return false;
      }
    }
    if (Holds81(q)) {
      q->seq = 81;
      return true;
    }
    // A q without a type-81 line has to start in the first half of k and not ahead of it: for a
    // horizontal k from 100 to 500, q's left may be 300 at most.
    const bool belowLeft = vertical ? (k->right >= q->right && q->top <= (k->top + k->bottom) / 2)
                                    : (q->top >= k->top && q->left <= (k->left + k->right) / 2);
    if (!belowLeft) return false;
    q->seq = 424;
    return true;
  }
  if (Holds81(k) && Holds81(q) && OverlapPercent(k, q, s, 95, 1) && OverlapPercent(q, k, s, 95, 1) &&
      Separation(k, q, sepA) <= 3 * pitch && !RuleBetween(k, q, vertical ? 1 : 0, nullptr, 1, 1, 0)) {
    q->seq = 81;
    return true;
  }
  return false;
}

// Used when k and q run in different directions. The reach is six pitches, twice that of
// JoinAlong, but k must hold a type-81 line. A node that came in this way has seq 414 and can't
// bring in another one across directions, which keeps the group from wandering off.
bool JoinAcross(const OrderNode* k, OrderNode* q) {
  if (k->seq == 414 || !Holds81(k)) return false;
  const int pitch = std::max(k->pitch, q->pitch);
  const bool vertical = k->direction == 1;
  const bool ok = vertical ? (Separation(k, q, 1) <= 6 * pitch && OverlapPercent(k, q, 1, 90, 3))
                           : (Separation(k, q, 0) <= 6 * pitch && OverlapPercent(k, q, 0, 90, 3));
  if (!ok) return false;
  q->seq = 414;
  return true;
}

// seq is cleared along with mark because PruneHeadingGroup looks at the seq of all region members,
// including those outside the group.
void Release(OrderNode* n) {
  n->mark = kOrderFree;
  n->seq = kOrderFree;
}

// Takes back doubtful members of a heading group. First go pairs of 424 members lying side by
// side, then 424 members that have a column beside them which overlaps the seed while they
// themselves hardly do. The seed at index 0 always remains.
void PruneHeadingGroup(OrderNode* r, Nodes* L) {
  if (L->size() < 2) return;
  std::vector<bool> gone(L->size(), false);
  bool any = false;
  for (size_t i = 0; i < L->size(); ++i)
    for (size_t j = i + 1; j < L->size(); ++j) {
      OrderNode *x = (*L)[i], *y = (*L)[j];
      if (x->seq != 424 || y->seq != 424 || x->direction != y->direction) continue;
      if (OverlapPercent(x, y, x->direction == 1 ? 1 : 0, 50, 3)) gone[i] = gone[j] = any = true;
    }
  const OrderNode* first = (*L)[0];
  const int firstAxis = first->direction == 1 ? 0 : 1;
  for (OrderNode* m = r->membersHead; m; m = m->next) {
    if (m->seq == 424 || m->seq == 81 || !OverlapPercent(m, first, firstAxis, 1, 3)) continue;
    for (size_t i = 1; i < L->size(); ++i) {
      OrderNode* x = (*L)[i];
      if (x == m || x->seq != 424 || x->direction != m->direction) continue;
      if (!OverlapPercent(m, x, m->direction == 1 ? 1 : 0, 50, 3)) continue;
      if (OverlapPercent(first, x, firstAxis, 50, 1)) continue;
      gone[i] = any = true;
    }
  }
  if (!any) return;
  // Dropping members can leave others without a neighbour, so each remaining one needs a survivor
  // within three pitches, or six if the directions differ. This runs only when something was
  // dropped before, and just once.
  for (size_t i = 1; i < L->size(); ++i) {
    if (gone[i]) continue;
    OrderNode* x = (*L)[i];
    bool near = false;
    for (size_t j = 0; j < L->size() && !near; ++j) {
      if (j == i || gone[j]) continue;
      OrderNode* y = (*L)[j];
      const int pitch = std::max(x->pitch, y->pitch);
      const int limit = (x->direction == y->direction ? 3 : 6) * pitch;
      near = Separation(x, y, x->direction == 1 ? 0 : 1) <= limit;
    }
    if (!near) gone[i] = true;
  }
  Nodes kept;
  for (size_t i = 0; i < L->size(); ++i) {
    if (gone[i] && i > 0) Release((*L)[i]);
    else kept.push_back((*L)[i]);
  }
  L->swap(kept);
}

// Gathers tall or elongated columns around a type-81 seed. Candidates have a pitch of at least 150
// percent of the region's, or a length of at least 160 percent of their thickness, such as 160 by
// 100. Pass 0 takes seeds in the region's direction and pass 1 the others, so the main direction
// has first claim on the candidates.
int FormHeadingGroups(OrderNode* r) {
  const bool vertical = r->direction == 1;
  Nodes A, B;
  for (OrderNode* m = r->membersHead; m; m = m->next) {
    if (m->kind != 214) continue;
    B.push_back(m);
    const bool tall = r->pitch > 0 && m->pitch * 100 / r->pitch >= 150;
    const bool longShape = m->direction == 1 ? (m->width > 0 && m->height * 100 / m->width >= 160)
                                             : (m->height > 0 && m->width * 100 / m->height >= 160);
    if (tall || longShape) A.push_back(m);
  }
  if (A.empty()) return 0;
  if (vertical) SortNodes(&A, kByRightDesc, 4, 1, 0);
  else SortNodes(&A, kByTopAsc, 1, 0, 0);
  SortBodies(r, &B);
  for (OrderNode* n : A) Release(n);
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass has seeds of the other direction, so the candidates are sorted the way that
    // direction is read.
    if (pass == 1) {
      if (!vertical) SortNodes(&A, kByRightDesc, 4, 1, 1);
      else SortNodes(&A, kByTopAsc, 1, 0, 1);
    }
    for (OrderNode* seed : A) {
      if (seed->mark != kOrderFree) continue;
      if ((seed->direction == r->direction) != (pass == 0)) continue;
      int16_t k81 = 0;
      // A seed needs kind 305 or 81; it leads to group kind 303 or 293. A column holding kind 295
      // starts no group, though it can still be added to one.
      if (!Holds81(seed, &k81) || (k81 != 305 && k81 != 81)) continue;
      const int code = k81 == 305 ? 303 : 293;
      Nodes L{seed};
      seed->mark = kOrderTaken;
      seed->seq = 81;
      for (OrderNode* q : A) {
        if (q->mark != kOrderFree) continue;
        // Around a 305 seed, a column of the same direction must be a single line or hold a
        // type-81 line itself, so that body text next to the heading stays out.
        if (code == 303 && q->direction == seed->direction && !Holds81(q) && !IsSingleLine(q, 1)) continue;
        bool accepted = false;
        for (size_t i = 0; i < L.size() && !accepted; ++i) {
          const OrderNode* k = L[i];
          accepted = k->direction == q->direction ? JoinAlong(k, q, B) : JoinAcross(k, q);
        }
        if (!accepted) continue;
        L.push_back(q);
        q->mark = kOrderTaken;
      }
      PruneHeadingGroup(r, &L);
      std::vector<OrderNode> copies = CopiesOf(L);
      if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), code) != 0) return -1;
    }
  }
  return 0;
}

int RectRight() { return OrderState.rect.x + OrderState.rect.width - 1; }
int RectBottom() { return OrderState.rect.y + OrderState.rect.height - 1; }

// A heading widened towards a figure that starts it.
void WidenHeadingToFigures(const OrderNode* r, OrderNode* h) {
  // Only the heading's leading edge moves, its top in vertical text and its left otherwise. The
  // size is refreshed after each figure, so later figures are compared with the box as already
  // widened.
  for (const OrderNode* f = r->blocksHead; f; f = f->next) {
    if (f->type != kResultFigure) continue;
    if (h->direction == 1) {
      if (f->left > h->right && f->top < h->top && f->height > f->width && f->left - h->right <= h->pitch &&
          OverlapPercent(h, f, 0, 70, 1)) {
        h->top = f->top;
      } else if (f->bottom < h->top && f->width <= 3 * h->width && f->height <= 3 * h->width &&
                 h->top - f->bottom <= 3 * h->pitch && OverlapPercent(h, f, 1, 70, 1) &&
                 !RuleBetween(h, f, 1, nullptr, 1, 0, 0)) {
        h->top = f->top;
      }
    } else {
      if (f->bottom > h->top && f->left < h->left && f->width > f->height && f->bottom - h->top <= h->pitch &&
          OverlapPercent(h, f, 1, 70, 1)) {
        h->left = f->left;
      } else if (f->bottom <= h->top && f->right < h->left && f->width <= 3 * h->height &&
                 f->height <= 3 * h->height && h->left - f->right <= 3 * h->pitch && OverlapPercent(h, f, 0, 70, 1) &&
                 !RuleBetween(h, f, 0, nullptr, 1, 0, 0)) {
        h->left = f->left;
      }
    }
    SetSize(h);
  }
}

// Finds the column that starts under the heading, or to its left in vertical text, at most five
// pitches away. B must be sorted along the heading, which lets the search stop at its middle: for
// a heading from left 100 with width 400, columns starting at 300 or later are ignored. A later
// column replaces the first hit only if it overlaps that one and lies nearer.
OrderNode* NearestBody(const OrderNode* h, const Nodes& B) {
  const bool vertical = h->direction == 1;
  OrderNode* body = nullptr;
  for (OrderNode* c : B) {
    if (vertical ? c->top >= h->top + h->height / 2 : c->left >= h->left + h->width / 2) break;
    if (c->mark != kOrderFree) continue;
    const bool ok = vertical ? (c->right < h->left && c->direction == 1 && Separation(h, c, 0) <= 5 * h->pitch &&
                                OverlapPercent(h, c, 0, 1, 3) && !RuleBetween(h, c, 0, nullptr, 1, 0, 1))
                             : (c->top > h->bottom && c->direction == 0 && Separation(h, c, 1) <= 5 * h->pitch &&
                                OverlapPercent(h, c, 1, 1, 3) && !RuleBetween(h, c, 1, nullptr, 1, 0, 1));
    if (!ok) continue;
    if (!body) {
      body = c;
    } else if (OverlapPercent(c, body, vertical ? 0 : 1, 1, 3) &&
               Separation(h, c, vertical ? 0 : 1) < Separation(h, body, vertical ? 0 : 1)) {
      body = c;
    }
  }
  return body;
}

// Checks for a rule closely following e that would cut it off from x. A thin probe is laid ten
// pitches past e and kept within the page: a bottom of 500 and a pitch of 20 put it at 700. A rule
// found on the way is accepted if AddSeparatorNode made it or if it lies beyond x too, and so
// closes both columns.
bool NoObstacle(const OrderNode* h, const OrderNode* e, const OrderNode* x) {
  const int f = 10 * std::max<int>(e->pitch, 1);
  OrderNode strip{};
  if (h->direction == 1) {
    if (e->left - OrderState.rect.x <= 4) return true;
    strip.right = S16(std::max(e->left - f, OrderState.rect.x + 1));
    strip.left = S16(strip.right - 1);
    strip.top = e->top;
    strip.bottom = e->bottom;
  } else {
    if (RectBottom() - e->bottom <= 4) return true;
    strip.top = S16(std::min(e->bottom + f, RectBottom() - 1));
    strip.bottom = S16(strip.top + 1);
    strip.left = e->left;
    strip.right = e->right;
  }
  SetSize(&strip);
  int idx = 0;
  if (!RuleBetween(e, &strip, h->direction == 1 ? 0 : 1, &idx, 1, 0, 0)) return true;
  const OrderNode& rule = OrderState.ws->rules[idx];
  return rule.kind == 435 || (h->direction == 1 ? rule.right <= x->left : rule.top >= x->bottom);
}

// Shape flags are looked up on the outermost lines of a column: the last line of the earlier
// column is compared with the first line of the next. A node without members stands for itself.
const OrderNode* LastMemberOf(const OrderNode* n) { return n->membersTail ? n->membersTail : n; }
const OrderNode* FirstMemberOf(const OrderNode* n) { return n->membersHead ? n->membersHead : n; }

// Gives each kind-293 heading its body: the nearest column and the columns following it side by
// side. The body becomes a 313 group, and heading and body together a 292 pair. Headings that
// don't run in the region's direction, or have no column near, are left as they are.
int PairHeadingsWithBodies(OrderNode* r) {
  Nodes H, B;
  for (OrderNode* m = r->membersHead; m; m = m->next) {
    if (m->kind == 293 && m->direction == r->direction) H.push_back(m);
    if (m->kind == 214) B.push_back(m);
  }
  if (H.empty()) return 0;
  // Widening comes before the sort and the body search because both read the heading's box, and
  // the middle used by NearestBody shifts with it.
  for (OrderNode* h : H) WidenHeadingToFigures(r, h);
  SortNodes(&H, kByTopAsc, 1, r->direction == 1 ? 1 : 0, 0);
  SortBodies(r, &B);
  for (OrderNode* b : B) b->mark = kOrderFree;
  for (OrderNode* h : H) {
    OrderNode* b0 = NearestBody(h, B);
    if (!b0) continue;
    const bool vertical = h->direction == 1;
    Nodes C{b0};
    b0->mark = kOrderTaken;
    b0->seq = 0;
    OrderNode* e = b0;
    int number = 0;
    for (OrderNode* x : B) {
      if (x->mark != kOrderFree) continue;
      // The next column must reach into a strip starting right behind e and five pitches long:
      // with e ending at 300 and a pitch of 20 it covers 301 to 400. Each accepted column becomes
      // the new e, so the strip moves on with the body.
      const int f = 5 * std::max<int>(e->pitch, 1);
      OrderNode strip{};
      if (vertical) {
        if (RectBottom() - e->bottom <= 5) break;
        strip.top = S16(e->bottom + 1);
        strip.bottom = S16(std::min(e->bottom + f, RectBottom() - 2));
        strip.left = e->left;
        strip.right = e->right;
        if (strip.bottom < strip.top) break;
      } else {
        if (RectRight() - e->right <= 5) break;
        strip.left = S16(e->right + 1);
        strip.right = S16(std::min(e->right + f, RectRight() - 2));
        strip.top = e->top;
        strip.bottom = e->bottom;
        if (strip.right < strip.left) break;
      }
      SetSize(&strip);
      const bool wrongSide = vertical ? (h->right < x->right && h->top <= x->bottom && x->top <= h->bottom)
                                      : (x->top < h->top && h->left <= x->right && x->left <= h->right);
      if (!OverlapPercent(x, &strip, vertical ? 0 : 1, 1, 3) || x->direction != b0->direction ||
          !ParagraphContinues(LastMemberOf(e), FirstMemberOf(x)) || wrongSide ||
          RuleBetween(h, x, vertical ? 0 : 1, nullptr, 1, 0, 1) || !NoObstacle(h, e, x))
        continue;
      x->mark = kOrderTaken;
      x->seq = S16(++number);
      C.push_back(x);
      e = x;
    }
    std::vector<OrderNode> copies = CopiesOf(C);
    if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), 313) != 0) return -1;
    // The new group is expected at the end of the member list, so nothing may be appended between
    // the call above and this line. The order within the pair, heading 0 and body 1, is set before
    // the copies are taken, so that they carry it.
    OrderNode* body = r->membersTail;
    body->seq = 1;
    h->seq = 0;
    Nodes pair{h, body};
    std::vector<OrderNode> pc = CopiesOf(pair);
    if (MakeGroupNode(r, pc.data(), 2, 292) != 0) return -1;
  }
  return 0;
}

int AxisGapOf(int a0, int a1, int b0, int b1) { return std::max({0, b0 - a1, a0 - b1}); }

// FormArticles works on these kinds. Plain 214 columns are missing because FormParagraphGroups has
// wrapped them by then, and 292 is missing too, so a heading paired with its body takes no part in
// the article search.
bool IsParagraphKind(int k) {
  return k == 213 || k == 233 || k == 243 || k == 253 || k == 293 || k == 303 || k == 313;
}

bool ColumnContinues(const OrderNode* r, const Nodes& A, const OrderNode* k, const OrderNode* m,
                     const OrderNode& G) {
  // Decides that a rule between two nodes doesn't end the article, as with a heading underlined
  // across the columns below it. The upper node must be a single line or hold a type-81 line, and
  // nothing may lie between either node and the rule. At the end, another column next to the lower
  // node must also be under the rule.
  const bool vertical = r->direction == 1;
  const OrderNode* U = k->top <= m->top ? k : m;
  const OrderNode* W = U == k ? m : k;
  int16_t kind = 0;
  if (!IsSingleLine(U, 1) && !FindType81Kind(U, &kind)) return false;
  const LayoutImageRecord* img = OrderState.image;
  // Longer than 70 percent of the image, the rule counts as a real division. In horizontal text
  // the image width comes from the row bytes: 250 bytes are 2000 pixels, so a rule of 1400 passes
  // and one of 1420 doesn't.
  if (vertical ? (img->height <= 0 || G.height * 100 / img->height > 70)
               : (img->bytesPerLine <= 0 || G.width * 100 / (img->bytesPerLine * 8) > 70))
    return false;
  const int across = vertical ? 0 : 1;
  if (!OverlapPercent(U, &G, across, 80, 3)) return false;
  const size_t iu = static_cast<size_t>(std::find(A.begin(), A.end(), U) - A.begin());
  const size_t iw = static_cast<size_t>(std::find(A.begin(), A.end(), W) - A.begin());
  for (size_t i = iu + 1; i < A.size(); ++i) {
    const OrderNode* x = A[i];
    if (vertical ? x->left < G.right : x->bottom > G.top) break;
    if (OverlapPercent(x, U, across, 1, 3)) return false;
  }
  for (size_t i = 0; i < iw && i < A.size(); ++i) {
    const OrderNode* x = A[i];
    if (!(vertical ? x->right <= G.left : x->top >= G.bottom)) continue;
    if (OverlapPercent(x, W, across, 1, 3)) return false;
  }
  for (size_t i = iw + 1; i < A.size(); ++i)
    if (OverlapPercent(A[i], W, vertical ? 0 : 1, 70, 3) && OverlapPercent(A[i], &G, across, 1, 3)) return true;
  return false;
}

// Nodes that overlap in column order have no gap for a rule to lie in, so they are not parted.
// Otherwise a rule that passes RuleBetween parts them unless ColumnContinues explains it. idx is
// used at once, while the rule array is still in the order it was found in.
bool ColumnBreak(const OrderNode* r, const Nodes& A, const OrderNode* k, const OrderNode* m) {
  const bool vertical = r->direction == 1;
  const bool overlap = vertical ? (k->left <= m->right && m->left <= k->right) : (k->top <= m->bottom && m->top <= k->bottom);
  if (overlap) return false;
  int idx = 0;
  if (!RuleBetween(k, m, vertical ? 0 : 1, &idx, 200, 1, 0)) return false;
  return !ColumnContinues(r, A, k, m, OrderState.ws->rules[idx]);
}

// Looks for a long rule between neighbours on the same row, vertical ones in horizontal text. It
// must also be half as long again as the larger node's side.
bool WideRuleBetween(const OrderNode* r, const OrderNode* k, const OrderNode* m) {
  const bool vertical = r->direction == 1;
  const LayoutImageRecord* img = OrderState.image;
  int F, E;
  if (vertical) {
    if (k->top <= m->bottom && m->top <= k->bottom) return false;
    F = img->width;
    E = r->width;
  } else {
    if (k->left <= m->right && m->left <= k->right) return false;
    F = img->height;
    E = r->height;
  }
  if (F <= 0 || E <= 0) return false;
  const int share = E * 100 / F;
  // The smaller the region's share of the image, the more of the region the rule has to cover. A
  // region 800 high on an image of 2000 has 40 percent, so the rule needs 80 percent of 800, which
  // is 640.
  const int t = share >= 50 ? 70 : share < 25 ? 95 : 80;
  const int want = vertical ? kResultHorizontalRule : kResultVerticalRule;
  const int longer = vertical ? std::max(k->width, m->width) : std::max(k->height, m->height);
  for (int i = 0; i < OrderState.ruleCount; ++i) {
    const OrderNode& g = OrderState.ws->rules[i];
    if (g.type != want) continue;
    const int len = vertical ? g.width : g.height;
    if (len * 100 < t * E || len * 100 < 150 * longer) continue;
    const bool inGap = vertical ? (g.top >= std::min(k->bottom, m->bottom) && g.bottom <= std::max(k->top, m->top))
                                : (g.left >= std::min(k->right, m->right) && g.right <= std::max(k->left, m->left));
    const int across = vertical ? 1 : 0;
    if (inGap && OverlapPercent(&g, k, across, 1, 3) && OverlapPercent(&g, m, across, 1, 3)) return true;
  }
  return false;
}

// A container covering at least 70 percent of the region's length parts the nodes before and after
// it: in a horizontal region 1000 wide that takes a width of 700. It must lie wholly in the gap
// and overlap both nodes.
bool ContainerBetweenInRegion(const OrderNode* r, const OrderNode* k, const OrderNode* m) {
  const bool vertical = r->direction == 1;
  if (vertical ? (k->left <= m->right && m->left <= k->right) : (k->top <= m->bottom && m->top <= k->bottom))
    return false;
  for (int i = 0; i < OrderState.containerCount; ++i) {
    const OrderNode& c = OrderState.ws->containers[i];
    if (vertical) {
      if (c.height * 100 < 70 * r->height) continue;
      if (c.left >= std::min(k->right, m->right) && c.right <= std::max(k->left, m->left) &&
          OverlapPercent(&c, k, 0, 1, 3) && OverlapPercent(&c, m, 0, 1, 3))
        return true;
    } else {
      if (c.width * 100 < 70 * r->width) continue;
      if (c.top >= std::min(k->bottom, m->bottom) && c.bottom <= std::max(k->top, m->top) &&
          OverlapPercent(&c, k, 1, 1, 3) && OverlapPercent(&c, m, 1, 1, 3))
        return true;
    }
  }
  return false;
}

// The smaller pitch sets the limit for each axis separately, so with pitches of 20 and 30 a gap of
// more than 600 in x or in y is too far.
bool TooFar(const OrderNode* k, const OrderNode* m) {
  const int p = std::min(k->pitch, m->pitch);
  const int gy = AxisGapOf(k->top, k->bottom, m->top, m->bottom), gx = AxisGapOf(k->left, k->right, m->left, m->right);
  return gy > 30 * p || gx > 30 * p;
}

// Joins paragraph and heading groups into articles. Headings of kind 303 go first, since they lie
// inside other text and would otherwise be treated like ordinary neighbours. The rest are gathered
// by closeness, unless a rule or container divides them.
int FormArticles(OrderNode* r) {
  Nodes A;
  for (OrderNode* m = r->membersHead; m; m = m->next)
    if (IsParagraphKind(m->kind)) A.push_back(m);
  if (A.empty()) return 0;
  if (r->direction == 1) SortNodes(&A, kByRightDesc, 4, 1, 0);
  else SortNodes(&A, kByTopAsc, 1, 0, 0);
  for (OrderNode* n : A) n->mark = kOrderFree;
  auto inside = [](const OrderNode* in, const OrderNode* out) {
    return out->left <= in->left && in->right <= out->right && out->top <= in->top && in->bottom <= out->bottom;
  };
  // Heading articles: a 303 heading with the node around it.
  for (OrderNode* t : A) {
    if (t->mark != kOrderFree || t->kind != 303) continue;
    t->mark = kOrderTaken;
    OrderNode* seen = nullptr;
    bool made = false;
    for (OrderNode* c : A) {
      if (c == t || c->mark != kOrderFree || !inside(t, c)) continue;
      seen = c;
      int l = t->left, rt = t->right, tp = t->top, bt = t->bottom;
      // The heading's box is extended by its own thickness on both sides, and the surrounding
      // node's centre must fall within it. A heading at 490 to 509 accepts centres from 470 to
      // 529, so it has to sit about halfway through the text. Everything else inside that node
      // joins the same 302 group.
      if (t->width >= t->height) {
        tp -= t->height;
        bt += t->height;
      } else {
        l -= t->width;
        rt += t->width;
      }
      const int cx = (c->left + c->right) / 2, cy = (c->top + c->bottom) / 2;
      if (cx < l || cx > rt || cy < tp || cy > bt) continue;
      Nodes T{t, c};
      c->mark = kOrderTaken;
      for (OrderNode* n : A)
        if (n->mark == kOrderFree && inside(n, c)) {
          T.push_back(n);
          n->mark = kOrderTaken;
        }
      std::vector<OrderNode> copies = CopiesOf(T);
      if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), 302) != 0) return -1;
      made = true;
      break;
    }
    // The heading lies inside another node but not near its middle, so it becomes part of that
    // text: its members move over and the empty group is unlinked. Its mark stays taken, which
    // keeps the loop below from using the detached node.
    if (!made && seen) {
      while (OrderNode* m = t->membersHead) MoveToMembers(seen, m);
      UnlinkOrderNode(t);
    }
  }
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i]->mark != kOrderFree) continue;
    Nodes T{A[i]};
    A[i]->mark = kOrderTaken;
    // A closeness to one member is enough, and T grows during the sweep. The second pass gives
    // nodes that were refused early another chance with members that joined after them.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t j = i + 1; j < A.size(); ++j) {
        OrderNode* m = A[j];
        if (m->mark != kOrderFree) continue;
        bool joins = false;
        for (OrderNode* k : T) {
          if (!TooFar(k, m) && !ColumnBreak(r, A, k, m) && !WideRuleBetween(r, k, m) &&
              !ContainerBetweenInRegion(r, k, m)) {
            joins = true;
            break;
          }
        }
        if (joins) {
          T.push_back(m);
          m->mark = kOrderTaken;
        }
      }
    }
    std::vector<OrderNode> copies;
    for (OrderNode* n : T) {
      copies.push_back(*n);
      copies.back().source = n;
    }
    if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), 212) != 0) return -1;
  }
  return 0;
}

// Turns the lines of a table or an uncut region into one chain in list order, without looking for
// columns. Wrapping it twice gives the same three levels a grouped region has, with 244, 243 and
// 242 in place of 214, 213 and 212, or 254, 253 and 252 outside tables.
int FormTableChain(OrderNode* r) {
  std::vector<OrderNode> copies;
  for (OrderNode* l = r->linesHead; l; l = l->next) {
    copies.push_back(*l);
    copies.back().source = l;
    if (r->kind == 251 && IsLineType(l->type)) l->kind = 255;
  }
  const bool table = r->kind == 241;
  if (MakeGroupNode(r, copies.data(), static_cast<int>(copies.size()), table ? 244 : 254) != 0) return -1;
  // With no lines there is no chain to wrap, and WrapLastMember would have nothing of this region
  // to work on.
  if (copies.empty()) return 0;
  if (WrapLastMember(r, table ? 243 : 253) != 0) return -1;
  return WrapLastMember(r, table ? 242 : 252);
}

int OrderGroupRecursive(OrderNode* node) {
  for (OrderNode* r = node->membersHead; r; r = r->next) {
    // Demoted cell groups hang among the lines. They are grouped first, because ClusterLines
    // empties this list and they would no longer be found through it.
    for (OrderNode* l = r->linesHead; l; l = l->next)
      if (!IsLineNode(l) && OrderGroupRecursive(l) != 0) return -1;
    if (r->kind == 211) {
      // Each step works on the kinds the one before it left: lines become 215 or 216, some then
      // 81, 295 or 305, all of these columns of 214, and from those come headings, heading pairs,
      // paragraph groups of 213 and finally articles. Changing the order would leave a step
      // without its input. The first failure stops the chain.
      if (ClusterLines(r) != 0 || AddSeparatorNodes(r) != 0 || ClassifyType81Lines(r) != 0 || FormColumns(r) != 0 ||
          FormHeadingGroups(r) != 0 || PairHeadingsWithBodies(r) != 0 || FormParagraphGroups(r) != 0 ||
          FormArticles(r) != 0)
        return -1;
    } else if (r->kind == 241 || r->kind == 251) {
      if (FormTableChain(r) != 0) return -1;
    }
    for (OrderNode* b = r->blocksHead; b; b = b->next)
      if (OrderGroupRecursive(b) != 0) return -1;
  }
  return 0;
}

// Lifting, fitting and the footer ---------------------------------------------

void LiftContainers(OrderNode* node) {
  // Moves containers from the block lists into the member lists, so that they are ordered together
  // with the text groups. This has to wait until grouping is done, as the grouping steps read the
  // member lists and expect to find text there. Rules stay among the blocks.
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    LiftContainers(m);
    for (OrderNode* b = m->blocksHead; b;) {
      OrderNode* next = b->next;
      const int t = b->type;
      if ((t == kResultCellGroup && b->kind != 265) || t == kResultAlignedRegion || t == kResultTable ||
          (t >= kResultFigure && t <= kResultFigureInFigure)) {
        LiftContainers(b);
        MoveToMembers(m, b);
        // Containers kept whole by ProcessContainers already have 242 or 252 and keep it. The ones
        // that were cut at separators or had no children get their kind from their type here.
        if (b->kind == kOrderUnset) {
          if (t == kResultCellGroup) b->kind = 262;
          else if (t == kResultTable) b->kind = 242;
          else if (t == kResultFigure || t == kResultFigureInFigure) b->kind = 282;
          else b->kind = 272;
        }
      }
      b = next;
    }
  }
}

// Adds up the boxes of the lines below n. Nested containers are skipped with everything in them,
// so their lines don't stretch the outer one. any stays false until a line is met, since the first
// box has to be copied instead of merged with acc's initial values.
void UnionOfLines(const OrderNode* n, OrderNode* acc, bool* any) {
  for (const OrderNode* m = n->membersHead; m; m = m->next) {
    if (IsContainerType(m->type)) continue;
    if (IsLineType(m->type)) {
      if (!*any) {
        acc->left = m->left, acc->top = m->top, acc->right = m->right, acc->bottom = m->bottom;
        *any = true;
      } else {
        acc->left = std::min(acc->left, m->left);
        acc->top = std::min(acc->top, m->top);
        acc->right = std::max(acc->right, m->right);
        acc->bottom = std::max(acc->bottom, m->bottom);
      }
    }
    UnionOfLines(m, acc, any);
  }
}

// Shrinks or stretches each container, and its first member with it, to the lines it really holds.
// It follows member lists alone and so depends on LiftContainers having run. A container without
// lines of its own keeps the box of its record. Each container takes one extra node from the pool
// as working space.
int FitContainerBoxes(OrderNode* node) {
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    if (IsContainerType(m->type)) {
      OrderNode* acc = TakeOrderNode();
      if (!acc) return -1;
      bool any = false;
      UnionOfLines(m, acc, &any);
      if (any) {
        m->left = acc->left, m->top = acc->top, m->right = acc->right, m->bottom = acc->bottom;
        SetSize(m);
        if (OrderNode* f = m->membersHead) {
          f->left = acc->left, f->top = acc->top, f->right = acc->right, f->bottom = acc->bottom;
          SetSize(f);
        }
      }
    }
    if (FitContainerBoxes(m) != 0) return -1;
  }
  return 0;
}

// FooterCandidates stops at these kinds and doesn't look below them, so lines in tables, lifted
// containers and demoted cell groups can't become footer lines.
bool FooterBlocked(int kind) {
  return (kind >= 231 && kind <= 234) || kind == 236 || kind == 237 || (kind >= 241 && kind <= 245) ||
         kind == 262 || kind == 265 || kind == 272 || kind == 282;
}

// Collects the lines that start at or below limit. Single lines get seq 237 and may become footer
// lines. The others keep seq 1 and still matter, because GroupFooterLines lets them shut out what
// lies above them.
void FooterCandidates(OrderNode* node, int limit, std::vector<OrderNode>* out) {
  for (OrderNode* m = node->membersHead; m; m = m->next) {
    if (FooterBlocked(m->kind)) continue;
    if (IsLineType(m->type) && m->top >= limit) {
      OrderNode c = *m;
      c.source = m;
      c.mark = kOrderFree;
      c.seq = 1;
      const bool upright = m->direction != 0 && m->record && m->record->direction != 0 && m->height >= m->width;
      if (IsSingleLine(m, 0) && !upright) c.seq = 237;
      out->push_back(c);
    }
    FooterCandidates(m, limit, out);
  }
}

int GroupFooterLines() {
  const LayoutRect& r = OrderState.rect;
  // The last fifth of the page rectangle: with y at 0 and a height of 1000, a line's top must be
  // at 800 or lower on the page.
  const int limit = r.y + (r.height / 5) * 4;
  std::vector<OrderNode> c;
  FooterCandidates(OrderState.root, limit, &c);
  if (c.empty()) return 0;
  SortAndGroupNodes(c.data(), static_cast<int>(c.size()), kByBottomDesc, 2, OrderState.root->direction, 1);
  std::vector<OrderNode> footer;
  for (size_t i = 0; i < c.size(); ++i) {
    // The candidates come sorted from the bottom upwards. Each one still standing excludes those
    // above it that share any of its width, so just the lowest line at each place is left. An
    // excluded line excludes nothing itself. If the lowest is no single line, that place has no
    // footer.
    if (c[i].mark == kOrderExcluded) continue;
    for (size_t j = i + 1; j < c.size(); ++j)
      if (OverlapPercent(&c[i], &c[j], 1, 1, 3)) c[j].mark = kOrderExcluded;
    if (c[i].seq == 237) {
      c[i].source->kind = 237;
      footer.push_back(c[i]);
    }
  }
  if (footer.empty()) return 0;
  if (MakeGroupNode(OrderState.root, footer.data(), static_cast<int>(footer.size()), 236) != 0) return -1;
  // The chain is wrapped from the inside out, so that 231 ends up as the outermost level below the
  // root.
  for (int kind : {234, 233, 232, 231})
    if (WrapLastMember(OrderState.root, kind) != 0) return -1;
  return 0;
}

// Regions are cut before records are attached, since attachment goes by the region's box, and
// figures are taken once everything has its place. The separators in S are needed again for the
// containers, so the array is held until the end and released after a failure as well.
int BuildRegions(int orderOption) {
  OrderNode* S = nullptr;
  if (TakeScratchNodes(&S) != 0) return -1;
  int nS = 0;
  int code = CollectSeparators(S, &nS);
  if (code == 0) code = SplitBySeparators(OrderState.root, S, nS, orderOption);
  if (code == 0) code = AttachRecords();
  if (code == 0) code = ProcessContainers(OrderState.root, S, nS, orderOption);
  if (code == 0) SetAllStats(OrderState.root);
  ReleaseScratchNodes(S);
  return code;
}

}  // namespace

// Moves cell groups that read like a line from the region's blocks to its lines, where
// ClusterLines and FormColumns treat them as one line of kind 265. With orderOption 1 every cell
// group is moved. The successor is saved first because the move rewrites the links.
void DemoteThinContainers(OrderNode* node, int orderOption) {
  for (OrderNode* r = node->membersHead; r; r = r->next) {
    for (OrderNode* c = r->blocksHead; c;) {
      OrderNode* next = c->next;
      // The group is judged with its nested groups still blocks, so their
      // lines count as lines of this one.
      if (c->type == kResultCellGroup && (orderOption == 1 || IsLineLikeContainer(r, c))) {
        UnlinkOrderNode(c);
        c->kind = 265;
        AppendTo(&r->linesHead, &r->linesTail, c, r);
      }
      DemoteThinContainers(c, orderOption);
      c = next;
    }
  }
}

// The steps depend on their order. Demotion must precede grouping, which uses up the line lists;
// lifting follows grouping, and fitting needs the lifted containers. The footer comes last and
// picks its lines out of the finished tree. A nonzero result means the tree is incomplete and must
// not be numbered.
int BuildOrderTree(int orderOption) {
  if (BuildRegions(orderOption) != 0) return -1;
  DemoteThinContainers(OrderState.root, orderOption);
  if (OrderGroupRecursive(OrderState.root) != 0) return -1;
  LiftContainers(OrderState.root);
  if (FitContainerBoxes(OrderState.root) != 0) return -1;
  return GroupFooterLines();
}

int GroupRegionLines(OrderNode* node) { return OrderGroupRecursive(node); }

}  // namespace orientocr::layout
