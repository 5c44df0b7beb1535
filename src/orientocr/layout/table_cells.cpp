/*
 * Sorts the components of a table into one block per ruled region and gathers the rest into
 * clusters. BuildTableCellBlocks uses the cell numbers the components already carry, fits each
 * block to the ink inside its region and replaces the table's sub-node list with the blocks in
 * region order. RemoveMembersInsideFrame takes what lies inside the table out of the surrounding
 * lists G and W, drops pieces of the frame itself and clusters the remaining loose children. It
 * walks blocks and regions in step, so it depends on that order.
 */
#include "table_cells.h"

#include <algorithm>
#include <vector>

#include "element_measures.h"
#include "geometry.h"
#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

// Rounds a tenth of L24t to the nearest integer: 24 gives 2, 25 gives 3.
int R24() { return (Params().L24t + 5) / 10; }

bool RowHasInk(uint8_t** image, int y, int x0, int x1) {
  for (int x = x0; x <= x1; ++x)
    if (InkAt(image, x, y)) return true;
  return false;
}
bool ColumnHasInk(uint8_t** image, int x, int y0, int y1) {
  for (int y = y0; y <= y1; ++y)
    if (InkAt(image, x, y)) return true;
  return false;
}

// Appends without sorting and without counting, so callers keep childCount themselves. It
// overwrites the node's links: read next beforehand when walking a list, and unlink the node from
// its old list first.
void AppendRaw(ComponentNode** head, ComponentNode** tail, ComponentNode* n) {
  n->next = nullptr;
  n->prev = *tail;
  if (*tail) {
    (*tail)->next = n;
  } else {
    *head = n;
  }
  *tail = n;
}

// Opens a cell lower than L24 into the blank rows above and below it, before
// it grows.
void OpenThinCell(ComponentNode* C, const InnerRegion* r, const ComponentNode* T, uint8_t** image) {
  const LayoutParams& p = Params();
  int y = C->top - 1, steps = 0;
  while (steps < p.L12 && y >= T->top && !RowHasInk(image, y, C->left, C->right)) --y, ++steps;
  // y now stands on the first row not taken. The cell opens only if that row is clear of the
  // region's edge. With C->top = 50, L12 = 4 and four blank rows, y is 45 and the top becomes 46,
  // provided r->top + R24() is below 45.
  if (y > r->top + R24()) C->top = static_cast<int16_t>(y + 1);
  y = C->bottom + 1;
  steps = 0;
  while (steps < p.L12 && y <= T->bottom && !RowHasInk(image, y, C->left, C->right)) ++y, ++steps;
  if (y < r->bottom - R24()) C->bottom = static_cast<int16_t>(y - 1);
  // The columns are tested over the height just opened, so the rows have to come first.
  int x = C->left - 1;
  steps = 0;
  while (steps < p.L12 && x >= T->left && !ColumnHasInk(image, x, C->top, C->bottom)) --x, ++steps;
  if (x > r->left + R24()) C->left = static_cast<int16_t>(x + 1);
  x = C->right + 1;
  steps = 0;
  while (steps < p.L12 && x <= T->right && !ColumnHasInk(image, x, C->top, C->bottom)) ++x, ++steps;
  if (x < r->right - R24()) C->right = static_cast<int16_t>(x - 1);
}

// Extends the cell to the farthest ink inside the region. Blank rows are passed over in the middle
// but stop the search near the edge, which keeps ink along the rule out. With r->top = 100 and
// R24() = 3, a blank row 110 is skipped, while a blank row 103 ends the search before 102 and 101.
void GrowVertically(ComponentNode* C, const InnerRegion* r, uint8_t** image) {
  for (int y = C->top - 1; y >= r->top + 1; --y) {
    if (RowHasInk(image, y, C->left, C->right)) {
      C->top = static_cast<int16_t>(y);
    } else if (y - r->top <= R24()) {
      break;
    }
  }
  for (int y = C->bottom + 1; y <= r->bottom - 1; ++y) {
    if (RowHasInk(image, y, C->left, C->right)) {
      C->bottom = static_cast<int16_t>(y);
    } else if (r->bottom - y <= R24()) {
      break;
    }
  }
}

void GrowHorizontally(ComponentNode* C, const InnerRegion* r, uint8_t** image) {
  for (int x = C->left - 1; x >= r->left + 1; --x) {
    if (ColumnHasInk(image, x, C->top, C->bottom)) {
      C->left = static_cast<int16_t>(x);
    } else if (x - r->left <= R24()) {
      break;
    }
  }
  for (int x = C->right + 1; x <= r->right - 1; ++x) {
    if (ColumnHasInk(image, x, C->top, C->bottom)) {
      C->right = static_cast<int16_t>(x);
    } else if (r->right - x <= R24()) {
      break;
    }
  }
}

}  // namespace

// Expects cellNo to be the 1-based position of a region in T->memberHead; zero or a number beyond
// the regions means the component belongs to no cell.
void BuildTableCellBlocks(ComponentNode* T, uint8_t** image) {
  const LayoutParams& p = Params();
  for (ComponentNode* s = T->subHead; s;) {
    // The node is about to change lists, which rewrites its links, so the successor is read first.
    ComponentNode* next = s->next;
    if (s->type == kTypeUndetermined) {
      // An undetermined sub-node becomes an ordinary child of the table. Its first sub-node, if
      // there is one, is put among its own children.
      if (ComponentNode* f = s->subHead) {
        UnlinkSubNode(f, s);
        InsertNodeSorted(1, f, s);
      }
      MoveNodeBetweenLists(2, 1, s, T, T);
      s->type = kTypeCharacter;
    }
    s = next;
  }
  std::vector<InnerRegion*> members;
  for (InnerRegion* r = T->memberHead; r; r = r->next) members.push_back(r);
  const int n = static_cast<int>(members.size());
  if (n == 0) return;
  ComponentNode* cells = AllocComponentNodes(static_cast<size_t>(n));
  std::vector<ComponentNode*> stray;
  for (ComponentNode* c = T->childHead; c;) {
    ComponentNode* next = c->next;
    if (c->cellNo >= 1 && c->cellNo <= n) {
      ComponentNode* C = &cells[c->cellNo - 1];
      UniteNodeBoxes(c, C);
      AppendRaw(&C->childHead, &C->childTail, c);
      ++C->childCount;
    } else {
      stray.push_back(c);  // in no cell: stays with the table for the clusters
    }
    c = next;
  }
  // Noted before the growing loop, because cells that own sub-nodes are not grown.
  std::vector<bool> hasSub(static_cast<size_t>(n), false);
  for (ComponentNode* s = T->subHead; s; s = s->next)
    if (s->cellNo >= 1 && s->cellNo <= n) hasSub[static_cast<size_t>(s->cellNo - 1)] = true;
  for (int i = 0; i < n; ++i) {
    const InnerRegion* r = members[static_cast<size_t>(i)];
    ComponentNode* C = &cells[i];
    const bool empty = C->childHead == nullptr;
    if (empty) {
      // An empty cell starts as a single column in the middle of its region, so that growing can
      // pick up ink that no component stands for.
      C->left = C->right = static_cast<int16_t>((r->left + r->right) / 2);
      C->top = static_cast<int16_t>(r->top + 1);
      C->bottom = static_cast<int16_t>(r->bottom - 1);
    }
    InnerRegion* m = LayoutAllocTopArray<InnerRegion>(1);
    const bool subs = r->subCount > 0 && r->subRegions;
    m->left = subs ? r->left2 : r->left;
    m->right = subs ? r->right2 : r->right;
    m->top = subs ? r->top2 : r->top;
    m->bottom = subs ? r->bottom2 : r->bottom;
    m->width = static_cast<int16_t>(m->right - m->left + 1);
    m->height = static_cast<int16_t>(m->bottom - m->top + 1);
    m->left2 = m->left;
    m->right2 = m->right;
    m->top2 = m->top;
    m->bottom2 = m->bottom;
    m->regionNo = r->regionNo;
    C->memberHead = C->memberTail = m;
    SetWidthHeight(C);
    // The box before any growth. An empty cell still equal to it afterwards has met no ink.
    const int16_t seedL = C->left, seedR = C->right, seedT = C->top, seedB = C->bottom;
    if (!empty && C->height < p.L24) OpenThinCell(C, r, T, image);
    if (!hasSub[static_cast<size_t>(i)]) {
      GrowVertically(C, r, image);
      GrowHorizontally(C, r, image);
      // The cell may have become wider, so rows that were blank over the old width can now show
      // ink.
      if (HasOption(kOptExtraRegionTests)) GrowVertically(C, r, image);
    }
    if (empty && C->left == seedL && C->right == seedR && C->top == seedT && C->bottom == seedB) {
      // Nothing was found, so the block covers the whole region and is typed as a bare cell.
      C->left = r->left;
      C->right = r->right;
      C->top = r->top;
      C->bottom = r->bottom;
      C->type = kTypeCell;
    }
    SetWidthHeight(C);
    C->seqNo = static_cast<int16_t>(i + 1);
    C->cellNo = static_cast<int16_t>(i + 1);
  }
  std::vector<ComponentNode*> straySubs;
  for (ComponentNode* s = T->subHead; s;) {
    ComponentNode* next = s->next;
    // The old links are cleared because each node goes into a new list, and T's own list is reset
    // below.
    s->next = s->prev = nullptr;
    if (s->cellNo >= 1 && s->cellNo <= n) {
      InsertNodeSorted(2, s, &cells[s->cellNo - 1]);
    } else {
      straySubs.push_back(s);
    }
    s = next;
  }
  T->subHead = T->subTail = nullptr;
  T->childHead = T->childTail = nullptr;
  T->childCount = 0;
  for (int i = 0; i < n; ++i) {
    if (cells[i].childHead) RebuildNodeBuckets(&cells[i]);
    // Cells go in first and in region order, leftover sub-nodes after them.
    // RemoveMembersInsideFrame pairs the n-th sub-node with the n-th region, so nothing may come
    // in between.
    AppendRaw(&T->subHead, &T->subTail, &cells[i]);
  }
  for (ComponentNode* s : straySubs) AppendRaw(&T->subHead, &T->subTail, s);
  for (ComponentNode* c : stray) {
    c->next = c->prev = nullptr;
    AppendRaw(&T->childHead, &T->childTail, c);
    ++T->childCount;
  }
  if (T->buckets) RebuildNodeBuckets(T);
}

// Returns 1 for a piece that crosses a side of the frame and, apart from a strip of L24 at that
// side, is nowhere thicker than L24. Top and bottom are tested before left and right; a piece that
// crosses no side gives 0.
int IsFrameBorderPiece(ComponentNode* c, int left, int right, int top, int bottom) {
  const LayoutParams& p = Params();
  int offset = -1;
  if (c->top <= top && c->bottom >= top) {
    offset = p.L24;
  } else if (c->top <= bottom && c->bottom >= bottom) {
    offset = 0;
  }
  if (offset >= 0) {
    if (c->height <= p.L24) return 1;
    ComponentNode* e = c->childHead ? c->childHead : c;
    NormalizeRuns(e);
    // The strip that holds the frame line is left out of the test. For a piece 12 rows high and
    // L24 = 3, rows 3..11 are tested at the top side and rows 0..8 at the bottom side.
    const int last = e->height - 1 - (offset == 0 ? p.L24 : 0);
    for (int r = offset; r <= last; ++r)
      if (RowRunCount(e, r) > 0 && LastRunEnd(e, r) - FirstRunStart(e, r) > p.L24) return 0;
    return 1;
  }
  if (c->left <= left && c->right >= left) {
    offset = p.L24;
  } else if (c->left <= right && c->right >= right) {
    offset = 0;
  } else {
    return 0;
  }
  if (c->width <= p.L24) return 1;
  ComputeElementProfiles(c);
  // Without profiles the thickness cannot be measured, and the piece counts as content.
  if (!c->topProfile) return 0;
  const int last = c->width - 1 - (offset == 0 ? p.L24 : 0);
  for (int x = offset; x <= last; ++x)
    if (c->bottomProfile[x] - c->topProfile[x] > p.L24) return 0;
  return 1;
}

// Moves the contents of the frame to T in three steps: collect them from G and W, recheck the cell
// members if the option is set, then cluster what is loose. W may be null.
void RemoveMembersInsideFrame(ComponentNode* G, ComponentNode* W, ComponentNode* T, uint8_t** /*image*/) {
  auto inside = [&](const ComponentNode* c) {
    return c->left >= T->left && c->right <= T->right && c->top >= T->top && c->bottom <= T->bottom;
  };
  // The walk stops at the first child that starts below the table, which relies on the list being
  // ordered by top.
  for (ComponentNode* c = FirstChildNearRow(G, T); c && c->top <= T->bottom;) {
    ComponentNode* next = c->next;
    if (inside(c)) {
      if (IsFrameBorderPiece(c, T->left, T->right, T->top, T->bottom)) {
        // A piece of the frame is taken out of G and put in no other list.
        UnlinkChildNode(c, G);
      } else {
        c->cellNo = 0;
        MoveNodeBetweenLists(1, 1, c, G, T);
      }
    }
    c = next;
  }
  if (W) {
    for (ComponentNode* c = W->childHead; c;) {
      ComponentNode* next = c->next;
      // Nodes flagged kNodeOwnCopy stay in W.
      if (inside(c) && !(c->flags & kNodeOwnCopy)) {
        UnlinkChildNode(c, W);
        if (!IsFrameBorderPiece(c, T->left, T->right, T->top, T->bottom)) {
          c->next = c->prev = nullptr;
          InsertNodeSorted(1, c, T);
        }
      }
      c = next;
    }
  }
  if (HasOption(kOptExtraRegionTests)) {
    InnerRegion* r = T->memberHead;
    for (ComponentNode* cell = T->subHead; cell && r; cell = cell->next, r = r->next) {
      for (ComponentNode* c = cell->childHead; c;) {
        ComponentNode* next = c->next;
        if (c->cellNo != cell->seqNo) {
          const bool touches2 = c->left >= r->left2 - 1 && c->right <= r->right2 + 1 && c->top >= r->top2 - 1 &&
                                c->bottom <= r->bottom2 + 1;
          const bool touches = c->left >= r->left - 1 && c->right <= r->right + 1 && c->top >= r->top - 1 &&
                               c->bottom <= r->bottom + 1;
          // A child with a foreign number is kept and renumbered if it fits the cell's region with
          // one pixel to spare, and also the inner box where the region has sub-regions. Otherwise
          // it becomes loose and is clustered below.
          if ((!(r->subCount > 0) || touches2) && touches) {
            c->cellNo = cell->seqNo;
          } else {
            UnlinkNode(&cell->childHead, &cell->childTail, c);
            if (cell->childCount > 0) --cell->childCount;
            AppendRaw(&T->childHead, &T->childTail, c);
            ++T->childCount;
          }
        }
        c = next;
      }
      if (cell->buckets) RebuildNodeBuckets(cell);
    }
  }
  // Loose contents into clusters: boxes that touch, or with none of the
  // table's own ink (its rules) in the rectangle around both.
  std::vector<ComponentNode*> clusters;
  NormalizeRuns(T);
  const OwnInk rules(T, T, T->left, T->top, T->right, T->bottom);
  auto blankBetween = [&](const ComponentNode* a, const ComponentNode* b) {
    return !rules.AnyIn(std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                        std::max(a->bottom, b->bottom));
  };
  // Each round unlinks the head of the list, so the loop ends when T has no loose children left.
  while (ComponentNode* first = T->childHead) {
    UnlinkNode(&T->childHead, &T->childTail, first);
    if (T->childCount > 0) --T->childCount;
    ComponentNode* cl = AllocComponentNodes(1);
    CopyNodeBox(first, cl);
    AppendRaw(&cl->childHead, &cl->childTail, first);
    ++cl->childCount;
    for (ComponentNode* d = T->childHead; d;) {
      ComponentNode* next = d->next;
      const bool meet = d->left <= cl->right + 1 && d->right + 1 >= cl->left && d->top <= cl->bottom + 1 &&
                        d->bottom + 1 >= cl->top;
      // The cluster's box grows during the walk, so later children are compared with everything
      // gathered so far. Boxes one pixel apart count as touching; those further apart join only if
      // no rule runs through the rectangle around both.
      if (meet || blankBetween(cl, d)) {
        UnlinkNode(&T->childHead, &T->childTail, d);
        if (T->childCount > 0) --T->childCount;
        AppendRaw(&cl->childHead, &cl->childTail, d);
        ++cl->childCount;
        UniteNodeBoxes(d, cl);
      }
      d = next;
    }
    clusters.push_back(cl);
  }
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (!clusters[i]) continue;
    // Clusters grew one after another, so an earlier and a later one can overlap. The later one is
    // emptied into the earlier and its slot set to null, which the loops skip.
    for (size_t j = i + 1; j < clusters.size(); ++j) {
      ComponentNode* a = clusters[i];
      ComponentNode* b = clusters[j];
      if (!b || !RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom)) continue;
      while (ComponentNode* c = b->childHead) {
        UnlinkNode(&b->childHead, &b->childTail, c);
        AppendRaw(&a->childHead, &a->childTail, c);
        ++a->childCount;
      }
      UniteNodeBoxes(b, a);
      clusters[j] = nullptr;
    }
  }
  for (ComponentNode* cl : clusters) {
    if (!cl) continue;
    cl->type = kTypeCharacter;
    cl->cellNo = 0;
    SetWidthHeight(cl);
    RebuildNodeBuckets(cl);
    if (!cl->memberHead) {
      InnerRegion* m = LayoutAllocTopArray<InnerRegion>(1);
      m->left = cl->left;
      m->right = cl->right;
      m->top = cl->top;
      m->bottom = cl->bottom;
      m->width = cl->width;
      m->height = cl->height;
      m->right2 = -1;
      cl->memberHead = cl->memberTail = m;
    }
    // Clusters follow the cells in the list, so the pairing of cells and regions is kept.
    AppendRaw(&T->subHead, &T->subTail, cl);
  }
  if (T->buckets) RebuildNodeBuckets(T);
  // Comes last, once the members inside the frame have left W.
  if (W) CollapseGroupNode(W, G);
}

}  // namespace orientocr::layout
