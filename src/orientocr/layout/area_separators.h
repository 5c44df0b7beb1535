// Separators between areas and the merge decisions built on them.
#pragma once

#include "area_record.h"
#include "component_node.h"

namespace orientocr::layout {

// 1 when a sub-node of the region node separates the area and the node.
int RegionLiesBetween(AreaRecord* area, ComponentNode* node, ComponentNode* region);
// 1 when a sub-area of the region other than the line and `other` separates
// the line from the node.
int RegionBetweenAreaAndNode(AreaRecord* line, AreaRecord* other, ComponentNode* node, AreaRecord* region);
// 1 when a sub-area of the region separates the two areas.
int RegionBetweenAreas(AreaRecord* a, AreaRecord* b, AreaRecord* region);
// 1 separated, 0 not, -1 the candidate cannot separate.
int RegionInVerticalGap(AreaRecord* area, ComponentNode* node, ComponentNode* candidate, AreaRecord* region,
                        ComponentNode* parent);
int RegionInHorizontalGap(AreaRecord* area, ComponentNode* node, ComponentNode* candidate, AreaRecord* region,
                          ComponentNode* parent);
int RegionInOverlap(AreaRecord* area, ComponentNode* node, ComponentNode* candidate, AreaRecord* region,
                    ComponentNode* parent);
int RegionInVerticalGapAreas(AreaRecord* a, AreaRecord* b, ComponentNode* candidate, AreaRecord* region);
int RegionInHorizontalGapAreas(AreaRecord* a, AreaRecord* b, ComponentNode* candidate, AreaRecord* region);
int RegionInOverlapAreas(AreaRecord* a, AreaRecord* b, ComponentNode* candidate, AreaRecord* region);
// Boxes as left, right, top, bottom.
int RuleInCornerV(int l1, int r1, int t1, int b1, int l2, int r2, int t2, int b2, ComponentNode* parent,
                  AreaRecord* region);
int RuleInCornerH(int l1, int r1, int t1, int b1, int l2, int r2, int t2, int b2, ComponentNode* parent,
                  AreaRecord* region);
// 2 veto, 0 allowed.
int TestMergePair(AreaRecord* region, AreaRecord* candidate, AreaRecord* line, int16_t hgap, int16_t vgap,
                  int16_t flag);
AreaRecord* FindNearestMergePartner(AreaRecord* region, AreaRecord* line, int16_t* gap, int16_t flag);
// The nearest region of the line (gap split into its horizontal and vertical
// parts), or null.
AreaRecord* FindNearestRegion(AreaRecord* region, AreaRecord* line, int16_t* gap, int16_t* hgap, int16_t* vgap,
                              AreaRecord* other, int16_t limit, int16_t flag);
void MergeOverlappingBlocks(AreaRecord* region);
AreaRecord* MergeLinePair(AreaRecord* a, AreaRecord* b, AreaRecord* region);
int FindCrossChild(AreaRecord* x, AreaRecord* y, AreaRecord* region);
int SpanningLineNearH(AreaRecord* line, AreaRecord* candidate, AreaRecord* region);
int SpanningLineNearV(AreaRecord* line, AreaRecord* candidate, AreaRecord* region);

}  // namespace orientocr::layout
