// Moves between the shapes of an area: a block with line segments, a block
// whose components are wrapped in one node, a group of regions, a line made
// of a single area.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void MoveAreaComponents(AreaRecord* from, AreaRecord* to, AreaRecord* parent);
AreaRecord* MakeGroupArea(AreaRecord* parent, AreaRecord* area);
AreaRecord* CollectGroupComponents(AreaRecord* area);
void TakeNodeListsAsComponents(AreaRecord* area);
void WrapComponentsInNode(AreaRecord* area);
void MakeLineFromArea(AreaRecord* area, AreaRecord* parent, AreaRecord* target);
AreaRecord** SplitSegmentsIntoAreas(AreaRecord* area, int16_t* count);
void SortAreasByRightDesc(AreaRecord** areas, int n);
void CompactNodeArray(ComponentNode** nodes, int16_t* count);

}  // namespace orientocr::layout
