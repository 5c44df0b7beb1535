// Pieces of the writing-direction vote of an area and the page decision.
#pragma once

#include <cstdint>

#include "area_direction.h"
#include "area_record.h"
#include "component_node.h"

namespace orientocr::layout {

constexpr int16_t kPageDirectionUndecided = 360;

int IsSingleRow(const AreaRecord* area);
int IsSingleColumn(const AreaRecord* area);
void CountProjectionGaps(const AreaRecord* area, int16_t* x, int16_t* y);
void VoteByNeighbourGaps(AreaRecord* area);
int PageDirectionFromComponents(ComponentNode* node);
int DecidePageDirection(ComponentNode* node, int count);
// Direction of an area of one component from its shape and the mode.
uint8_t AspectDirection(int width, int height);

}  // namespace orientocr::layout
