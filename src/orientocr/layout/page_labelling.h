// Raster labelling of the working image: every component is traced once
// from its first pixel; isolated pixels are erased and remembered.
#pragma once

#include "component_node.h"
#include "contour_trace.h"

namespace orientocr::layout {

void LinkRunsIntoComponents(uint8_t** image, ComponentNode* page, LongRunTable* table, RowEdgeLists edges);

}  // namespace orientocr::layout
