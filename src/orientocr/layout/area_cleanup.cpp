// Clean-up of the area tree after segmentation: groups merged back into one
// area, line components flattened, one run table per region, frames without
// text removed.
#include "area_cleanup.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "area_merging.h"
#include "area_restructure.h"
#include "geometry.h"
#include "layout_params.h"
#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// Null counts as no frame, so the head of an empty list can be passed directly.
bool IsFrame(const AreaRecord* a) { return a && a->kind == kAreaCell; }

bool BoxInside(const AreaRecord* a, const AreaRecord* b) {
  // Edges count as inside, so two equal boxes lie within each other.
  return a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom;
}

bool BoxesMeet(const AreaRecord* a, const AreaRecord* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}

// Replaces `old` by `rep` in the parent's sub-area list.
void ReplaceSub(AreaRecord* parent, AreaRecord* old, AreaRecord* rep) {
  // The old links of rep are overwritten without unlinking it, so rep must not be needed in
  // another list any more.
  rep->prev = old->prev;
  rep->next = old->next;
  if (old->prev) {
    old->prev->next = rep;
  } else {
    parent->firstSub = rep;
  }
  if (old->next) {
    old->next->prev = rep;
  } else {
    parent->lastSub = rep;
  }
  old->prev = nullptr;
  old->next = nullptr;
}

void UnlinkFramesOf(AreaRecord* holder) {
  for (AreaRecord* f = holder->firstSub; f;) {
    // Read before the unlink, which may change the links of f.
    AreaRecord* nx = f->next;
    if (IsFrame(f)) UnlinkAreaFromList(&holder->firstSub, &holder->lastSub, f);
    f = nx;
  }
}

// Collects leaves with run tables (or without any list) of a node chain in
// order; nodes without runs give their sub list, then their child list.
void CollectLeaves(ComponentNode* first, std::vector<ComponentNode*>& out) {
  // Only reads the links. Callers gather the leaves in a vector first and relink afterwards, so
  // the walk never follows a chain that is being rebuilt.
  for (ComponentNode* n = first; n; n = n->next) {
    if (!n->runStarts && (n->subHead || n->childHead)) {
      CollectLeaves(n->subHead, out);
      CollectLeaves(n->childHead, out);
    } else {
      out.push_back(n);
    }
  }
}

// The area's chain becomes one node: a single node loses its lists, several
// are merged into one run table.
void SettleChain(AreaRecord* area, const std::vector<ComponentNode*>& nodes, int16_t mode) {
  // With no leaves found the area keeps the chain it has.
  if (nodes.empty()) return;
  SetComponentChain(area, nodes);
  if (nodes.size() == 1) {
    ComponentNode* n = nodes[0];
    // A single node without runs keeps its lists, because they are the only content it has.
    if (n->runStarts) {
      n->childHead = n->childTail = nullptr;
      n->subHead = n->subTail = nullptr;
    }
    return;
  }
  // In mode 1 the boxes count in image rows but the run tables in working rows, so the merge must
  // convert; otherwise both use the same rows.
  if (mode == 1) {
    MergeComponentRunsInImageRows(area);
  } else {
    MergeComponentRuns(area);
  }
}

// These values describe the node as it was before the merge and do not hold for the joined runs.
void ResetMeasures(ComponentNode* n) {
  n->topProfile = nullptr;
  n->bottomProfile = nullptr;
  n->maxColumnSpan = 0;
  n->maxRowSpan = 0;
  n->inkPercent = 0;
}

// Builds the merged tables over `rows` rows; rowOf(node, k) gives the table
// row of a node's run row k or -1.
template <class RowOf>
void MergeRunsInto(AreaRecord* area, int rows, RowOf rowOf) {
  // A first pass adds up the runs that fall on each table row, so the arrays can be sized before
  // the second pass fills them.
  std::vector<int> count(static_cast<size_t>(rows), 0);
  for (ComponentNode* c = area->firstComponent; c; c = c->next) {
    if (!c->runStarts) continue;
    CheckRunRows(c, c->height);
    for (int k = 0; k < c->height; ++k) {
      const int r = rowOf(c, k);
      if (r >= 0 && r < rows) count[static_cast<size_t>(r)] += c->runStarts[k][0];
    }
  }
  auto** starts = LayoutAllocTopArray<int16_t*>(static_cast<size_t>(rows), false);
  auto** ends = LayoutAllocTopArray<int16_t*>(static_cast<size_t>(rows), false);
  for (int r = 0; r < rows; ++r) {
    // Entry 0 holds the number of runs and the runs start at entry 1, so 5 runs take 6 entries. An
    // empty row still gets room for one run.
    const size_t n = static_cast<size_t>(std::max(count[static_cast<size_t>(r)] + 1, 2));
    starts[r] = LayoutAllocTopArray<int16_t>(n, true);
    ends[r] = LayoutAllocTopArray<int16_t>(n, true);
  }
  for (ComponentNode* c = area->firstComponent; c; c = c->next) {
    if (!c->runStarts) continue;
    for (int k = 0; k < c->height; ++k) {
      const int r = rowOf(c, k);
      if (r < 0 || r >= rows) continue;
      const int16_t* s = c->runStarts[k];
      const int16_t* e = c->runEnds[k];
      for (int j = 1; j <= s[0]; ++j) {
        // Entry 0 is raised first and then gives the free slot, so the first run goes to entry 1.
        // Starts and ends must be counted together.
        const int at = ++starts[r][0];
        ++ends[r][0];
        starts[r][at] = s[j];
        ends[r][at] = e[j];
      }
    }
  }
  // The first component becomes the merged node. Note the argument order: ends come before starts.
  ComponentNode* first = SortAndJoinRuns(area, ends, starts, static_cast<int16_t>(rows));
  first->runStarts = starts;
  first->runEnds = ends;
  SetRunRows(first, rows);
  // The node takes the area's box, so that box must already enclose the merged components. In
  // image rows its height can differ from the number of table rows, which is why SetRunRows gets
  // rows separately.
  first->left = area->left;
  first->right = area->right;
  first->top = area->top;
  first->bottom = area->bottom;
  first->width = area->width;
  first->height = area->height;
  ResetMeasures(first);
  first->childHead = first->childTail = nullptr;
  first->subHead = first->subTail = nullptr;
  first->flags = static_cast<uint16_t>((first->flags & ~(kNodeGroup | kNodeHasSubBlocks)) | kNodeRunsNormalised);
  first->next = nullptr;
  first->prev = nullptr;
  // The other components drop out of the area here; their runs live on only in the merged table.
  area->firstComponent = area->lastComponent = first;
  area->componentCount = 1;
}

}  // namespace

int16_t WorkRowOfImageTop(int y) {
  const int H = CurrentRun.image.height;
  const int16_t* map = CurrentRun.maps.rowFirst;
  // Looks for the working row whose first image row is at or above y, with the next one beginning
  // below y. With a map of 0, 2, 4 and y = 3 the answer is 1. Stopping at H - 2 keeps map[i + 1]
  // within H entries; without a match or a map that same last index is returned.
  for (int i = 0; map && i <= H - 2; ++i) {
    if (map[i] <= y && y < map[i + 1]) return static_cast<int16_t>(i);
  }
  return static_cast<int16_t>(std::max(H - 2, 0));
}

int16_t WorkRowOfImageBottom(int y) {
  const int H = CurrentRun.image.height;
  const int16_t* map = CurrentRun.maps.rowLast;
  // Looks for the first working row that ends at or below y. With a map of 1, 3, 5 and y = 4 the
  // answer is 2. Without a match or a map it is 1, so callers hold the resulting row count to at
  // least 1.
  for (int i = 0; map && i <= H - 2; ++i) {
    if (map[i] < y && y <= map[i + 1]) return static_cast<int16_t>(i + 1);
  }
  return 1;
}

// Sorts the runs of each row by start, moving the ends along, then joins them in place. Runs 5-9,
// 1-3 and 8-12 become 1-3 and 5-12, and the count drops from 3 to 2.
ComponentNode* SortAndJoinRuns(AreaRecord* area, int16_t** ends, int16_t** starts, int16_t rows) {
  for (int r = 0; r < rows; ++r) {
    int16_t* s = starts[r];
    int16_t* e = ends[r];
    const int n = s[0];
    for (int i = 1; i < n; ++i) {
      for (int j = 1; j <= n - i; ++j) {
        if (s[j] > s[j + 1]) {
          std::swap(s[j], s[j + 1]);
          std::swap(e[j], e[j + 1]);
        }
      }
    }
    int k = n > 0 ? 1 : 0;
    for (int j = 2; j <= n; ++j) {
      // Runs join only when they share a column, so 1-3 and 4-6 stay apart. The larger end is kept
      // because a run may lie wholly inside the one before it.
      if (e[k] >= s[j]) {
        e[k] = std::max(e[k], e[j]);
      } else {
        ++k;
        s[k] = s[j];
        e[k] = e[j];
      }
    }
    s[0] = static_cast<int16_t>(k);
    e[0] = static_cast<int16_t>(k);
  }
  return area->firstComponent;
}

void MergeComponentRuns(AreaRecord* area) {
  if (!area->firstComponent) return;
  for (ComponentNode* c = area->firstComponent; c; c = c->next)
    if (c->runStarts) NormalizeRuns(c);
  // Table row 0 is the top of the area: a component at row 12 in an area that starts at 10 puts
  // its first run row into table row 2.
  const int top = area->top;
  MergeRunsInto(area, area->bottom - area->top + 1,
                [top](const ComponentNode* c, int k) { return c->top + k - top; });
}

void MergeComponentRunsInImageRows(AreaRecord* area) {
  if (!area->firstComponent) return;
  const int areaRow = WorkRowOfImageTop(area->top);
  const int rows = std::max(WorkRowOfImageBottom(area->bottom) - areaRow + 1, 1);
  // While merging, each component counts in working rows from its own first
  // working row; the image heights come back afterwards.
  std::unordered_map<const ComponentNode*, int> offset;
  std::vector<std::pair<ComponentNode*, int16_t>> heights;
  for (ComponentNode* c = area->firstComponent; c; c = c->next) {
    if (!c->runStarts) continue;
    const int wt = WorkRowOfImageTop(c->top);
    heights.emplace_back(c, c->height);
    // NormalizeRuns and the merge walk c->height rows of the run table, so the height must count
    // working rows until the merge is done.
    c->height = static_cast<int16_t>(std::max(WorkRowOfImageBottom(c->bottom) - wt + 1, 1));
    NormalizeRuns(c);
    // Working row 7 in an area that starts at working row 5 gives 2.
    offset[c] = wt - areaRow;
  }
  ComponentNode* first = area->firstComponent;
  MergeRunsInto(area, rows, [&offset](const ComponentNode* c, int k) {
    auto it = offset.find(c);
    return it == offset.end() ? -1 : it->second + k;
  });
  // The first component is left out because it is now the merged node and already has the area's
  // height.
  for (auto& [c, h] : heights)
    if (c != first) c->height = h;
}

// An entry in a firstChild list counts as text, on the area itself or on one of its direct
// sub-areas. Deeper levels are searched only through frames, held by a sub-area or by one of its
// members; a list is taken for frames by its first entry.
int AreaHoldsTextLine(const AreaRecord* area) {
  if (area->firstChild) return 1;
  for (const AreaRecord* s = area->firstSub; s; s = s->next) {
    if (s->firstChild) return 1;
    if (IsFrame(s->firstSub)) {
      for (const AreaRecord* f = s->firstSub; f; f = f->next)
        if (AreaHoldsTextLine(f)) return 1;
    } else {
      for (const AreaRecord* t = s->firstSub; t; t = t->next) {
        if (!IsFrame(t->firstSub)) continue;
        for (const AreaRecord* f = t->firstSub; f; f = f->next)
          if (AreaHoldsTextLine(f)) return 1;
      }
    }
  }
  return 0;
}

namespace {
// Calls pass on the frames directly below the area's sub-areas or below the members of a group.
// The prune functions pass themselves in, which makes them recursive.
template <class F>
void RecurseIntoFrames(AreaRecord* area, F pass) {
  for (AreaRecord* s = area->firstSub; s; s = s->next) {
    if (IsFrame(s->firstSub)) {
      for (AreaRecord* f = s->firstSub; f; f = f->next) pass(f);
    } else if (s->flags & kAreaGroup) {
      for (AreaRecord* m = s->firstSub; m; m = m->next) {
        if (!IsFrame(m->firstSub)) continue;
        for (AreaRecord* f = m->firstSub; f; f = f->next) pass(f);
      }
    }
  }
}

void DropEmptyFrames(AreaRecord* holder) {
  for (AreaRecord* f = holder->firstSub; f;) {
    AreaRecord* nx = f->next;
    // Frames are judged one by one here, while PruneEmptyFrameAreas keeps or removes the frames of
    // a text region together.
    if (IsFrame(f) && !AreaHoldsTextLine(f)) UnlinkAreaFromList(&holder->firstSub, &holder->lastSub, f);
    f = nx;
  }
}
}  // namespace

void PruneEmptyNestedFrames(AreaRecord* area) {
  for (AreaRecord* r = area->firstSub; r; r = r->next) {
    if (r->kind != kAreaRegion) continue;
    if (r->flags & kAreaGroup) {
      for (AreaRecord* m = r->firstSub; m; m = m->next)
        if (IsFrame(m->firstSub)) DropEmptyFrames(m);
    } else {
      DropEmptyFrames(r);
    }
  }
  // Runs after the removal, so frames already dropped are not visited.
  RecurseIntoFrames(area, [](AreaRecord* f) { PruneEmptyNestedFrames(f); });
}

void PruneEmptyFrameAreas(AreaRecord* area) {
  for (AreaRecord* r = area->firstSub; r; r = r->next) {
    if (r->kind != kAreaTextRegion) continue;
    std::vector<AreaRecord*> holders;
    if (r->flags & kAreaGroup) {
      for (AreaRecord* m = r->firstSub; m; m = m->next)
        if (IsFrame(m->firstSub)) holders.push_back(m);
    } else if (IsFrame(r->firstSub)) {
      holders.push_back(r);
    }
    if (holders.empty()) continue;
    bool any = false;
    // One frame with a text line saves the rest: of three frames with one filled, all three stay,
    // even when they are spread over several members of a group.
    for (AreaRecord* h : holders)
      for (AreaRecord* f = h->firstSub; f && !any; f = f->next)
        if (IsFrame(f) && AreaHoldsTextLine(f)) any = true;
    if (!any)
      for (AreaRecord* h : holders) UnlinkFramesOf(h);
  }
  RecurseIntoFrames(area, [](AreaRecord* f) { PruneEmptyFrameAreas(f); });
}

int DissolveTextGroup(AreaRecord* parent, AreaRecord* g) {
  AreaRecord* m = g->firstSub;
  if (!m) return 0;
  // Counts what the parent holds around the first member: i lines inside its box, j lines that
  // only cross it and k sibling areas inside it. If there are none the group is left as it is.
  int i = 0, j = 0, k = 0;
  for (const AreaRecord* c = parent->firstChild; c; c = c->next) {
    if (!BoxesMeet(c, m)) continue;
    if (BoxInside(c, m)) {
      ++i;
    } else {
      ++j;
    }
  }
  for (const AreaRecord* s = parent->firstSub; s; s = s->next)
    if (s != g && BoxesMeet(s, m) && BoxInside(s, m)) ++k;
  if (i == 0 && j == 0 && k == 0) return 0;
  for (AreaRecord* c = g->firstChild; c;) {
    AreaRecord* nx = c->next;
    AppendAreaToList(&parent->firstChild, &parent->lastChild, c);
    c = nx;
  }
  g->firstChild = g->lastChild = nullptr;
  // Only a lone member can take the place of the group. With more members the result is 0 although
  // the group's lines have already moved to the parent, and the caller goes on with the group.
  if (m == g->lastSub) {
    ReplaceSub(parent, g, m);
    return 1;
  }
  return 0;
}

int FrameTextGroup(AreaRecord* g, AreaRecord* parent, int16_t mode) {
  AreaRecord* m = g->firstSub;
  if (!m) return 0;
  // The first member must enclose the others to serve as their container; if one sticks out, its
  // aligned-text flag goes and the caller merges the members instead.
  for (AreaRecord* o = m->next; o; o = o->next) {
    if (!BoxInside(o, m)) {
      m->flags = static_cast<uint8_t>(m->flags & ~kAreaAlignedText);
      return 0;
    }
  }
  int inside = 0, out = 0;
  for (AreaRecord* c = g->firstChild; c; c = c->next) {
    if (c->flags & kAreaRuledLine) continue;
    if (BoxInside(c, m)) {
      ++inside;
    } else if (BoxesMeet(c, m)) {
      ++out;
    }
  }
  // Lines both inside and across the border rule out framing. Ruled lines are not counted, and
  // lines that only cross do not prevent it.
  if (inside && out) {
    m->flags = static_cast<uint8_t>(m->flags & ~kAreaAlignedText);
    return 0;
  }
  if (m->firstSub && !IsFrame(m->firstSub)) return 0;
  const bool fresh = m->firstSub == nullptr;
  AreaRecord* f = fresh ? AppendSubArea(m) : m->firstSub;
  if (fresh) f->height = 0;
  bool got = false;
  // Each pass unlinks the member after m, so the loop ends when m is the only one left in the
  // group.
  while (m->next) {
    AreaRecord* o = m->next;
    UnlinkAreaFromList(&g->firstSub, &g->lastSub, o);
    AppendAreaToList(&f->firstSub, &f->lastSub, o);
    UniteAreaBoxes(o, f);
    got = true;
  }
  for (AreaRecord* c = g->firstChild; c;) {
    AreaRecord* nx = c->next;
    if (!(c->flags & kAreaRuledLine) && BoxInside(c, m)) {
      UnlinkAreaFromList(&g->firstChild, &g->lastChild, c);
      AppendAreaToList(&f->firstChild, &f->lastChild, c);
      UniteAreaBoxes(c, f);
      got = true;
    }
    c = nx;
  }
  // A new frame that received nothing is taken out again, so no empty cell is left behind.
  if (fresh && !got) {
    UnlinkAreaFromList(&m->firstSub, &m->lastSub, f);
  } else {
    f->width = m->width;
    f->height = m->height;
    ComponentNode* node = f->firstComponent;
    if (fresh || !node) {
      f->kind = kAreaCell;
      node = AllocComponentNodes(1);
      f->firstComponent = f->lastComponent = node;
      f->componentCount = 1;
    }
    node->left = f->left;
    node->right = f->right;
    node->top = f->top;
    node->bottom = f->bottom;
    node->width = f->width;
    node->height = f->height;
    InnerRegion* region = node->memberHead;
    if (!region) {
      region = LayoutAllocTopArray<InnerRegion>(1, true);
      region->regionNo = 1;
      node->memberHead = node->memberTail = region;
    }
    region->left = node->left;
    region->right = node->right;
    region->top = node->top;
    region->bottom = node->bottom;
    region->width = node->width;
    region->height = node->height;
    // The box stays in image rows, but the run table needs one entry per working row.
    if (mode == 1)
      region->height = static_cast<int16_t>(
          std::max(WorkRowOfImageBottom(node->bottom) - WorkRowOfImageTop(node->top) + 1, 1));
    const int rows = std::max<int>(region->height, 1);
    region->runStarts = LayoutAllocShortRows(static_cast<size_t>(rows), 2);
    region->runEnds = LayoutAllocShortRows(static_cast<size_t>(rows), 2);
    for (int r = 0; r < rows; ++r) {
      // Each row gets a single run over the full width, so the region is a solid rectangle: left
      // 10 and right 50 are stored as 1, 10 in the starts and 1, 50 in the ends.
      region->runStarts[r][0] = 1;
      region->runStarts[r][1] = region->left;
      region->runEnds[r][0] = 1;
      region->runEnds[r][1] = region->right;
    }
    region->flags = static_cast<uint8_t>(region->flags | kRegionRunsNormalised);
  }
  // Lines left over, ruled or crossing the border, still need the group as their holder. Without
  // any, the member takes the group's place.
  if (g->firstChild) {
    m->flags = static_cast<uint8_t>(m->flags & ~kAreaAlignedText);
    g->flags = static_cast<uint8_t>(g->flags & ~kAreaAlignedText);
  } else {
    ReplaceSub(parent, g, m);
  }
  return 1;
}

namespace {

// The components a member hands to the first member of its group.
void MemberContribution(AreaRecord* member, std::vector<ComponentNode*>& out) {
  std::vector<ComponentNode*> own;
  // The chain is copied first because the next loop cuts its links.
  for (ComponentNode* c = member->firstComponent; c; c = c->next) own.push_back(c);
  for (ComponentNode* c : own) {
    // CollectLeaves follows next, so without the cut three components would be gathered three, two
    // and one at a time, with repeats.
    c->next = nullptr;
    CollectLeaves(c, out);
  }
}

void FlattenMemberLines(AreaRecord* m, int16_t mode) {
  if (!m->firstSegment) return;
  CollectSegmentComponents(m, m);
  if (mode == 0) {
    m->firstSegment = m->lastSegment = nullptr;
    m->segmentCount = 0;
    WrapComponentsInNode(m);
  } else {
    std::vector<ComponentNode*> nodes;
    for (ComponentNode* c = m->firstComponent; c;) {
      ComponentNode* nx = c->next;
      // A node without runs only wraps its children, so the children take its place in the chain.
      if (!c->runStarts && c->childHead) {
        for (ComponentNode* k = c->childHead; k; k = k->next) nodes.push_back(k);
      } else {
        nodes.push_back(c);
      }
      c = nx;
    }
    SetComponentChain(m, nodes);
    for (ComponentNode* c : nodes) {
      const int16_t top = c->top, h = c->height;
      // The run mapping needs the top and height in working rows; both go back to image rows right
      // after it.
      c->top = WorkRowOfImageTop(top);
      c->height = static_cast<int16_t>(std::max(WorkRowOfImageBottom(c->bottom) - c->top + 1, 1));
      if (c->runStarts) MapNodeRunsToImage(c);
      c->top = top;
      c->height = h;
    }
  }
  DropAreaEnvelope(m);
}

}  // namespace

// Turns each group of areas into one area where it can, then goes down into what remains. Mode 0
// uses one row scale for boxes and run tables; mode 1 is for a tree whose boxes are already mapped
// to the image, and is what AnalyzeLayout passes.
void FlattenLineComponents(AreaRecord* area, int16_t mode) {
  for (AreaRecord* g = area->firstSub; g;) {
    // Read first, because ReplaceSub clears the links of g when a member takes its place.
    AreaRecord* nextSub = g->next;
    if (!(g->flags & kAreaGroup) || !g->firstSub) {
      g = nextSub;
      continue;
    }
    AreaRecord* m = g->firstSub;
    const bool alignedText = m->kind == kAreaTextRegion && (m->flags & kAreaAlignedText);
    if (mode == 0 && alignedText && DissolveTextGroup(area, g) == 1) {
      g = nextSub;
      continue;
    }
    for (AreaRecord* x = g->firstSub; x; x = x->next) FlattenMemberLines(x, mode);
    if (m->kind == kAreaTextRegion && (m->flags & kAreaAlignedText)) {
      if (FrameTextGroup(g, area, mode) == 1) {
        g = nextSub;
        continue;
      }
      g->flags = static_cast<uint8_t>(g->flags & ~kAreaAlignedText);
    }
    std::vector<ComponentNode*> chain;
    MemberContribution(m, chain);
    for (AreaRecord* o = m->next; o; o = o->next) {
      MemberContribution(o, chain);
      // The frames of the other members move to the first one, since only that member survives the
      // merge.
      if (IsFrame(o->firstSub)) {
        for (AreaRecord* f = o->firstSub; f;) {
          AreaRecord* nx = f->next;
          AppendAreaToList(&m->firstSub, &m->lastSub, f);
          f = nx;
        }
        o->firstSub = o->lastSub = nullptr;
      }
      // The boxes must be united before SettleChain, which sizes the merged run table and its node
      // from the box of m.
      UniteAreaBoxes(o, m);
    }
    SettleChain(m, chain, mode);
    m->next = nullptr;
    m->prev = nullptr;
    g->firstSub = g->lastSub = m;
    m->kind = g->kind;
    if (!g->firstChild) {
      // In this mode the reading order has already been assigned to the group, so its numbers pass
      // to the member that replaces it.
      if (mode == 1) {
        m->order = g->order;
        m->sequence = g->sequence;
      }
      // A group that still has lines is kept as their holder, with m as its only member.
      ReplaceSub(area, g, m);
    } else if (g->firstChild != g->lastChild) {
      for (AreaRecord* c = g->firstChild; c; c = c->next)
        c->flags = static_cast<uint8_t>(c->flags & ~kAreaRuledLine);
    }
    g = nextSub;
  }
  for (AreaRecord* s = area->firstSub; s; s = s->next) {
    // In a group that remains, only the frames under its first member are entered; other areas are
    // searched as a whole.
    if ((s->flags & kAreaGroup) && (s->kind == kAreaTextRegion || s->kind == kAreaRegion)) {
      if (s->firstSub)
        for (AreaRecord* f = s->firstSub->firstSub; f; f = f->next)
          if (IsFrame(f)) FlattenLineComponents(f, mode);
    } else {
      FlattenLineComponents(s, mode);
    }
    ComponentNode* n = s->firstComponent;
    // Sub-blocks left on the first component are gathered, followed by its children, and settled
    // into one node.
    if (n && n->subHead) {
      std::vector<ComponentNode*> nodes;
      CollectLeaves(n->subHead, nodes);
      CollectLeaves(n->childHead, nodes);
      SettleChain(s, nodes, mode);
    }
  }
}

}  // namespace orientocr::layout
