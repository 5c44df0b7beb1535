// Relations between areas: box, envelope and ink gaps, blockers between two
// areas, ink of a region inside a box, facing segments, interleaved lines.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// Start value of every gap search: the larger working-image side.
int16_t GapSearchStart();

// Returns the larger of hgap and vgap and always writes both, so neither pointer may be null.
int16_t AreaBoxGaps(const AreaRecord* a, const AreaRecord* b, int16_t* hgap, int16_t* vgap);
int16_t ColumnEnvelopeGap(const AreaRecord* a, const AreaRecord* b);
int16_t RowEnvelopeGap(const AreaRecord* a, const AreaRecord* b);
// Combines the two envelope gaps above; whether the boxes meet decides which one counts.
int16_t AreaEnvelopeDistance(const AreaRecord* a, const AreaRecord* b);
int EnvelopeInside(const AreaRecord* a, const AreaRecord* b);

// In the searches that take a limit, a result at or below it only says near enough. Compare it
// with limit; do not use it as an exact distance.
int16_t GapBoxToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit);
int16_t GapEnvelopeToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit);
int16_t GapAreaToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit);
int16_t GapNodeToNodeRuns(ComponentNode* a, ComponentNode* b, int16_t limit);
// The region may be a group, in which case its members are measured in its place.
int16_t InkGapRegionToArea(AreaRecord* region, AreaRecord* area, int16_t limit);
int16_t InkGapRegionToNode(AreaRecord* region, ComponentNode* node, int16_t limit);
int16_t InkGapBetweenRegions(AreaRecord* a, AreaRecord* b, int16_t limit);

// For all blocker searches, parent supplies the candidates, and a and b are skipped if they are
// among them.
AreaRecord* FindBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent);
AreaRecord* FindDecidedBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent);
AreaRecord* FindLineBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent);
AreaRecord* FindTallBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent);
AreaRecord* FindWideBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent);
AreaRecord* FindCrossingBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent);

// Read hard only together with the result: it is 0 both for a soft hit and for none.
AreaRecord* FindOverlappingRegion(AreaRecord* a, AreaRecord* b, AreaRecord* parent, int16_t* hard);
// Mind the argument order, which differs from the box tests below.
int RegionInkInBox(AreaRecord* region, int left, int top, int right, int bottom);
int RegionRunsHitBox(int left, int right, int top, int bottom, AreaRecord* region);
int NodeRunsInBox(ComponentNode* node, int left, int right, int top, int bottom);
int FrameRunsCrossBox(int left, int right, int top, int bottom, const AreaRecord* frame);
int AnyChildIntersects(const AreaRecord* area, const AreaRecord* parent);
int NoChildBelow(const AreaRecord* area, const AreaRecord* parent);
// The result is a position and not an index: 1 is the first line, 0 is no match.
int16_t FindSegmentOverRows(const AreaRecord* a, const AreaRecord* b);
int16_t FindSegmentOverColumns(const AreaRecord* a, const AreaRecord* b);
int LinesInterleave(const AreaRecord* a, const AreaRecord* b);
int ComponentsMatchSegmentsH(const AreaRecord* a, const AreaRecord* b);
int ComponentsMatchSegmentsV(const AreaRecord* a, const AreaRecord* b);

}  // namespace orientocr::layout
