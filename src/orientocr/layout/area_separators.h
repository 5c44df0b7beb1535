// Separators between areas and the merge decisions built on them.
#pragma once

#include "area_record.h"
#include "component_node.h"

namespace orientocr::layout {

// 1 when a sub-node of the region node separates the area and the node.
int RegionLiesBetween(AreaRecord* area, ComponentNode* node, ComponentNode* region);

}  // namespace orientocr::layout
