// Region segmentation drivers: the page's regions become areas, plain text
// goes through the text-area pipeline, tables through the table driver,
// frames, tables and cell groups recursively.
#include "region_segmentation.h"

#include <algorithm>
#include <vector>

#include "area_cleanup.h"
#include "area_direction.h"
#include "area_merging.h"
#include "area_restructure.h"
#include "block_separation.h"
#include "blocks_regions.h"
#include "geometry.h"
#include "initial_areas.h"
#include "large_components.h"
#include "line_building.h"
#include "non_text_strips.h"
#include "overlap_groups.h"
#include "overlap_resolution.h"
#include "block_regrouping.h"
#include "rule_blocks.h"
#include "skew_estimation.h"
#include "table_structure.h"
#include "text_block_merging.h"
#include "text_in_figures.h"
#include "text_regions.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// Weighted mean skew of the text areas segmented so far (hundredths of a
// degree; 30000 = none) and the line count behind it.
int32_t RunningSkew = 30000;
// Both values live across calls, so the areas of one recursion share one mean. SegmentRegions
// resets them only when top is 1; the weight of 0 cancels the 30000 in the first averaging.
int16_t SkewWeight = 0;

constexpr int32_t kNoSkew = 30000;

bool IsTextRegionKind(const AreaRecord* a) { return a->kind == kAreaTextRegion || a->kind == kAreaRegion; }

// Looks at the first sub-node only; a null node or an empty sub list gives false.
bool HasCellSubList(const ComponentNode* n) { return n && n->subHead && n->subHead->type == kTypeCell; }

// Fills a member from its first component's tree, and does nothing unless that tree's sub list
// begins with a cell. A grid mark forces horizontal writing for the whole nested call; the old
// mode is put back so that later members are not affected.
void SegmentMemberWithCells(AreaRecord* member, int16_t* skewFlag) {
  ComponentNode* n = member->firstComponent;
  if (!HasCellSubList(n)) return;
  const int16_t saved = WritingDirectionMode;
  if (n->flags & kNodeGridMark) WritingDirectionMode = kWritingHorizontal;
  SegmentRegions(member, n, skewFlag, 0);
  WritingDirectionMode = saved;
}

// Builds the lines of one table cell. Only a vertical vote with the option set takes the vertical
// branch; without the option, or with an undetermined vote, the cell is forced horizontal. The
// global mode is set to match before the segments are built and restored on the way out.
void BuildCellLines(AreaRecord* a) {
  int16_t tol = 0;
  const int16_t saved = WritingDirectionMode;
  if (HasOption(kOptCellLineSegments)) VoteAreaDirection(a, &tol);
  if (HasOption(kOptCellLineSegments) && a->direction == kDirectionVertical) {
    WritingDirectionMode = kWritingVertical;
    if (a->firstComponent) {
      AreaSizeTolerance(a, &tol);
      BuildLineSegmentsV(a, tol);
    }
    if (a->firstSegment) MergeAreaSegmentsV(a);
  } else {
    a->direction = kDirectionHorizontal;
    WritingDirectionMode = kWritingHorizontal;
    if (a->firstComponent) {
      AreaSizeTolerance(a, &tol);
      BuildLineSegmentsH(a, tol);
    }
    if (a->firstSegment) MergeAreaSegmentsH(a);
  }
  WritingDirectionMode = saved;
}

InnerRegion* RegionFromBox(const AreaRecord* a) {
  auto* r = LayoutAllocTopArray<InnerRegion>(1, true);
  r->left = a->left;
  r->right = a->right;
  r->top = a->top;
  r->bottom = a->bottom;
  r->width = a->width;
  r->height = a->height;
  // Marks a box that stands in for missing cell runs; SegmentTableArea carries the mark over when
  // it unites two regions.
  r->right2 = -1;
  return r;
}

}  // namespace

// Clears the sub-areas of the one member that has sub-areas but no lines, provided the box around
// them meets the member's own box. With no such member, or several, nothing changes. Only the list
// pointers are reset.
void DropLoneFrameContents(AreaRecord* region) {
  if (!region->firstSub || region->firstSub->kind != kAreaCell) return;
  AreaRecord* lone = nullptr;
  int count = 0;
  for (AreaRecord* s = region->firstSub; s; s = s->next) {
    if (s->firstSub && !s->firstChild) {
      lone = s;
      ++count;
    }
  }
  if (count != 1) return;
  // The bounds start inside out so that the first sub-area sets them: a region from 10 to 110
  // starts with l 110 and r 10, and a sub-area from 20 to 60 makes them 20 and 60.
  int l = region->right, r = region->left, t = region->bottom, b = region->top;
  for (AreaRecord* s = lone->firstSub; s; s = s->next) {
    // One sub-area of another kind keeps the whole list; nothing has been changed yet.
    if (s->kind != kAreaRegion && !(s->kind & 2)) return;
    l = std::min<int>(l, s->left);
    r = std::max<int>(r, s->right);
    t = std::min<int>(t, s->top);
    b = std::max<int>(b, s->bottom);
  }
  if (RectsIntersect(l, r, t, b, lone->left, lone->right, lone->top, lone->bottom)) {
    lone->firstSub = nullptr;
    lone->lastSub = nullptr;
  }
}

// Each sub-node becomes a child area with its own lines, while that node's own sub-nodes become
// sub-areas of the table, not of the cell. Overlapping duplicates are joined before the structure
// analysis, which therefore sees the reduced, sorted list.
void SegmentTableArea(AreaRecord* table, ComponentNode* node) {
  for (ComponentNode* m = node->subHead; m; m = m->next) {
    AreaRecord* a = AppendChildArea(table);
    a->kind = kAreaTextLine;
    if (m->childHead) {
      for (ComponentNode* c = m->childHead; c;) {
        // The move relinks c, so its successor is read first.
        ComponentNode* nx = c->next;
        MoveChildToArea(c, m, a);
        c = nx;
      }
      // This size serves line building; the node's own box replaces it below, so a cell keeps its
      // full extent even if its text fills one corner.
      a->width = static_cast<int16_t>(a->right - a->left + 1);
      a->height = static_cast<int16_t>(a->bottom - a->top + 1);
      BuildCellLines(a);
      a->flags = m->cellCount == 0 ? kAreaReachesOutside : 0;
    } else {
      a->flags = 0;
    }
    a->left = m->left;
    a->right = m->right;
    a->top = m->top;
    a->bottom = m->bottom;
    a->width = m->width;
    a->height = m->height;
    a->cellRuns = m->memberHead;
    for (ComponentNode* s = m->subHead; s;) {
      ComponentNode* nx = s->next;
      UnlinkSubNode(s, m);
      s->next = s->prev = nullptr;
      AreaRecord* sub = AppendSubArea(table);
      sub->firstComponent = sub->lastComponent = s;
      sub->componentCount = 1;
      sub->kind = s->type;
      SetAreaBoxFromNode(s, sub);
      s = nx;
    }
    if (!a->cellRuns) a->cellRuns = RegionFromBox(a);
  }
  // Order by top lets the inner loop stop early: with a ending at 200, the first b starting at 201
  // or lower on the page ends the scan.
  SortAreaListByTop(&table->firstChild, &table->lastChild);
  for (AreaRecord* a = table->firstChild; a; a = a->next) {
    for (AreaRecord* b = a->next; b && b->top <= a->bottom;) {
      AreaRecord* nb = b->next;
      int16_t other;
      // Both axes must give 10000 before two cells are joined; anything less on either leaves them
      // apart.
      if (OverlapRatioMax(a->top, a->bottom, b->top, b->bottom, &other) == 10000 &&
          OverlapRatioMax(a->left, a->right, b->left, b->right, &other) == 10000) {
        // Read before the merge, which may change the fields of a and take b off the list.
        InnerRegion* ra = a->cellRuns;
        InnerRegion* rb = b->cellRuns;
        if (!a->firstSegment && !b->firstSegment) {
          UnlinkAreaFromList(&table->firstChild, &table->lastChild, b);
          UniteAreaBoxes(b, a);
        } else {
          MergeAreas(a, b, table);
        }
        if (ra && rb) {
          InnerRegion* u = LayoutAllocTopArray<InnerRegion>(1, true);
          u->left = std::min(ra->left, rb->left);
          u->right = std::max(ra->right, rb->right);
          u->top = std::min(ra->top, rb->top);
          u->bottom = std::max(ra->bottom, rb->bottom);
          u->width = static_cast<int16_t>(u->right - u->left + 1);
          u->height = static_cast<int16_t>(u->bottom - u->top + 1);
          if (ra->right2 == -1 || rb->right2 == -1) u->right2 = -1;
          a->cellRuns = u;
        }
      }
      b = nb;
    }
  }
  AnalyzeTableStructure(table);
  SortRuledLines(table);
  node->subHead = nullptr;
  node->subTail = nullptr;
}

// Turns one node's components into blocks under area: spacing limits, initial areas, then merge,
// split and absorb passes that edit the child and sub lists in place. Order matters, since each
// pass works on the lists the previous one left. CellLayoutMode may change for the duration and is
// restored on both exits.
void SegmentTextArea(AreaRecord* area, ComponentNode* node) {
  const LayoutParams& p = Params();
  const int t = p.StdCharSize;
  const int W = CurrentRun.image.width, H = CurrentRun.image.height;
  // 1-2.
  const int16_t savedMode = CellLayoutMode;
  // On a 2000 by 3200 image the cell must be under 1000 wide and under 800 high.
  if (area->kind == kAreaCell && area->height < H / 4 && area->width < W / 2) CellLayoutMode = 1;
  // These globals may still hold the previous area's values, so they are cleared before anything
  // reads them.
  CentreAlignedFlag = 0;
  CentreGapLimit = 0;
  ClearIsolatedAreas();
  // 3.
  for (ComponentNode* s = node->subHead; s; s = s->next) {
    if (s->type == kTypeCell) continue;
    if (s->runStarts) {
      NormalizeRuns(s);
    } else if (s->subHead && s->subHead->runStarts) {
      NormalizeRuns(s->subHead);
    }
  }
  // 4.
  if (area->kind == kAreaCellGroup) {
    // A cell group skips the line pipeline: its sub-nodes just become sub-areas, which
    // SegmentRegions walks afterwards.
    MakeSubAreasFromNodes(node, area);
    CellLayoutMode = savedMode;
    return;
  }
  // 5-7.
  std::vector<ComponentNode*> list;
  for (ComponentNode* c = node->childHead; c; c = c->next) list.push_back(c);
  // The same nodes in a second order; the stable sort keeps list order among equal left edges.
  std::vector<ComponentNode*> byLeft(list);
  std::stable_sort(byLeft.begin(), byLeft.end(), [](const ComponentNode* a, const ComponentNode* b) { return a->left < b->left; });
  // Stores each node's position in both arrays in the node itself, so it can be located in either
  // order. It must run again whenever the arrays change.
  auto renumber = [&]() {
    for (size_t i = 0; i < list.size(); ++i) list[i]->listIndex = static_cast<int16_t>(i);
    for (size_t i = 0; i < byLeft.size(); ++i) byLeft[i]->passMark = static_cast<int16_t>(i);
  };
  renumber();
  if (!list.empty())
    ClassifyLargeComponents(node, area, list.data(), byLeft.data(), static_cast<int>(list.size()));
  int16_t n1 = static_cast<int16_t>(list.size()), n2 = n1;
  if (n1 > 0) {
    // Classification may take nodes out, so both arrays close their gaps and shrink. Positions
    // shift, hence the second renumbering.
    CompactNodeArray(list.data(), &n1);
    CompactNodeArray(byLeft.data(), &n2);
  }
  list.resize(static_cast<size_t>(n1));
  byLeft.resize(static_cast<size_t>(n2));
  renumber();
  const int count = static_cast<int>(list.size());
  // 8-10.
  int16_t v = 0, c = 0;
  if (count > 0) EstimatePitchFromGaps(list.data(), byLeft.data(), count, &v, &c);
  if (count > 0 && TestCentreAlignment(list.data(), count, node)) {
    CentreAlignedFlag = 1;
    // With t 20 and an area 400 wide this is min(160, 100) = 100.
    CentreGapLimit = static_cast<int16_t>(std::min(8 * t, area->width / 4));
  }
  // Brings c into range before v, because the lower case of c reads v unclamped. With t 21, a c of
  // 5 becomes 11 when v exceeds 42, otherwise 10. The centre-aligned limit bypasses this range.
  if (CentreAlignedFlag) {
    c = CentreGapLimit;
  } else if (c > 3 * t) {
    c = static_cast<int16_t>(3 * t);
  } else if (c < t / 2) {
    c = static_cast<int16_t>(v > 2 * t ? (t + 1) / 2 : t / 2);
  }
  if (v > 3 * t) {
    v = static_cast<int16_t>(3 * t);
  } else if (v < t / 2) {
    v = static_cast<int16_t>(t / 2);
  }
  // A wide c hands L24 over to v, which leaves their sum unchanged.
  if (!CentreAlignedFlag && c > 2 * t) {
    v = static_cast<int16_t>(v + p.L24);
    c = static_cast<int16_t>(c - p.L24);
  }
  // 11-12.
  int16_t childCountBefore = node->childCount;
  // Each pass gathers nodes into a new area, numbered one after the last, until the child list is
  // empty.
  while (node->childHead) {
    const ComponentNode* head = node->childHead;
    childCountBefore = node->childCount;
    AreaRecord* a = AllocAreas(1);
    a->sequence = static_cast<int16_t>(area->lastChild ? area->lastChild->sequence + 1 : 1);
    AppendAreaToList(&area->firstChild, &area->lastChild, a);
    BuildInitialAreas(node, a, list.data(), count, v, c);
    a->kind = kAreaTextLine;
    if (node->childHead == head) break;  // nothing was taken: never loop forever
  }
  // A cell's node gets back the count from before the last pass for the steps that still receive
  // the node; SegmentRegions zeroes it at the end.
  if (area->kind == kAreaCell) node->childCount = childCountBefore;
  // 13-15.
  if (area->firstChild) CutBlocksAtBordersAndRules(area, node);
  MakeSubAreasFromNodes(node, area);
  SeparateNonTextBlocks(area, 50, 0);
  // 16.
  for (AreaRecord* a = area->firstChild; a;) {
    // InitAreaLines may leave several areas in place of a. The neighbours noted here bracket
    // whatever it leaves, and the outer loop resumes at stop, so new pieces are not initialised
    // again.
    AreaRecord* before = a->prev;
    AreaRecord* stop = a->next;
    InitAreaLines(a, area);
    AreaRecord* first = before ? before->next : area->firstChild;
    int pieces = 0;
    for (AreaRecord* x = first; x && x != stop; x = x->next) ++pieces;
    // Only an area that came apart is tested against rules: horizontal pieces are cut by vertical
    // rules, vertical pieces by horizontal ones.
    if (pieces >= 2 && first && first->direction != kDirectionUndetermined) {
      for (AreaRecord* x = first; x && x != stop;) {
        AreaRecord* nx = x->next;
        int split = 0;
        if (x->direction == kDirectionHorizontal) {
          split = SplitCrossingLine(kAreaVerticalRule, x, area);
        } else if (x->direction == kDirectionVertical) {
          split = SplitCrossingLine(kAreaHorizontalRule, x, area);
        }
        if (split && nx) nx = x->next ? x->next->next : nullptr;
        x = nx;
      }
    }
    a = stop;
  }
  // 17-18.
  MarkRuleLikeStrips(area);
  int16_t lines = 0;
  int32_t s = kNoSkew;
  if (area->firstChild) s = EstimateSkew(area, &lines);
  // Kept so that the last step can take this area's first estimate back out of the mean.
  const int32_t savedSkew = RunningSkew;
  const int16_t savedWeight = SkewWeight;
  // The mean is weighted by lines: 100 from 20 lines and a new 40 from 30 lines give (1200 + 2000)
  // / 50 = 64. Under 20 lines the mean stays as it was.
  if (s != kNoSkew && lines >= 20) {
    RunningSkew = (s * lines + RunningSkew * SkewWeight) / (SkewWeight + lines);
    SkewWeight = static_cast<int16_t>(SkewWeight + lines);
  }
  // 19-22.
  MergeTextBlocks(area, 0);
  GroupBlocksAroundRegions(area);
  GroupOverlappingBlocks(area);
  ResolveOverlappingAreas(area);
  AbsorbRulesIntoBlocks(area);
  MergeAlignedBlocks(area, p.L4, p.L4);
  // The child list can be empty by now, for example when ResolveOverlappingAreas moved the one
  // single-line block into a figure.
  if (area->firstChild) RegroupBlockLines(area, node, 0);
  MergeRegionsIntoBlocks(area, 0);
  DissolveFigureTextNearLines(area);
  FiguresToTextRegions(area);
  MergeAdjacentLines(area, p.L2, p.L2);
  MakeLinesOfFigureText(area);
  // 23-28.
  SortAreaListByTop(&area->firstChild, &area->lastChild);
  SeparateNonTextBlocks(area, 15, 1);
  SeparateVerticalStrips(area);
  SetAsideSmallBlocks(area, 0);
  SplitInterleavedBlocks(area);
  SplitBlocksAtRules(area);
  ResolveOverlappingBlockGroups(area);
  AbsorbSmallRegions(area);
  MergeThinCrossLines(area);
  MergeSideBySideBlocks(area);
  AbsorbRulesIntoBlocks(area);
  AbsorbUndeterminedRegions(area);
  // A merged block can come within reach of another, so the pass repeats until it reports no
  // merge. With t 20 the limits are 40.
  while (MergeAdjacentLines(area, static_cast<int16_t>(2 * t), static_cast<int16_t>(2 * t)) != 0) {
  }
  SeparateNonTextBlocks(area, 30, 1);
  MergeOverlappingRegions(area);
  SplitBlocksAroundSmallRegions(area);
  SettleGroupChildren(area);
  AttachBlocksToRegions(area);
  SplitLinesAtRegions(area);
  // 29-30.
  for (AreaRecord* a = area->firstChild; a; a = a->next) {
    // Segments are joined along the block's direction once the blocks have settled; without a
    // direction they are only counted.
    if (a->direction == kDirectionVertical) {
      JoinLineSegmentsV(a);
    } else if (a->direction == kDirectionHorizontal) {
      JoinLineSegmentsH(a);
    } else {
      CountLineSegments(a);
    }
  }
  AttachDotsToLines(area);
  MergeIsolatedAreas(area);
  // 31.
  if ((s <= -150 || s >= 150) && lines >= 20 && area->firstChild) {
    int16_t lines2 = 0;
    const int32_t s2 = EstimateSkew(area, &lines2);
    // A steep first estimate gives way to a flat second one. It replaces the first instead of
    // adding to it: with a saved 40 from 30 lines, a first 200 from 20 lines made the mean 104,
    // and a second 10 from 20 lines makes it (1200 + 200) / 50 = 28. The test on lines2 also rules
    // out a zero divisor.
    if (s2 > -150 && s2 < 150 && lines2 != 0) {
      RunningSkew = (savedSkew * savedWeight + s2 * lines2) / (savedWeight + lines2);
      SkewWeight = static_cast<int16_t>(savedWeight + lines2);
    }
  }
  // 32.
  CellLayoutMode = savedMode;
}

// Segments one node, then descends into the sub-areas this produced. The node becomes the area's
// single component and gives it its box, whatever the area held before.
void SegmentRegions(AreaRecord* area, ComponentNode* node, int16_t* skewFlag, int16_t top) {
  if (top == 1) {
    RunningSkew = kNoSkew;
    SkewWeight = 0;
  }
  area->firstComponent = area->lastComponent = node;
  area->componentCount = 1;
  SetAreaBoxFromNode(node, area);
  if (node->childHead || node->subHead) {
    if (node->type & kTypeTable) {
      SegmentTableArea(area, node);
    } else {
      SegmentTextArea(area, node);
    }
    // The contents now belong to areas. Emptying the node keeps a second visit from segmenting
    // them again.
    node->childHead = node->childTail = nullptr;
    node->subHead = node->subTail = nullptr;
    node->childCount = 0;
  }
  for (AreaRecord* s = area->firstSub; s; s = s->next) {
    // Cells directly under a table are not descended into.
    if (s->kind == kAreaCell && area->kind == kAreaTable) continue;
    if (IsTextRegionKind(s) && (s->flags & kAreaGroup)) {
      for (AreaRecord* m = s->firstSub; m; m = m->next) SegmentMemberWithCells(m, skewFlag);
    } else if (IsTextRegionKind(s)) {
      SegmentMemberWithCells(s, skewFlag);
      // Must come after the nested call, which fills the sub-areas it inspects.
      DropLoneFrameContents(s);
    } else if ((s->kind & kAreaRecurseMask) && s->firstComponent) {
      SegmentRegions(s, s->firstComponent, skewFlag, 0);
    }
  }
  *skewFlag = (RunningSkew != kNoSkew && (RunningSkew > 150 || RunningSkew < -150)) ? 1 : 0;
  // Written after the descent, so the value includes the sub-areas' lines. The low 16 bits keep
  // the sign: -200 becomes 65336 and is cast back to -200. A table's field is left alone.
  if (area->kind != kAreaTable) area->skewOrBorders = static_cast<int16_t>(RunningSkew & 0xffff);
  // These passes work on the finished tree, so they run once, at the page level.
  if (top == 1) {
    PruneEmptyNestedFrames(area);
    FlattenLineComponents(area, 0);
    PruneEmptyFrameAreas(area);
    MarkOverlappingAreas(area);
  }
}

}  // namespace orientocr::layout
