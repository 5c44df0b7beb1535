// Text lines of an area: segment records, the horizontal and vertical
// builders, segment merging, line groups and trimming.
#pragma once

#include <cstdint>

#include "area_record.h"
#include "line_segment.h"

namespace orientocr::layout {

// Set by the text-area driver when the rows of a region are centre-aligned.
extern int16_t CentreAlignedFlag;
extern int16_t CentreGapLimit;

// max(0, b0 - a1, a0 - b1): 0 when the intervals share a pixel.
int AxisGap(int a0, int a1, int b0, int b1);

LineSegment* NewSegmentFromNode(ComponentNode* node);
void InsertSegmentByTop(AreaRecord* area, LineSegment* seg);
void InsertSegmentByRightDesc(AreaRecord* area, LineSegment* seg);
void RemoveComponentFromSegment(ComponentNode* node, LineSegment* seg);
LineSegment* NearestSegmentBelow(AreaRecord* area, LineSegment* seg, const ComponentNode* c, int16_t* gap);
LineSegment* NearestSegmentLeft(AreaRecord* area, LineSegment* seg, const ComponentNode* c, int16_t* gap);
void UpdateSegmentTrendH(LineSegment* seg);
void UpdateSegmentTrendV(LineSegment* seg);
void UndoSegmentTrendH(LineSegment* seg);
void UndoSegmentTrendV(LineSegment* seg);

int16_t AreaSizeTolerance(AreaRecord* area, int16_t* tol);
void BuildLineSegmentsH(AreaRecord* area, int16_t tol);
void BuildLineSegmentsV(AreaRecord* area, int16_t tol);
void MergeAreaSegmentsH(AreaRecord* area);
void MergeAreaSegmentsV(AreaRecord* area);
void SplitAreaAtLineBreaksH(AreaRecord* area, AreaRecord* block);
void SplitAreaAtLineBreaksV(AreaRecord* area, AreaRecord* block);
void ReplaceAreaByLineGroups(AreaRecord* area, AreaRecord* block);
void SplitAreaBelowRegion(AreaRecord* block, AreaRecord* area);
void InitAreaLines(AreaRecord* area, AreaRecord* block);

void TrimAreaSegments(AreaRecord* area, int16_t tol);
int DropStrayComponents(LineSegment* seg, AreaRecord* area, int16_t tol);
int TrimSegmentEnds(LineSegment* seg, AreaRecord* area, int16_t tol);
int IsStrayEndComponentH(const ComponentNode* small, const ComponentNode* big, const LineSegment* seg, int gap,
                         int tol);
int IsStrayEndComponentV(const ComponentNode* small, const ComponentNode* big, const LineSegment* seg, int gap,
                         int tol);
int DropThinSegments(AreaRecord* area);

}  // namespace orientocr::layout
