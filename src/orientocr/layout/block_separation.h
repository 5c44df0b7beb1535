// Block separation and line finishing of the text-area pipeline: sub-areas
// from sub-nodes, cuts at border pieces and rules, non-text blocks, lines
// split by rules, joined line pieces, dots given back, figure text as lines.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// Single-speck blocks set aside by SeparateNonTextBlocks during one
// SegmentTextArea call.
extern AreaRecord* IsolatedAreasHead;
extern AreaRecord* IsolatedAreasTail;
void ClearIsolatedAreas();

void MakeSubAreasFromNodes(ComponentNode* node, AreaRecord* area);
void CutBlocksAtBordersAndRules(AreaRecord* area, ComponentNode* node);
void SeparateNonTextBlocks(AreaRecord* region, int16_t minimum, int16_t lineTest);
int SplitCrossingLine(int16_t mode, AreaRecord* line, AreaRecord* region);
void JoinLineSegmentsV(AreaRecord* line);
void JoinLineSegmentsH(AreaRecord* line);
void CountLineSegments(AreaRecord* line);
void AttachDotsToLines(AreaRecord* region);
void MergeIsolatedAreas(AreaRecord* region);
void MakeLinesOfFigureText(AreaRecord* region);

}  // namespace orientocr::layout
